// Boost.URL is used header-only (the Windows cross-build has no compiled Boost): its
// implementation is compiled once, here.
#include <boost/url/src.hpp>

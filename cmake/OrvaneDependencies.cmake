# Third-party libraries. Boost (Asio, Beast, JSON, URL) and spdlog are used header-only, so the
# same setup serves the native build and the Windows cross-build.

find_package(Boost 1.81...<1.82 REQUIRED CONFIG)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
find_package(PNG REQUIRED)

find_path(SPDLOG_INCLUDE_DIR spdlog/spdlog.h REQUIRED)
find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
add_library(orvane_spdlog INTERFACE)
target_include_directories(orvane_spdlog SYSTEM INTERFACE ${SPDLOG_INCLUDE_DIR} ${FMT_INCLUDE_DIR})
target_compile_definitions(orvane_spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)

add_library(orvane_boost INTERFACE)
target_link_libraries(orvane_boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(orvane_boost INTERFACE BOOST_JSON_NO_LIB BOOST_URL_NO_LIB BOOST_ALL_NO_LIB
                                                  BOOST_ASIO_NO_DEPRECATED)
if(WIN32)
  target_link_libraries(orvane_boost INTERFACE ws2_32 mswsock)
endif()

if(ORVANE_TESTS AND NOT ORVANE_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(ORVANE_BENCH AND NOT ORVANE_FUZZ AND NOT WIN32)
  find_package(benchmark REQUIRED)
endif()

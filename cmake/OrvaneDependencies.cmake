# Third-party libraries. Boost (Asio, Beast, JSON, URL) and spdlog are used header-only, so the
# same setup serves the native build and the Windows cross-build.
#
# Cross-building for Windows (cmake/toolchain-mingw64.cmake), the compiled libraries (OpenSSL,
# libjpeg-turbo, libpng, qrencode, GoogleTest) come from the prefix built by
# scripts/build-win-deps.sh; the header-only ones are Debian's own headers, each exposed through
# a folder that holds only symlinks to them, so no other host header can leak into the build.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

if(CMAKE_CROSSCOMPILING)
  if(NOT ORVANE_WIN_DEPS OR NOT EXISTS "${ORVANE_WIN_DEPS}/.complete")
    message(FATAL_ERROR "ORVANE_WIN_DEPS must name a prefix built by scripts/build-win-deps.sh "
                        "(got '${ORVANE_WIN_DEPS}')")
  endif()
  # The find results cached below name files of one prefix; another prefix needs a fresh build
  # folder (scripts/test-windows.sh starts one itself).
  if(DEFINED ORVANE_WIN_DEPS_CONFIGURED AND NOT ORVANE_WIN_DEPS_CONFIGURED STREQUAL ORVANE_WIN_DEPS)
    message(FATAL_ERROR "this build folder was configured with the Windows dependencies in "
                        "${ORVANE_WIN_DEPS_CONFIGURED}; delete it to use ${ORVANE_WIN_DEPS}")
  endif()
  set(ORVANE_HOST_INCLUDE "/usr/include" CACHE PATH "Host folder holding the header-only libraries")

  # orvane_host_headers(<target> <folder> <names...>): an interface target whose include folder
  # holds one symlink per name into ORVANE_HOST_INCLUDE.
  function(orvane_host_headers target folder)
    set(dir "${CMAKE_BINARY_DIR}/host-headers/${folder}")
    foreach(name IN LISTS ARGN)
      if(NOT EXISTS "${ORVANE_HOST_INCLUDE}/${name}")
        message(FATAL_ERROR "missing host headers ${ORVANE_HOST_INCLUDE}/${name}")
      endif()
      file(MAKE_DIRECTORY "${dir}")
      file(CREATE_LINK "${ORVANE_HOST_INCLUDE}/${name}" "${dir}/${name}" SYMBOLIC)
    endforeach()
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE "${dir}")
  endfunction()

  orvane_host_headers(orvane_boost_headers boost boost)
  file(STRINGS "${ORVANE_HOST_INCLUDE}/boost/version.hpp" boost_version_line
       REGEX "^#define BOOST_VERSION [0-9]+$")
  string(REGEX REPLACE "^#define BOOST_VERSION ([0-9]+)$" "\\1" boost_version "${boost_version_line}")
  if(NOT boost_version GREATER_EQUAL 108100 OR NOT boost_version LESS 108200)
    message(FATAL_ERROR "Boost 1.81 headers needed, found BOOST_VERSION ${boost_version}")
  endif()
  add_library(Boost::headers ALIAS orvane_boost_headers)

  orvane_host_headers(orvane_spdlog_headers spdlog spdlog fmt)
  set(SPDLOG_INCLUDE_DIR "${CMAKE_BINARY_DIR}/host-headers/spdlog")
  set(FMT_INCLUDE_DIR "${SPDLOG_INCLUDE_DIR}")
else()
  find_package(Boost 1.81...<1.82 REQUIRED CONFIG)
  find_path(SPDLOG_INCLUDE_DIR spdlog/spdlog.h REQUIRED)
  find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
endif()

find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
find_package(PNG REQUIRED)

add_library(orvane_spdlog INTERFACE)
target_include_directories(orvane_spdlog SYSTEM INTERFACE ${SPDLOG_INCLUDE_DIR} ${FMT_INCLUDE_DIR})
target_compile_definitions(orvane_spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)

add_library(orvane_boost INTERFACE)
target_link_libraries(orvane_boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(orvane_boost INTERFACE BOOST_JSON_NO_LIB BOOST_URL_NO_LIB BOOST_ALL_NO_LIB
                                                  BOOST_ASIO_NO_DEPRECATED)
if(WIN32)
  target_compile_definitions(orvane_boost INTERFACE _WIN32_WINNT=0x0A00)
  target_link_libraries(orvane_boost INTERFACE ws2_32 mswsock)
endif()

if(ORVANE_TESTS AND NOT ORVANE_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(CMAKE_CROSSCOMPILING)
  set(ORVANE_WIN_DEPS_CONFIGURED "${ORVANE_WIN_DEPS}" CACHE INTERNAL "Windows dependencies of this build")
endif()
# Cross-built, Google Benchmark comes from the prefix of Windows dependencies.
if(ORVANE_BENCH AND NOT ORVANE_FUZZ)
  find_package(benchmark REQUIRED)
endif()

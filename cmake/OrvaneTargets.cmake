# Conventions shared by every target of the tree.
#  - Sources are found by folder: files under a `win32/` folder build only for Windows,
#    files under a `posix/` folder only elsewhere.
#  - Every tests/**/*_test.cpp is one test executable and one CTest test, named by its path below
#    tests/ without .cpp (tests/app/win32/tray_gui_test.cpp -> app/win32/tray_gui_test).
#  - A test whose file name has the word "gui" (tests/app/win32/pair_window_gui_test.cpp) runs
#    alone (RUN_SERIAL): tests that create windows, move the cursor, send input or take the
#    focus share one desktop and disturb each other when run in parallel.
#  - Windows test executables run under Wine (CMAKE_CROSSCOMPILING_EMULATOR of the toolchain
#    file); ORVANE_TEST_DATA is then given as a Windows path (Z: is the host's root under Wine).

add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(ORVANE_SANITIZE)
  target_compile_options(orvane_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(orvane_warnings INTERFACE -fsanitize=address,undefined)
endif()
if(ORVANE_FUZZ)
  target_compile_options(orvane_warnings INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                   -fno-sanitize-recover=undefined)
  target_link_options(orvane_warnings INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
  target_compile_definitions(orvane_warnings INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
                                                       NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

# Keeps the files of `files_var` that belong to this platform.
function(orvane_platform_filter files_var)
  set(kept)
  foreach(f IN LISTS ${files_var})
    if(WIN32 AND f MATCHES "/posix/")
      continue()
    endif()
    if(NOT WIN32 AND f MATCHES "/win32/")
      continue()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${files_var} ${kept} PARENT_SCOPE)
endfunction()

# orvane_sources(<out-var> <dir> [EXCLUDE <regex>]): the platform's .cpp files below <dir>.
function(orvane_sources out dir)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(ARG_EXCLUDE)
    list(FILTER found EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  orvane_platform_filter(found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# orvane_add_tests(<dir> LIBS <libs...>): one executable and one CTest test per *_test.cpp.
function(orvane_add_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  orvane_platform_filter(found)
  foreach(src IN LISTS found)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${src})
    string(REGEX REPLACE "\\.cpp$" "" rel ${rel})
    string(REPLACE "/" "_" name ${rel})
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} orvane_test_support GTest::gmock GTest::gtest_main
                                          orvane_warnings)
    add_test(NAME ${rel} COMMAND ${name})
    set(test_data "${CMAKE_SOURCE_DIR}/tests/data")
    if(WIN32 AND CMAKE_CROSSCOMPILING)
      set(test_data "Z:${test_data}")
    endif()
    set_tests_properties(${rel} PROPERTIES TIMEOUT 300 ENVIRONMENT "ORVANE_TEST_DATA=${test_data}")
    get_filename_component(file_name ${src} NAME)
    if(file_name MATCHES "(^|_)gui_")
      set_tests_properties(${rel} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()

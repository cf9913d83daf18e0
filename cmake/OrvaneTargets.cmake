# Conventions shared by every target of the tree.
#  - Sources are found by folder: files under a `win32/` folder build only for Windows,
#    files under a `posix/` folder only elsewhere.
#  - The *_test.cpp files of one test folder make one test executable and one CTest test, named
#    by the folder's path below tests/ (tests/core/async/*_test.cpp -> core_async_tests, CTest
#    test core/async): every executable is one more slow link on Windows. The files of a posix/
#    or win32/ subfolder join their parent folder's executable (tests/app/console/posix/ ->
#    app/console). Pick single tests with --gtest_filter.
#  - The files whose name has the word "gui" (tests/app/win32/pair_window_gui_test.cpp) make a
#    second executable of their folder (app_win32_gui_tests, CTest test app/win32/gui) that runs
#    alone (RUN_SERIAL): tests that create windows, move the cursor, send input or take the
#    focus share one desktop and disturb each other when run in parallel.
#  - Windows test executables run under Wine (CMAKE_CROSSCOMPILING_EMULATOR of the toolchain
#    file); ORVANE_TEST_DATA is then given as a Windows path (Z: is the host's root under Wine).

add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE -Wall -Wextra -Wpedantic)
# GCC 12 reports -Wrestrict from inside libstdc++'s std::string inserts at -O2 and above, a known
# false positive of that release; every other warning stays on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(orvane_warnings INTERFACE -Wno-restrict)
endif()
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

# orvane_add_tests(<dir> LIBS <libs...>): one executable and one CTest test per test folder below
# <dir> (see above).
function(orvane_add_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  orvane_platform_filter(found)
  set(groups)
  foreach(src IN LISTS found)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${src})
    get_filename_component(folder ${rel} DIRECTORY)
    string(REGEX REPLACE "(/(posix|win32))+$" "" folder ${folder})
    get_filename_component(file_name ${src} NAME)
    if(file_name MATCHES "(^|_)gui_")
      string(APPEND folder "/gui")
    endif()
    string(REPLACE "/" "_" group ${folder})
    list(APPEND groups ${group})
    set(folder_of_${group} ${folder})
    list(APPEND sources_of_${group} ${src})
  endforeach()
  list(REMOVE_DUPLICATES groups)
  set(test_data "${CMAKE_SOURCE_DIR}/tests/data")
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(test_data "Z:${test_data}")
  endif()
  foreach(group IN LISTS groups)
    set(name ${group}_tests)
    set(test ${folder_of_${group}})
    add_executable(${name} ${sources_of_${group}})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} orvane_test_support GTest::gmock GTest::gtest_main
                                          orvane_warnings)
    add_test(NAME ${test} COMMAND ${name})
    set_tests_properties(${test} PROPERTIES TIMEOUT 300 ENVIRONMENT "ORVANE_TEST_DATA=${test_data}")
    if(test MATCHES "/gui$")
      set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()

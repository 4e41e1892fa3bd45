# Build options shared by every target.
option(TVK_WERROR "Treat compiler warnings as errors" ON)
set(TVK_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
option(TVK_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

add_compile_options(-Wall -Wextra)
# Each function and datum in a section of its own, and the link keeps only what can be
# reached: a program maps the code it may run, not every unit its libraries hold (some
# hundred kB of resident code pages per agent).
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
# libstdc++ linked into each program and shared library: a process maps the few parts it
# uses instead of the whole shared library (about 1.2 MB resident less per process).
# libgcc_s stays shared: one unwinder for every object of a process, since exceptions may
# cross between a shared library and its caller. The sanitizer and fuzzer runtimes expect
# the shared libstdc++, so those builds keep it.
if(NOT TVK_SANITIZE AND NOT TVK_FUZZ)
  add_link_options("$<$<LINK_LANGUAGE:CXX>:-static-libstdc++;-shared-libgcc>")
endif()
if(TVK_WERROR)
  add_compile_options(-Werror)
endif()

if(TVK_SANITIZE)
  add_compile_options(-fsanitize=${TVK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TVK_SANITIZE})
  # GCC's flow analysis misreads the sanitizers' instrumentation (false reports inside
  # libstdc++); the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

if(TVK_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TVK_FUZZ needs clang (configure with CXX=clang++)")
endif()
if(TVK_FUZZ)
  # Every library a fuzz target links carries coverage and the sanitizers, so the fuzzer
  # is guided through the code under test and not only through the target's own file.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The four package builds of the runtime.
set(TVK_PACKAGES foundation server storage nic)

# A GoogleTest executable whose cases ctest runs one by one. Tests get the source and
# build directories in their environment (tests/support uses them to make roots).
function(tvk_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tvktestsupport GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT
      "TVK_SOURCE_DIR=${PROJECT_SOURCE_DIR};TVK_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# A libFuzzer target, built with TVK_FUZZ; CI runs every registered one for a bounded time.
function(tvk_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TVK_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY TVK_FUZZERS ${name})
endfunction()

# A platform stand-in command installed at a system path of every root (tools/mkroot):
# tvk_add_standin(/usr/bin/pkginfo TARGET pkginfo) or (... FILE path/to/script).
function(tvk_add_standin system_path)
  cmake_parse_arguments(S "" "TARGET;FILE" "" ${ARGN})
  if(S_TARGET)
    set(real "$<TARGET_FILE:${S_TARGET}>")
  else()
    set(real "${CMAKE_CURRENT_SOURCE_DIR}/${S_FILE}")
  endif()
  set_property(GLOBAL APPEND PROPERTY TVK_STANDINS "${system_path} ${real}")
endfunction()

# Programs of the system that a root gets at their installed path (tools/mkroot), e.g.
# tvk_add_installed(/opt/torvek/server/bin/tvghealthd TARGET tvghealthd).
function(tvk_add_installed system_path)
  tvk_add_standin(${system_path} ${ARGN})
endfunction()

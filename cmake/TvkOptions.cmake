# Build options shared by every target.
option(TVK_WERROR "Treat compiler warnings as errors" ON)
set(TVK_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
option(TVK_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

add_compile_options(-Wall -Wextra)
if(TVK_WERROR)
  add_compile_options(-Werror)
endif()

if(TVK_SANITIZE)
  add_compile_options(-fsanitize=${TVK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TVK_SANITIZE})
endif()

if(TVK_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TVK_FUZZ needs clang (configure with CXX=clang++)")
endif()

# The four package builds of the runtime.
set(TVK_PACKAGES foundation server storage nic)

# Fails when a unit of the web library includes a header of a layer above its own.
#   cmake -DSOURCE_DIR=<web folder> -DLAYERS="core=os,pool,debug|records=records|..." -P check_layers.cmake
# LAYERS lists the layers bottom up, each with its folders. A unit may include the headers
# of its own layer, of the layers below it and of the host interface (web/*.h); web/host/
# holds programs that load the library and may include the host interface only. Every
# other folder must belong to a layer.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" LAYERS "${LAYERS}")
set(rank 0)
foreach(layer IN LISTS LAYERS)
  string(REPLACE "=" ";" parts "${layer}")
  list(GET parts 0 name)
  list(GET parts 1 folders)
  string(REPLACE "," ";" folders "${folders}")
  foreach(folder IN LISTS folders)
    set(rank_${folder} ${rank})
    set(layer_${folder} ${name})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

# The host programs' own headers count with the host interface.
set(rank_host -1)
set(layer_host "host program")

set(errors "")
file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(folder IN LISTS entries)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder} OR folder STREQUAL "host")
    continue()
  endif()
  if(NOT DEFINED rank_${folder})
    string(APPEND errors "web/${folder}/ belongs to no layer\n")
  endif()
endforeach()

# The include lines of one file checked against the rank it may reach (-1: the host
# interface only).
function(check_file file own limit)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^#include \"web/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"(web/[^\"]*)\".*" "\\1" header "${line}")
    if(header MATCHES "^web/[^/]+$")
      continue()
    endif()
    string(REGEX REPLACE "^web/([^/]+)/.*" "\\1" folder "${header}")
    if(NOT DEFINED rank_${folder})
      set(verdict "a folder of no layer")
    elseif(rank_${folder} GREATER limit)
      set(verdict "layer ${layer_${folder}}, above ${own}")
    else()
      continue()
    endif()
    string(APPEND errors "web/${file} (${own}) includes ${header} (${verdict})\n")
  endforeach()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
list(SORT files)
foreach(file IN LISTS files)
  if(file MATCHES "^[^/]+$")
    check_file(${file} "host interface" -1)
  elseif(file MATCHES "^host/")
    check_file(${file} "host program" -1)
  else()
    string(REGEX REPLACE "/.*" "" folder "${file}")
    if(DEFINED rank_${folder})
      check_file(${file} ${layer_${folder}} ${rank_${folder}})
    endif()
  endif()
endforeach()

if(errors)
  message(NOTICE "${errors}")
  message(FATAL_ERROR "the web library's layers are broken (above)")
endif()
message(STATUS "web library layers: no upward include")

# The core's layers. Every folder of src/ below the front ends is a static
# library tav_<folder> whose sources include headers as "folder/name.h". A
# library does not get src/ on its include path: it gets a view of its own
# folder (build/.../layers/<folder>/<folder>, a link to the source folder),
# and the views of the libraries it links. So a file includes only its own
# folder and the folders below it that its library links; an include that
# points upward, or sideways to a folder not linked, is "No such file" and
# the build stops there. The links also order the libraries for the linker,
# so a call upward does not link either.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/TavPlatform.cmake)

# tav_core_library(FOLDER [USES FOLDER...] [EXCLUDE REGEX])
# Builds tav_FOLDER from FOLDER/*.cpp (platform files for this platform only,
# files matching REGEX left out) and links the libraries of the folders in
# USES, which must already exist.
function(tav_core_library folder)
  cmake_parse_arguments(arg "" "EXCLUDE" "USES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  tav_platform_filter(sources ${sources})
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${arg_EXCLUDE}")
  endif()
  set(target tav_${folder})
  add_library(${target} STATIC ${sources})
  set(view ${CMAKE_CURRENT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${view})
  foreach(used IN LISTS arg_USES)
    if(NOT TARGET tav_${used})
      message(FATAL_ERROR "tav_${folder} uses ${used}, which has no library yet: list it first")
    endif()
    target_link_libraries(${target} PUBLIC tav_${used})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TAV_CORE_LIBRARIES ${target})
endfunction()

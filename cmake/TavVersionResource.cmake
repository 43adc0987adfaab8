# Windows version resource for a program target. On other platforms nothing is
# added. The four numbers are those of the CMake project version (a missing
# third or fourth number counts as 0).
#
#   tav_add_version_resource(<target> ORIGINAL_NAME <file name> DESCRIPTION <text> [UTF8_MANIFEST])
#
# UTF8_MANIFEST embeds res/utf8.manifest (a program without a manifest of its
# own): the process code page is UTF-8, as in TAV.exe.
function(tav_add_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "UTF8_MANIFEST" "ORIGINAL_NAME;DESCRIPTION" "")
  set(TAV_RC_MANIFEST "")
  if(arg_UTF8_MANIFEST)
    set(TAV_RC_MANIFEST "1 24 \"${PROJECT_SOURCE_DIR}/res/utf8.manifest\"")
  endif()
  set(TAV_RC_ORIGINAL_NAME "${arg_ORIGINAL_NAME}")
  set(TAV_RC_DESCRIPTION "${arg_DESCRIPTION}")
  get_filename_component(TAV_RC_INTERNAL_NAME "${arg_ORIGINAL_NAME}" NAME_WE)
  set(TAV_RC_VERSION_PATCH "${PROJECT_VERSION_PATCH}")
  set(TAV_RC_VERSION_TWEAK "${PROJECT_VERSION_TWEAK}")
  if(TAV_RC_VERSION_PATCH STREQUAL "")
    set(TAV_RC_VERSION_PATCH 0)
  endif()
  if(TAV_RC_VERSION_TWEAK STREQUAL "")
    set(TAV_RC_VERSION_TWEAK 0)
  endif()
  set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/res/tav_version.rc.in ${rc_file} @ONLY)
  target_sources(${target} PRIVATE ${rc_file})
  if(arg_UTF8_MANIFEST)
    set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/res/utf8.manifest)
  endif()
endfunction()

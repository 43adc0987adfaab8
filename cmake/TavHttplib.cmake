# cpp-httplib for the station's HTTP service, from Debian.
# Linux: libcpp-httplib-dev, whose header declares and whose shared library
# holds the implementation; the flags must be the library's own (they change
# its classes' layout).
# Windows (cross build): the same version's header with its implementation,
# from Debian's source package (tools/httplib-source.sh), on Winsock.
if(TARGET tav_httplib)
  return()
endif()
add_library(tav_httplib INTERFACE)
if(WIN32)
  if(NOT TAV_HTTPLIB_SOURCE)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/httplib-source.sh ${CMAKE_BINARY_DIR}/httplib-source
                    OUTPUT_VARIABLE httplib_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE httplib_status)
    if(NOT httplib_status EQUAL 0)
      message(FATAL_ERROR "cpp-httplib's header for the Windows build: tools/httplib-source.sh failed")
    endif()
    set(TAV_HTTPLIB_SOURCE ${httplib_dir} CACHE PATH "Folder of cpp-httplib's single header (with implementation)")
  endif()
  target_include_directories(tav_httplib SYSTEM INTERFACE ${TAV_HTTPLIB_SOURCE})
  target_link_libraries(tav_httplib INTERFACE ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(tav_httplib INTERFACE PkgConfig::HTTPLIB)
endif()

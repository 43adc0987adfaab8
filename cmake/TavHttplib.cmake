# cpp-httplib for the station's HTTP service: Debian's libcpp-httplib-dev,
# whose header declares and whose shared library holds the implementation.
# The flags must be the library's own (they change its classes' layout).
if(NOT TARGET tav_httplib)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(tav_httplib INTERFACE)
  target_link_libraries(tav_httplib INTERFACE PkgConfig::HTTPLIB)
endif()

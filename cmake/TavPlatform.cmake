# Source selection by platform. A file named *_posix.cpp or *_linux.cpp is built
# only on POSIX systems, *_win32.cpp only on Windows; everything else is
# portable and must not include an OS header. Tests of a platform file may add
# "_test" (comm_device_posix_test.cpp).
function(tav_platform_filter out_var)
  set(result)
  foreach(f IN LISTS ARGN)
    if(f MATCHES "_(posix|linux)(_test)?\\.cpp$")
      if(UNIX)
        list(APPEND result ${f})
      endif()
    elseif(f MATCHES "_win32(_test)?\\.(cpp|rc)$")
      if(WIN32)
        list(APPEND result ${f})
      endif()
    else()
      list(APPEND result ${f})
    endif()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

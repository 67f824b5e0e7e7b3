# CPack post-build step: the members of each .deb (debian-binary and the
# two tar files) marked 644 in the ar header, as dpkg-deb marks them;
# cpack gives them the mode its umask made, so that two builders' packages
# differed in those bytes alone.  An ar header is 60 bytes of text: name
# 16, time 12, owner 6, group 6, mode 8, size 10, "`\n".
find_program(dd dd REQUIRED)
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${deb}" end)
  set(at 8)  # past "!<arch>\n"
  while(at LESS end)
    file(READ "${deb}" head OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${head}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$" OR NOT head MATCHES "`\n$")
      message(FATAL_ERROR "${deb}: no ar member at ${at}")
    endif()
    math(EXPR mode "${at} + 40")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "100644  "
                    COMMAND ${dd} "of=${deb}" bs=1 seek=${mode} conv=notrunc status=none
                    COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()

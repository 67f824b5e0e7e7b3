# CPack pre-build step: every manual page in the staging tree compressed
# with gzip -9n (no name or time stamp, so the package is reproducible).
file(GLOB_RECURSE files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER files INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(p ${files})
  execute_process(COMMAND gzip -9nf "${p}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${p}: ${rc}")
  endif()
endforeach()

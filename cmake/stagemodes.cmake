# CPack pre-build step: every folder of the staging tree 755.  cpack makes
# some of them itself, by the umask, and a package's modes must not
# depend on who built it (install() gives the files theirs).
file(GLOB_RECURSE dirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(APPEND dirs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
foreach(d ${dirs})
  if(IS_DIRECTORY "${d}" AND NOT IS_SYMLINK "${d}")
    file(CHMOD "${d}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

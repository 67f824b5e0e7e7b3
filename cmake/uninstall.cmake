# The uninstall target: the files the last install put (its manifest,
# install_manifest.txt), then the folders it made (install_dirs.txt,
# instdirs.cmake) that are empty then, deepest first; never a folder that
# was there before it.  cmake --build DIR --target uninstall.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  install(CODE "set(instdirs_step before)\nset(instdirs_build \"${PROJECT_BINARY_DIR}\")\ninclude(\"${CMAKE_CURRENT_LIST_DIR}/instdirs.cmake\")" ALL_COMPONENTS)
  # the step after, at the end of the top-level list
  function(tolvenka_install_end)
    install(CODE "set(instdirs_step after)\nset(instdirs_build \"${PROJECT_BINARY_DIR}\")\ninclude(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/instdirs.cmake\")" ALL_COMPONENTS)
  endfunction()
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Removing what install_manifest.txt lists" VERBATIM)
  return()
endif()

cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${BUILD}/install_manifest.txt")
  message(FATAL_ERROR "${BUILD}/install_manifest.txt: nothing installed from this build")
endif()
file(STRINGS "${BUILD}/install_manifest.txt" files)
foreach(f ${files})
  if(IS_SYMLINK "${f}" OR EXISTS "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
    if(IS_SYMLINK "${f}" OR EXISTS "${f}")
      message(FATAL_ERROR "could not remove ${f}")
    endif()
  endif()
endforeach()
set(dirs)
if(EXISTS "${BUILD}/install_dirs.txt")
  file(STRINGS "${BUILD}/install_dirs.txt" dirs)
endif()
# sorted, a folder's own folders come after it: reversed, before it
list(SORT dirs)
list(REVERSE dirs)
foreach(d ${dirs})
  if(IS_DIRECTORY "${d}" AND NOT IS_SYMLINK "${d}")
    # rmdir removes only an empty folder
    execute_process(COMMAND rmdir "${d}" RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0)
      message(STATUS "Removing ${d}/")
    endif()
  endif()
endforeach()
file(REMOVE "${BUILD}/install_manifest.txt" "${BUILD}/install_dirs.txt")

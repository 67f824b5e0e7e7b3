# The uninstall target undoes the last install from this build folder
# into the same DESTDIR (none, or the one in the environment), whatever
# its prefix and component: the files it put (its record, instdirs.cmake),
# then the folders it made that are empty then, deepest first; never a
# file it did not put, never a folder that was there before it.  Once
# more undoes the install before that one.
# cmake --build DIR --target uninstall
if(NOT CMAKE_SCRIPT_MODE_FILE)
  install(CODE "set(instdirs_step before)\nset(instdirs_build \"${PROJECT_BINARY_DIR}\")\ninclude(\"${CMAKE_CURRENT_LIST_DIR}/instdirs.cmake\")" ALL_COMPONENTS)
  # the step after, at the end of the top-level list
  function(tolvenka_install_end)
    install(CODE "set(instdirs_step after)\nset(instdirs_build \"${PROJECT_BINARY_DIR}\")\ninclude(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/instdirs.cmake\")" ALL_COMPONENTS)
  endfunction()
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Removing what the last install put" VERBATIM)
  return()
endif()

cmake_minimum_required(VERSION 3.25)
set(recs "${BUILD}/install_records")
set(dest "$ENV{DESTDIR}")
set(order)
if(EXISTS "${recs}/order.txt")
  file(STRINGS "${recs}/order.txt" order)
endif()
# the last install into this DESTDIR
set(key)
foreach(k ${order})
  file(STRINGS "${recs}/${k}.txt" d LIMIT_COUNT 1)
  if(d STREQUAL "destdir ${dest}")
    set(key ${k})
  endif()
endforeach()
if(NOT key)
  if(dest)
    message(FATAL_ERROR "${BUILD}: nothing installed from this build with DESTDIR=${dest}")
  endif()
  message(FATAL_ERROR "${BUILD}: nothing installed from this build (without DESTDIR)")
endif()
set(rec "${recs}/${key}.txt")
file(STRINGS "${rec}" files REGEX "^f ")
file(STRINGS "${rec}" dirs REGEX "^d ")
file(STRINGS "${rec}" prefix REGEX "^prefix ")
list(TRANSFORM files REPLACE "^f " "")
list(TRANSFORM dirs REPLACE "^d " "")
string(REGEX REPLACE "^prefix " "" prefix "${prefix}")
message(STATUS "Uninstalling ${dest}${prefix}")
foreach(f ${files})
  if(IS_SYMLINK "${f}" OR (EXISTS "${f}" AND NOT IS_DIRECTORY "${f}"))
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
    if(IS_SYMLINK "${f}" OR EXISTS "${f}")
      message(FATAL_ERROR "could not remove ${f}")
    endif()
  endif()
endforeach()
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
file(REMOVE "${rec}")
list(REMOVE_ITEM order ${key})
list(JOIN order "\n" order)
file(WRITE "${recs}/order.txt" "${order}\n")

# Run by the install itself (install(CODE), uninstall.cmake), first with
# instdirs_step "before" and last with "after".  After, the install's
# record (install_records/, beside its manifest): where it went (DESTDIR
# and prefix), which component, the files it put and the folders it made,
# so that an uninstall removes those and no folder that was there before.
# A second install into the same place, of the same component, adds to the
# first one's record and moves it last.  Made folders become 755 whatever
# the umask (mkdir's mode is masked by it).
# (the install scripts set no policies; include() scopes this one)
cmake_policy(VERSION 3.25)
set(instdirs_dest "$ENV{DESTDIR}")
set(instdirs_root "${instdirs_dest}${CMAKE_INSTALL_PREFIX}")
if(instdirs_step STREQUAL before)
  set(instdirs_had)
  if(IS_DIRECTORY "${instdirs_root}")
    execute_process(COMMAND find "${instdirs_root}" -type d
                    OUTPUT_VARIABLE instdirs_had COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" instdirs_had "${instdirs_had}")
  endif()
  # above the prefix, every folder that is there
  set(d "${instdirs_root}")
  while(NOT d STREQUAL "/" AND NOT d STREQUAL "")
    if(IS_DIRECTORY "${d}")
      list(APPEND instdirs_had "${d}")
    endif()
    get_filename_component(d "${d}" DIRECTORY)
  endwhile()
  return()
endif()

set(instdirs_comp "${CMAKE_INSTALL_COMPONENT}")
string(MD5 instdirs_key "${instdirs_dest}\n${CMAKE_INSTALL_PREFIX}\n${instdirs_comp}")
set(instdirs_recs "${instdirs_build}/install_records")
set(instdirs_file "${instdirs_recs}/${instdirs_key}.txt")
set(instdirs_oldfiles)
set(instdirs_old)
if(EXISTS "${instdirs_file}")
  file(STRINGS "${instdirs_file}" instdirs_oldfiles REGEX "^f ")
  file(STRINGS "${instdirs_file}" instdirs_old REGEX "^d ")
  list(TRANSFORM instdirs_oldfiles REPLACE "^f " "")
  list(TRANSFORM instdirs_old REPLACE "^d " "")
endif()
# the manifest's names are without DESTDIR
set(instdirs_files)
foreach(f ${CMAKE_INSTALL_MANIFEST_FILES})
  list(APPEND instdirs_files "${instdirs_dest}${f}")
endforeach()
set(instdirs_seen)
set(instdirs_made)
foreach(f ${instdirs_files})
  get_filename_component(d "${f}" DIRECTORY)
  while(NOT d STREQUAL "/" AND NOT d STREQUAL "" AND NOT d IN_LIST instdirs_seen)
    list(APPEND instdirs_seen "${d}")
    if(NOT d IN_LIST instdirs_had OR d IN_LIST instdirs_old)
      list(APPEND instdirs_made "${d}")
      file(CHMOD "${d}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
    get_filename_component(d "${d}" DIRECTORY)
  endwhile()
endforeach()
list(APPEND instdirs_files ${instdirs_oldfiles})
list(REMOVE_DUPLICATES instdirs_files)
list(SORT instdirs_made)
list(TRANSFORM instdirs_files PREPEND "f ")
list(TRANSFORM instdirs_made PREPEND "d ")
list(JOIN instdirs_files "\n" instdirs_files)
list(JOIN instdirs_made "\n" instdirs_made)
file(WRITE "${instdirs_file}" "destdir ${instdirs_dest}\nprefix ${CMAKE_INSTALL_PREFIX}\n"
     "component ${instdirs_comp}\n${instdirs_files}\n${instdirs_made}\n")
# the order of the installs, the last one last
set(instdirs_order)
if(EXISTS "${instdirs_recs}/order.txt")
  file(STRINGS "${instdirs_recs}/order.txt" instdirs_order)
endif()
list(REMOVE_ITEM instdirs_order ${instdirs_key})
list(APPEND instdirs_order ${instdirs_key})
list(JOIN instdirs_order "\n" instdirs_order)
file(WRITE "${instdirs_recs}/order.txt" "${instdirs_order}\n")

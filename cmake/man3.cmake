# The section-3 pages, one a library, installed with the kit, and a link
# page for every name of a page's NAME section (so that "man 3 blckopen"
# and "man 3tolvenka blckopen" find tolvenka-diskio(3)): symbolic links
# made beside a copy of the page at configure time, from the NAME section
# itself.  The link pages' names are short and generic (getkey, fcb), so
# they take a section suffix of their own, NAME.3tolvenka, and clash with
# no other package's man3 pages.
include(GNUInstallDirs)

set(man3_pages rt/tolvenka-rt.3 diskio/tolvenka-diskio.3 scrnio/tolvenka-scrnio.3
               platform/tolvenka-platform.3)
set(man3_dir ${PROJECT_BINARY_DIR}/man3)
file(REMOVE_RECURSE ${man3_dir})
set(man3_files)
foreach(page ${man3_pages})
  get_filename_component(pname ${page} NAME)
  configure_file(${PROJECT_SOURCE_DIR}/${page} ${man3_dir}/${pname} COPYONLY)
  list(APPEND man3_files ${man3_dir}/${pname})
  file(READ ${PROJECT_SOURCE_DIR}/${page} text)
  # the names: from ".SH NAME" to the "\-" that ends the list
  string(FIND "${text}" "\n.SH NAME\n" at)
  math(EXPR at "${at} + 10")
  string(SUBSTRING "${text}" ${at} -1 names)
  string(FIND "${names}" "\\-" end)
  string(SUBSTRING "${names}" 0 ${end} names)
  string(REGEX REPLACE "[,\n ]+" ";" names "${names}")
  foreach(n ${names})
    if(NOT "${n}.3" STREQUAL "${pname}")
      file(CREATE_LINK ${pname} ${man3_dir}/${n}.3tolvenka SYMBOLIC)
      list(APPEND man3_files ${man3_dir}/${n}.3tolvenka)
    endif()
  endforeach()
endforeach()
install(FILES ${man3_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)

if(TOLVENKA_TESTS)
  set(man3_src)
  foreach(page ${man3_pages})
    list(APPEND man3_src ${PROJECT_SOURCE_DIR}/${page})
  endforeach()
  # the four published libraries' headers (kit.cmake)
  set(man3_headers)
  foreach(h ${kit_rt} ${kit_platform} ${kit_scrnio} ${kit_diskio})
    list(APPEND man3_headers ${PROJECT_SOURCE_DIR}/${h})
  endforeach()
  # every installed header (kit.cmake), where a page's names are declared
  set(man3_kit)
  foreach(lib ${kit_libs})
    foreach(h ${kit_${lib}})
      list(APPEND man3_kit ${PROJECT_SOURCE_DIR}/${h})
    endforeach()
  endforeach()
  add_test(NAME ManPages3 COMMAND ${CMAKE_CURRENT_LIST_DIR}/mancheck.sh ${man3_src}
           -- $<TARGET_FILE:rt> $<TARGET_FILE:scrnio> $<TARGET_FILE:diskio> $<TARGET_FILE:platform>
              $<TARGET_FILE:dos> $<TARGET_FILE:host> $<TARGET_FILE:fake>
           -- ${man3_headers} -- ${man3_kit})
  set_tests_properties(ManPages3 PROPERTIES SKIP_RETURN_CODE 77)
endif()

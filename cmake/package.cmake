# Documentation and the Debian packages.  The packages are built from a
# configuration of their own (the "package" preset: /usr, Release, no tests,
# TOLVENKA_STATIC=OFF so that dpkg-shlibdeps finds the run-time libraries
# the programs need, TOLVENKA_DEBIAN for the hardening and Debian's files):
# cmake --workflow --preset package.  Two packages, one a component:
# tolvenka ("programs") and libtolvenka-dev ("dev"), which needs nothing
# of the other.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)

# upstream's address (the copyright file's Upstream-Contact), and the
# packages' maintainer, which a packager gives and which is upstream's
# unless given
set(tolvenka_upstream "tolvenka developers <tolvenka@example.org>")
set(CPACK_PACKAGE_CONTACT "${tolvenka_upstream}" CACHE STRING
    "Maintainer of the Debian packages, as \"Name <address>\"")

# each package's documentation folder
set(pkg_doc_programs ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvenka)
set(pkg_doc_dev ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtolvenka-dev)

install(FILES README.md NEWS doc/host.md DESTINATION ${pkg_doc_programs} COMPONENT programs)
install(FILES examples/demo.mac examples/demo.asc examples/makedemo.py
        DESTINATION ${pkg_doc_programs}/examples COMPONENT programs)
install(FILES examples/scrndemo.cpp DESTINATION ${pkg_doc_dev}/examples COMPONENT dev)
install(FILES examples/consumer/CMakeLists.txt examples/consumer/lsdemo.cpp
        DESTINATION ${pkg_doc_dev}/examples/consumer COMPONENT dev)

# Debian's own: the changelog made from NEWS and the copyright file, in
# both packages
if(TOLVENKA_DEBIAN)
  set(pkg_deb ${PROJECT_BINARY_DIR}/debian)
  tolvenka_changelog(${PROJECT_SOURCE_DIR}/NEWS "${CPACK_PACKAGE_CONTACT}" ${pkg_deb}/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS)
  execute_process(COMMAND gzip -9nc ${pkg_deb}/changelog OUTPUT_FILE ${pkg_deb}/changelog.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${pkg_deb}/copyright @ONLY)
  foreach(c programs dev)
    install(FILES ${pkg_deb}/changelog.gz ${pkg_deb}/copyright DESTINATION ${pkg_doc_${c}} COMPONENT ${c})
  endforeach()
endif()

if(TOLVENKA_TESTS)
  add_test(NAME DebianChangelog COMMAND ${CMAKE_COMMAND} -DOUT=${PROJECT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/changelogtest.cmake)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs dev)
set(CPACK_PACKAGE_NAME tolvenka)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SOURCE tolvenka)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME tolvenka)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
# the printer is lp when TOLVENKA_PRINTER is not set
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "cups-client | cups-bsd")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
"converter of keyboard-macro files to an editable text form and back
tolvenka converts the raw keyboard-macro files (.mac) of an old PC
application into an editable text form (.asc), with keys as themselves
and every other key as a named token in braces, and back.
tolvenka-check reports what a conversion would do silently, and
tolvenka-cat shows a macro file as text.  With Vim files for the text
form and bash completion.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtolvenka-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "pkg-config, cmake")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"block file I/O and text screen libraries of tolvenka (static)
The support libraries of tolvenka as static C++ libraries: diskio (files
through DOS file control blocks, printer output, directory search),
scrnio (an 80 x 25 text screen with a shadow buffer, a cursor stack, the
speaker tone), the run-time (a tracked heap, the fatal report) and the
platform under them, with a Linux back end and an in-memory back end for
tests.  Headers, a CMake package, pkg-config files, manual pages and
examples.")

# every time in the packages SOURCE_DATE_EPOCH's, and the source archive
include(${CMAKE_CURRENT_LIST_DIR}/repro.cmake)

# manual pages gzip-compressed in the staging tree, as Debian has them,
# and its folders' modes whatever the umask
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/manzip.cmake ${CMAKE_CURRENT_LIST_DIR}/stagemodes.cmake)
# and the .deb's own members' modes likewise
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debmodes.cmake)
include(CPack)

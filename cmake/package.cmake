# Documentation and the Debian package.  The package is built from a
# configuration of its own (the "package" preset: /usr, Release, no tests,
# TOLVENKA_STATIC=OFF, so that dpkg-shlibdeps finds the run-time libraries
# the program needs): cmake --workflow --preset package.
include(GNUInstallDirs)

install(FILES README.md NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/demo.mac examples/demo.asc examples/makedemo.py examples/scrndemo.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/consumer/CMakeLists.txt examples/consumer/lsdemo.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/consumer)

set(TOLVENKA_MAINTAINER "tolvenka maintainers <root@localhost>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvenka)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TOLVENKA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converter of keyboard-macro files to an editable text form and back")
set(CPACK_PACKAGE_DESCRIPTION
"tolvenka converts the raw keyboard-macro files (.mac) of an old PC
application into an editable text form (.asc), with keys as themselves
and every other key as a named token in braces, and back.  The package
also holds the support libraries (block file I/O, a text screen, the
platform they stand on, with a Linux back end and a test back end) as
static libraries with headers, a CMake package and pkg-config files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# the printer is lp when TOLVENKA_PRINTER is not set
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client | cups-bsd")
# manual pages gzip-compressed in the staging tree, as Debian has them
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/manzip.cmake)
include(CPack)

# TOLVENKA_DEBIAN (the "package" preset): built as Debian builds its
# packages, with the hardening flags dpkg-buildflags gives for
# hardening=+all (stack protector, _FORTIFY_SOURCE, RELRO and BIND_NOW),
# position-independent programs, and the Debian changelog and copyright
# files (package.cmake).  -g and -O2 are left to the build type.  Included
# before the targets are made, so that every one of them gets the flags.
option(TOLVENKA_DEBIAN "Build as the Debian packages are built (hardened, with Debian's doc files)" OFF)
if(NOT TOLVENKA_DEBIAN)
  return()
endif()

find_program(TOLVENKA_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${TOLVENKA_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?)$")
  if(kind STREQUAL LDFLAGS)
    add_link_options(${flags})
  else()
    add_compile_options(${flags})
  endif()
endforeach()

# dpkg-buildflags maps the source folder to "."; a build folder outside it
# is mapped too, so that no path of the build reaches the programs
add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=.)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

# The development kit: the libraries' headers under include/tolvenka/, the
# static archives (libtolvenka-NAME.a), the CMake package (find_package
# (tolvenka CONFIG), targets tolvenka::NAME) and one pkg-config file per
# library (tolvenka-NAME).  dos is no part of the interface: its archive is
# installed and exported because host and fake need it at link time, and
# its display model's header because the fake's state is that model.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# library: headers, as <tolvenka/NAME.h>
set(kit_rt rt/rt.h)
set(kit_platform platform/platform.h)
set(kit_dos dos/display.h)
set(kit_host host/host.h host/host_id.h)
set(kit_fake fake/fake.h fake/fake_file.h fake/fake_kbd.h fake/fake_hw.h)
set(kit_scrnio scrnio/scrnio.h)
set(kit_diskio diskio/diskio.h)
set(kit_libs rt platform dos host fake scrnio diskio)

set(kit_desc_rt "tracked heap and fatal report")
set(kit_desc_platform "the DOS, BIOS and hardware services as one table")
set(kit_desc_dos "DOS rules shared by the back ends")
set(kit_desc_host "Linux back end: files, terminal, printer, speaker")
set(kit_desc_fake "in-memory back end for tests")
set(kit_desc_scrnio "80 x 25 text screen, cursor stack, speaker tone")
set(kit_desc_diskio "file control block I/O, printer output, directory search")

# In the build tree the same <tolvenka/NAME.h> names reach the sources
# (add_subdirectory consumers), through one-line forwarding headers: a
# folder for each library, so that a target sees the headers of the
# libraries it links and no others.  Installed, they share one folder.
foreach(lib ${kit_libs})
  set(inc ${PROJECT_BINARY_DIR}/include/${lib})
  foreach(h ${kit_${lib}})
    get_filename_component(n ${h} NAME)
    file(CONFIGURE OUTPUT ${inc}/tolvenka/${n}
         CONTENT "#include \"${PROJECT_SOURCE_DIR}/${h}\"\n")
  endforeach()
  set_target_properties(${lib} PROPERTIES OUTPUT_NAME tolvenka-${lib})
  if(kit_${lib})
    target_include_directories(${lib} INTERFACE
      $<BUILD_INTERFACE:${inc}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_compile_features(${lib} INTERFACE cxx_std_17)
  endif()
  add_library(tolvenka::${lib} ALIAS ${lib})
endforeach()
# fake_hw.h compares records with a defaulted ==
target_compile_features(fake INTERFACE cxx_std_20)

foreach(lib ${kit_libs})
  install(TARGETS ${lib} EXPORT tolvenka-targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  if(kit_${lib})
    install(FILES ${kit_${lib}} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvenka COMPONENT dev)
  endif()
endforeach()

set(kit_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/tolvenka)
install(EXPORT tolvenka-targets NAMESPACE tolvenka:: DESTINATION ${kit_cmakedir}
        FILE tolvenka-targets.cmake COMPONENT dev)
file(WRITE ${PROJECT_BINARY_DIR}/kit/tolvenka-config.cmake.in [=[
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/tolvenka-targets.cmake")
check_required_components(tolvenka)
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/kit/tolvenka-config.cmake.in
  ${PROJECT_BINARY_DIR}/kit/tolvenka-config.cmake INSTALL_DESTINATION ${kit_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kit/tolvenka-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kit/tolvenka-config.cmake
              ${PROJECT_BINARY_DIR}/kit/tolvenka-config-version.cmake
        DESTINATION ${kit_cmakedir} COMPONENT dev)

# pkg-config: under /usr the folders as they are, which pkg-config knows
# for the system's and leaves off the command line; under any other prefix
# found from the file's own place, so an unpacked or relocated tree works as
# well as the configured prefix.  The archives
# are static, so every library a library needs is in Requires and Libs,
# not the .private fields.
set(kit_req_rt)
set(kit_req_platform tolvenka-rt)
set(kit_req_host tolvenka-platform)
set(kit_req_fake tolvenka-platform)
set(kit_req_scrnio "tolvenka-platform tolvenka-rt")
set(kit_req_diskio "tolvenka-scrnio tolvenka-platform tolvenka-rt")
set(kit_libs_host "-Wl,-u,${TOLVENKA_HOST_ANCHOR} -ltolvenka-host -ltolvenka-dos")
set(kit_libs_fake "-ltolvenka-fake -ltolvenka-dos")
set(kit_pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(kit_pcprefix /usr)
else()
  file(RELATIVE_PATH kit_up /${kit_pcdir} /)
  string(REGEX REPLACE "/$" "" kit_up "${kit_up}")
  set(kit_pcprefix "\${pcfiledir}/${kit_up}")
endif()
foreach(lib rt platform host fake scrnio diskio)
  if(NOT kit_libs_${lib})
    set(kit_libs_${lib} -ltolvenka-${lib})
  endif()
  set(std c++17)
  if(lib STREQUAL fake)
    set(std c++20)
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/kit/tolvenka-${lib}.pc
"prefix=${kit_pcprefix}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}

Name: tolvenka-${lib}
Description: tolvenka ${lib}: ${kit_desc_${lib}} (C++, ${std} or later)
Version: ${PROJECT_VERSION}
Requires: ${kit_req_${lib}}
Cflags: -I\${includedir}
Libs: -L\${libdir} ${kit_libs_${lib}}
")
  install(FILES ${PROJECT_BINARY_DIR}/kit/tolvenka-${lib}.pc DESTINATION ${kit_pcdir} COMPONENT dev)
endforeach()

# The archives define no global name but the published ones and tolvenka's.
if(TOLVENKA_TESTS)
  set(kit_archives)
  foreach(lib ${kit_libs})
    list(APPEND kit_archives $<TARGET_FILE:${lib}>)
  endforeach()
  add_test(NAME KitNames COMMAND ${CMAKE_CURRENT_LIST_DIR}/nmcheck.sh ${kit_archives})
endif()

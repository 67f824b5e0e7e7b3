# The hardening of a build that dpkg-buildflags does not harden (every one
# but TOLVENKA_DEBIAN's, debian.cmake): position-independent code, the
# stack protector, and _FORTIFY_SOURCE where the build optimises (it needs
# -O, and warns without) and no sanitizer runs.  The programs' link
# (static-pie, full RELRO) is tolvenka_program_link's; the Hardening test
# checks both (hardcheck.sh).
set(harden_configs Release RelWithDebInfo MinSizeRel)
if(NOT TOLVENKA_DEBIAN)
  add_compile_options(-fPIE -fstack-protector-strong)
  # not under the sanitizers, whose own reports a fortified call would cut
  # short
  if(NOT TOLVENKA_SANITIZE AND NOT TOLVENKA_FUZZ)
    string(JOIN , harden_genex ${harden_configs})
    add_compile_options("$<$<CONFIG:${harden_genex}>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  set(TOLVENKA_RELRO -Wl,-z,relro,-z,now)
  # a static-pie program's relocations packed (DT_RELR, which its own start
  # applies): its peak memory about 100 KiB less
  include(CheckLinkerFlag)
  check_linker_flag(CXX -Wl,-z,pack-relative-relocs TOLVENKA_HAVE_RELR)
  if(TOLVENKA_HAVE_RELR)
    set(TOLVENKA_RELR -Wl,-z,pack-relative-relocs)
  endif()
endif()

# Called at the end of the top-level list, when every target is made: the
# programs (tolvenka_program_link's) and every archive of the project.
function(tolvenka_hardcheck)
  if(NOT TOLVENKA_TESTS OR TOLVENKA_SANITIZE OR TOLVENKA_FUZZ OR NOT CMAKE_BUILD_TYPE IN_LIST harden_configs)
    return()
  endif()
  get_property(progs GLOBAL PROPERTY TOLVENKA_PROGRAMS)
  set(files)
  set(objs)
  foreach(p ${progs})
    list(APPEND files $<TARGET_FILE:${p}>)
    list(APPEND objs $<TARGET_OBJECTS:${p}>)
  endforeach()
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs d)
    get_property(sub DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND dirs ${sub})
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL STATIC_LIBRARY)
        list(APPEND objs $<TARGET_FILE:${t}>)
      endif()
    endforeach()
  endwhile()
  add_test(NAME Hardening COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/hardcheck.sh ${files} -- ${objs})
endfunction()

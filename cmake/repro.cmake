# Reproducible packages and source archive.  SOURCE_DATE_EPOCH, where the
# environment does not give it, is the time of the last commit: in a
# source archive (git archive, --target dist) as cmake/epoch carries it
# (export-subst), in a clone from git; so a release's packages are the
# same bytes from either.  A tree that is neither takes NEWS's release
# date at noon UTC, as the Debian changelog signs it.  cpack is given it
# for every file time of the packages.
# The compiler's file-name maps are debian.cmake's.  reprocheck.sh builds
# everything twice and compares, and once more from the source archive.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/epoch archived LIMIT_COUNT 1)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
  set(from "the environment")
elseif(archived MATCHES "^[0-9]+$")
  set(epoch ${archived})
  set(from "the source archive")
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  set(from "the last commit")
  if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS head LIMIT_COUNT 1)
    if(NOT head MATCHES "\\(([0-9]+-[0-9]+-[0-9]+)\\)$")
      message(FATAL_ERROR "NEWS: \"${head}\" gives no release date, and there is no commit")
    endif()
    execute_process(COMMAND date -u -d "${CMAKE_MATCH_1} 12:00" +%s
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(from "NEWS")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${epoch}\", not a count of seconds")
endif()
message(STATUS "SOURCE_DATE_EPOCH ${epoch} (from ${from})")

# cpack reads this before it packs: the time, unless its own environment
# gives one
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/cpack-epoch.cmake CONTENT [=[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} @epoch@)
endif()
]=] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-epoch.cmake)

# The source archive: what git holds of the commit (git archive), under
# tolvenka-VERSION/, modes by a fixed umask, files timed by the commit;
# gzip -n.  cmake --build DIR --target dist.
set(dist tolvenka-${PROJECT_VERSION})
add_custom_target(dist
  COMMAND git -C ${PROJECT_SOURCE_DIR} -c tar.umask=022 -c "tar.tar.gz.command=gzip -9n"
          archive --format=tar.gz --prefix=${dist}/ -o ${PROJECT_BINARY_DIR}/${dist}.tar.gz HEAD
  COMMENT "${dist}.tar.gz from the last commit"
  VERBATIM)

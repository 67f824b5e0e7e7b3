# NEWS as a Debian changelog: one entry a "tolvenka VERSION (YYYY-MM-DD)"
# heading, its section titles and items as they stand, an item's "- " made
# "* ", signed by the contact on the release date.
# tolvenka_changelog(NEWS CONTACT OUT) writes OUT.
function(tolvenka_changelog news contact out)
  file(READ ${news} text)
  # a list keeps a "[" ... "]" run as one item, "^[ for Esc" included:
  # the brackets stand aside until the lines are split
  string(ASCII 1 lb)
  string(ASCII 2 rb)
  string(REPLACE "[" "${lb}" text "${text}")
  string(REPLACE "]" "${rb}" text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(log "")
  set(body "")
  set(sign "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^tolvenka ([0-9][0-9.]*) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
      set(log "${log}${body}${sign}")
      execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 12:00"
                      OUTPUT_VARIABLE when OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      set(body "tolvenka (${CMAKE_MATCH_1}) unstable; urgency=medium\n")
      set(sign "\n -- ${contact}  ${when}\n\n")
    elseif(line MATCHES "^tolvenka ")
      message(FATAL_ERROR "${news}: \"${line}\" gives no release date (tolvenka VERSION (YYYY-MM-DD))")
    elseif(line MATCHES "^=+$")
    elseif(line STREQUAL "")
      string(APPEND body "\n")
    elseif(line MATCHES "^- (.*)")
      string(APPEND body "  * ${CMAKE_MATCH_1}\n")
    else()
      string(APPEND body "  ${line}\n")
    endif()
  endforeach()
  # no blank line twice, none before the signature
  set(log "${log}${body}${sign}")
  string(REGEX REPLACE "\n\n+" "\n\n" log "${log}")
  string(REGEX REPLACE "\n\n( -- )" "\n\n\\1" log "${log}")
  string(REGEX REPLACE "\n\n$" "\n" log "${log}")
  string(REPLACE "${lb}" "[" log "${log}")
  string(REPLACE "${rb}" "]" log "${log}")
  file(WRITE ${out} "${log}")
endfunction()

# The changelog made from a small NEWS whose items hold what a CMake list
# would take apart or join: brackets ("^[ for Esc") and semicolons.
# cmake -DOUT=DIR -P changelogtest.cmake
include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
file(WRITE ${OUT}/NEWS "tolvenka 1.0 (2026-01-02)\n==========\n\nKeys\n- Caret names (^A, ^[ for Esc); and\n  a second line.\n- The next item [x].\n")
tolvenka_changelog(${OUT}/NEWS "A B <a@b>" ${OUT}/changelog)
file(READ ${OUT}/changelog got)
set(want "tolvenka (1.0) unstable; urgency=medium\n\n  Keys\n  * Caret names (^A, ^[ for Esc); and\n    a second line.\n  * The next item [x].\n\n -- A B <a@b>  Fri, 02 Jan 2026 12:00:00 +0000\n")
if(NOT got STREQUAL want)
  message(FATAL_ERROR "changelog:\n${got}\nwanted:\n${want}")
endif()

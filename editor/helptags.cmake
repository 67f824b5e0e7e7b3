# cmake -DDOC=file.txt -DOUT=tags -P helptags.cmake: Vim's tags file of a
# help file, as :helptags writes it (a word *TAG* among blanks is a tag;
# "TAG<tab>FILE<tab>/*TAG*" lines in byte order), made without a Vim.
get_filename_component(name ${DOC} NAME)
file(STRINGS ${DOC} lines)
set(tags)
foreach(line IN LISTS lines)
  string(REGEX MATCHALL "[^ \t]+" words "${line}")
  foreach(w IN LISTS words)
    if(w MATCHES "^\\*([^*|]+)\\*$")
      list(APPEND tags "${CMAKE_MATCH_1}\t${name}\t/*${CMAKE_MATCH_1}*")
    endif()
  endforeach()
endforeach()
list(SORT tags)
list(JOIN tags "\n" text)
file(WRITE ${OUT} "${text}\n")

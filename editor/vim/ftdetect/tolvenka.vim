" tolvenka text form: told by its content, since other formats use .asc too.
" The writer puts the mode token {MANUALCR} or {AUTOCR} at column 62 of the
" first line; an edited .asc may have moved it, so there anywhere in the
" first 100 bytes will do.
function! s:tolvenka(anywhere) abort
  let l:first = strpart(getline(1), 0, 120)
  if strpart(l:first, 61) =~# '^{\%(MANUALCR\|AUTOCR\)}'
    return 1
  endif
  return a:anywhere && l:first =~# '{\%(MANUALCR\|AUTOCR\)}'
endfunction
autocmd BufNewFile,BufRead *.asc,*.ASC if s:tolvenka(1) | set filetype=tolvenka | endif
autocmd BufNewFile,BufRead * if &filetype ==# '' && s:tolvenka(0) | setfiletype tolvenka | endif

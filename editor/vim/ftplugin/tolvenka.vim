" Vim file-type plugin for the tolvenka text form: :make checks it with
" tolvenka-check (compiler tolvenka); in a buffer that shows a macro file
" (b:tolvenka_mac, set by plugin/tolvenka.vim) it checks the buffer's text.
" Typed keys of 128 to 255 show as their code page 437 characters by
" conceal, unless g:tolvenka_conceal is 0 (:help tolvenka).
if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1

compiler tolvenka
let b:undo_ftplugin = 'setlocal makeprg< errorformat< | unlet! b:current_compiler'
if get(g:, 'tolvenka_conceal', 1) && has('conceal')
  setlocal conceallevel=2 concealcursor=
  let b:undo_ftplugin .= ' | setlocal conceallevel< concealcursor<'
endif

" Every character is a key: no formatting may add, drop or move one.  A
" break Vim's auto-wrap makes is dropped when read, and the blank it
" replaced with it.
setlocal textwidth=0 formatoptions-=t formatoptions-=a
let b:undo_ftplugin .= ' | setlocal textwidth< formatoptions<'

" J and gJ join as the reader does: the line break goes, and with it a
" continuation marker at the line's end (the blank it protects stays), and
" no blank is added.
function! s:join(count, first, last) abort
  let l:to = max([a:last, a:first + max([a:count, 2]) - 1])
  let l:to = min([l:to, line('$')])
  if l:to <= a:first
    return
  endif
  let l:text = ''
  for l:n in range(a:first, l:to)
    let l:line = getline(l:n)
    if l:n < l:to && l:line =~# '\\\\\r\=$'
      let l:line = substitute(l:line, '\\\\\r\=$', '', '')
    endif
    let l:text .= l:line
  endfor
  let l:col = strlen(join(map(range(a:first, l:to - 1), 'substitute(getline(v:val), "\\\\\\\\\\r\\=$", "", "")'), '')) + 1
  call setline(a:first, l:text)
  execute 'silent ' . (a:first + 1) . ',' . l:to . 'delete _'
  call cursor(a:first, l:col)
endfunction
nnoremap <buffer> <silent> J :<C-U>call <SID>join(v:count, line('.'), line('.'))<CR>
nnoremap <buffer> <silent> gJ :<C-U>call <SID>join(v:count, line('.'), line('.'))<CR>
xnoremap <buffer> <silent> J :<C-U>call <SID>join(0, line("'<"), line("'>"))<CR>
xnoremap <buffer> <silent> gJ :<C-U>call <SID>join(0, line("'<"), line("'>"))<CR>
let b:undo_ftplugin .= ' | silent! nunmap <buffer> J | silent! nunmap <buffer> gJ | silent! xunmap <buffer> J | silent! xunmap <buffer> gJ'

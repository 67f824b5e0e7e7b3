" tolvenka macro files (.mac) edited as their text form, as the gzip plugin
" edits .gz files: read through tolvenka-cat, and on :w checked with
" tolvenka-check and written back through tolvenka-cat -r -o (a temporary
" renamed over the file, its mode kept).  Only a buffer read that way is
" ever written back so; any other .mac is read and written as Vim would.
"
" g:tolvenka_cat, g:tolvenka_check  the programs (on PATH by default)
" g:tolvenka_qkey                   1: host commands open with f7 (-qkey)
" g:tolvenka_conceal                0: keys 128 to 255 shown as numbers
" (:help tolvenka)
if exists('g:loaded_tolvenka_mac') || &compatible
  finish
endif
let g:loaded_tolvenka_mac = 1

function! s:prog(name) abort
  let l:p = get(g:, 'tolvenka_' . a:name, 'tolvenka-' . a:name)
  return shellescape(l:p) . (get(g:, 'tolvenka_qkey', 0) ? ' -qkey' : '')
endfunction

" A macro file, by the converters' own test (tolvenka-cat --test).
function! s:ismacro(file) abort
  if !filereadable(a:file)
    return 0
  endif
  call system(s:prog('cat') . ' --test -- ' . shellescape(a:file))
  return !v:shell_error
endfunction

" Before the read: the text form made now; the file's own bytes are then
" read raw and replaced by it.
function! s:readpre(file) abort
  unlet! b:tolvenka_text
  if !s:ismacro(a:file)
    return
  endif
  let l:tmp = tempname() . '.asc'
  let [l:id, l:msg, l:failed] = s:identity('-o ' . shellescape(l:tmp) . ' -- ' . shellescape(a:file))
  if l:failed
    echohl WarningMsg
    echomsg 'tolvenka: not shown as a text form: ' . substitute(l:msg, '\n\+$', '', '')
    echohl None
    return
  endif
  call s:bykeys(l:tmp)
  let b:tolvenka_text = l:tmp
  " the file as read, which a :w checks just before its rename
  let b:tolvenka_id = l:id
  let b:tolvenka_bin = &l:binary
  setlocal binary
endfunction

" The text in tmp laid out by its keys, as --diff shows it (a line after
" each Enter, long runs broken at blanks and tokens), where that converts to
" the same macro as the text: a word typed in one run is then on one line,
" for / and for vim -d.  Else tmp stays as tolvenka M writes it.
function! s:bykeys(tmp) abort
  let l:mac = tempname() . '.mac'
  let l:keys = tempname() . '.asc'
  let l:back = tempname() . '.mac'
  call system(s:prog('cat') . ' -r -o ' . shellescape(l:mac) . ' -- ' . shellescape(a:tmp))
  let l:ok = !v:shell_error
  if l:ok
    call system(s:prog('cat') . ' --diff -- ' . shellescape(l:mac) . ' >' . shellescape(l:keys))
    let l:ok = !v:shell_error
  endif
  if l:ok
    call system(s:prog('cat') . ' -r -o ' . shellescape(l:back) . ' -- ' . shellescape(l:keys))
    let l:ok = !v:shell_error && readfile(l:back, 'B') == readfile(l:mac, 'B')
  endif
  if l:ok
    call writefile(readfile(l:keys, 'B'), a:tmp)
  endif
  call delete(l:mac)
  call delete(l:keys)
  call delete(l:back)
endfunction

" :r of a macro file reads its text form, after the line :r names.
function! s:readcmd(file) abort
  let l:at = line("'[")
  if !s:ismacro(a:file)
    execute 'silent noautocmd keepalt ' . l:at . 'read ' . fnameescape(a:file)
    return
  endif
  let l:tmp = tempname() . '.asc'
  let l:msg = system(s:prog('cat') . ' -o ' . shellescape(l:tmp) . ' -- ' . shellescape(a:file))
  if v:shell_error
    call delete(l:tmp)
    return s:error('tolvenka: ' . substitute(l:msg, '\n\+$', '', ''))
  endif
  call s:bykeys(l:tmp)
  execute 'silent noautocmd keepalt ' . l:at . 'read ++ff=dos ' . fnameescape(l:tmp)
  call delete(l:tmp)
endfunction

" The keys of the code page's characters, from the syntax file's conceal
" (which the build makes from the converters' own table): {'é': '{130}'}.
function! s:glyphkeys() abort
  if !exists('s:glyphs')
    let s:glyphs = {}
    for l:f in globpath(&runtimepath, 'syntax/tolvenka.vim', 0, 1)[:0]
      for l:l in readfile(l:f)
        let l:m = matchlist(l:l, '^\s*syn match tolvenkaGlyph "{\(\d\+\)}" conceal cchar=\(.\)$')
        if !empty(l:m)
          let s:glyphs[l:m[2]] = '{' . l:m[1] . '}'
        endif
      endfor
    endfor
  endif
  return s:glyphs
endfunction

" The buffer's lines with each typed character of code page 437 on a key
" line (past the header's 100 bytes: line 1, and line 2's first 38) as its
" key, where the buffer is written as UTF-8 and would give a key a byte;
" [] when there is none.  In an 8-bit 'fileencoding' the byte written is
" the key already.
function! s:keysof() abort
  let l:fenc = empty(&l:fileencoding) ? &encoding : &l:fileencoding
  if l:fenc !~? '^utf-\=8$'
    return []
  endif
  let l:map = s:glyphkeys()
  let l:lines = getline(1, '$')
  let l:changed = 0
  for l:n in range(1, len(l:lines) - 1)
    let l:head = l:n == 1 ? strpart(l:lines[l:n], 0, 38) : ''
    let l:rest = strpart(l:lines[l:n], strlen(l:head))
    if l:rest =~# '[^\x01-\x7f]'
      let l:new = substitute(l:rest, '[^\x01-\x7f]', '\=get(l:map, submatch(0), submatch(0))', 'g')
      let l:changed = l:changed || l:new !=# l:rest
      let l:lines[l:n] = l:head . l:new
    endif
  endfor
  return l:changed ? l:lines : []
endfunction

" The buffer into tmp as its text form, as :write would write it.
function! s:puttext(tmp) abort
  let l:lines = s:keysof()
  if empty(l:lines)
    execute 'silent noautocmd keepalt write! ' . fnameescape(a:tmp)
    return
  endif
  let l:end = &l:fileformat ==# 'dos' ? "\r" : ''
  call map(l:lines, 'v:val . l:end')
  call writefile(l:lines + (&l:eol || &l:fixeol ? [''] : []), a:tmp, 'b')
endfunction

function! s:readpost(file) abort
  if !exists('b:tolvenka_text')
    return
  endif
  let l:tmp = b:tolvenka_text
  unlet b:tolvenka_text
  let &l:binary = b:tolvenka_bin
  call s:show(l:tmp)
  call s:losses(a:file)
endfunction

" A new name: the text form of a blank header with {AUTOCR}, as
" tolvenka-edit starts one.
function! s:newfile(file) abort
  let l:blank = 0z
  for l:i in range(100)
    call add(l:blank, l:i == 61 ? 1 : 32)
  endfor
  let l:mac = tempname() . '.mac'
  let l:tmp = tempname() . '.asc'
  call writefile(l:blank, l:mac)
  call system(s:prog('cat') . ' -o ' . shellescape(l:tmp) . ' -- ' . shellescape(l:mac))
  call delete(l:mac)
  if !v:shell_error
    call s:show(l:tmp)
  endif
endfunction

" The buffer becomes the text form in tmp, written back as a macro file.
function! s:show(tmp) abort
  let l:tmp = a:tmp
  let l:ul = &undolevels
  set undolevels=-1
  silent %delete _
  " ++edit takes the text's file format, encoding and end of line as an
  " edit would; into an empty buffer it leaves no empty line, elsewhere one
  execute 'silent keepalt read ++edit ++ff=dos ' . fnameescape(l:tmp)
  if line('$') > len(readfile(l:tmp))
    silent 1delete _
  endif
  let &undolevels = l:ul
  " the errors the text form has as read stop no write (a "{name}" the
  " macro file holds as characters comes back as those characters)
  let b:tolvenka_had = map(filter(s:findings(l:tmp, 0), 'v:val.type ==# "E"'), 'v:val.text')
  call delete(l:tmp)
  setlocal nomodified
  let b:tolvenka_mac = 1
  " the file type the name gave (asm for .mac) may leave no undo of its own
  unlet! b:did_ftplugin
  setlocal filetype=tolvenka
  autocmd! tolvenka_mac BufWriteCmd <buffer>
  autocmd tolvenka_mac BufWriteCmd <buffer> call s:write(expand('<afile>:p'), v:cmdbang)
endfunction

" What a write after an edit would change: the bytes the checker finds
" that do not come back from the text form.
function! s:losses(file) abort
  let l:out = systemlist(s:prog('check') . ' -- ' . shellescape(a:file))
  let l:found = []
  for l:l in l:out
    let l:m = matchlist(l:l, '^.*:\d\+:\d\+: \%(error\|warning\): \(.*\)$')
    if !empty(l:m)
      call add(l:found, l:m[1])
    endif
  endfor
  if empty(l:found)
    return
  endif
  echohl WarningMsg
  echomsg 'tolvenka: ' . len(l:found) . ' place(s) of this macro file do not come back from its text form; a write changes them as tolvenka A would:'
  for l:f in l:found[:4]
    echomsg '  ' . l:f
  endfor
  if len(l:found) > 5
    echomsg '  and ' . (len(l:found) - 5) . ' more (tolvenka-check ' . a:file . ')'
  endif
  echohl None
endfunction

" The checker's findings on the text in tmp, as quickfix entries of buf;
" its header against the macro file was, when there is one.
function! s:findings(tmp, buf, ...) abort
  let l:qf = []
  let l:was = a:0 && s:ismacro(a:1) ? ' --was=' . shellescape(a:1) : ''
  for l:l in systemlist(s:prog('check') . l:was . ' -- ' . shellescape(a:tmp))
    let l:m = matchlist(l:l, '^.*:\(\d\+\):\(\d\+\): \(error\|warning\): \(.*\)$')
    if !empty(l:m)
      call add(l:qf, {'bufnr': a:buf, 'lnum': str2nr(l:m[1]), 'col': str2nr(l:m[2]),
            \ 'type': l:m[3] ==# 'error' ? 'E' : 'W', 'text': l:m[4]})
    endif
  endfor
  return l:qf
endfunction

" tolvenka-cat --identity run with args: [the identity, its line of
" standard output taken whole ('' none; tolvenka-cat alone knows its form),
" its messages, its status].
function! s:identity(args) abort
  let l:err = tempname()
  let l:out = system(s:prog('cat') . ' --identity ' . a:args . ' 2>' . shellescape(l:err))
  let l:status = v:shell_error
  let l:msg = filereadable(l:err) ? join(readfile(l:err, 'b'), "\n") : ''
  call delete(l:err)
  return [get(split(l:out, "\n"), 0, ''), l:msg, l:status]
endfunction

" A write that failed leaves the buffer modified, so that :wq stays.
function! s:error(msg) abort
  echohl ErrorMsg
  for l:line in split(a:msg, "\n")
    echomsg l:line
  endfor
  echohl None
endfunction

function! s:write(target, bang) abort
  let l:own = a:target ==# expand('%:p')
  if a:target !~? '\.mac$'
    " another name: the text form itself
    execute 'noautocmd write' . (a:bang ? '! ' : ' ') . fnameescape(a:target)
    return
  endif
  if l:own && !&modified
    echo 'tolvenka: no change, nothing written'
    return
  endif
  let l:tmp = tempname() . '.asc'
  call s:puttext(l:tmp)
  let l:qf = s:findings(l:tmp, bufnr('%'), a:target)
  let l:had = copy(get(b:, 'tolvenka_had', []))
  let l:errors = 0
  for l:e in filter(copy(l:qf), 'v:val.type ==# "E"')
    let l:i = index(l:had, l:e.text)
    if l:i >= 0
      call remove(l:had, l:i)
    else
      let l:errors += 1
    endif
  endfor
  call setqflist([], 'r', {'title': 'tolvenka-check ' . fnamemodify(a:target, ':~:.'), 'items': l:qf})
  if l:errors && !a:bang
    call delete(l:tmp)
    return s:error('tolvenka: ' . l:errors . ' new error(s) in the text form, not written (:copen lists them, :w! writes anyway)')
  endif
  " a write of its own file over one that another program replaced since
  " it was read is refused, as Vim refuses a plain file's; :w! writes
  let l:was = l:own && !a:bang ? get(b:, 'tolvenka_id', '') : ''
  let [l:id, l:msg, l:failed] = s:identity('-r -o ' . shellescape(a:target) .
        \ (empty(l:was) ? '' : ' --unchanged=' . shellescape(l:was)) . ' -- ' . shellescape(l:tmp))
  call delete(l:tmp)
  if l:failed == 3
    return s:error("WARNING: The file has been changed since reading it!!!\n" .
          \ 'tolvenka: not written (:w! writes over it, :e! reads it again)')
  elseif l:failed
    return s:error(substitute(l:msg, '\n\+$', '', ''))
  endif
  if l:own
    let b:tolvenka_id = l:id
    setlocal nomodified
    if get(b:, 'current_compiler', '') ==# 'tolvenka'
      call s:makeprg()  " a new file is now one to check against
    endif
  endif
  echo '"' . fnamemodify(a:target, ':~:.') . '" written as a macro file' .
        \ (empty(l:qf) ? '' : ', ' . len(l:qf) . ' finding(s) in the quickfix list')
endfunction

" :make in a buffer that shows a macro file (compiler tolvenka, which asks
" for this by the User event TolvenkaMake): the buffer's text form checked,
" its findings named as the buffer, its header against the macro file on
" disk.  :make reads 'makeprg' before its autocommands run, so the text's
" file is named here and written there.
function! s:makeprg() abort
  let b:tolvenka_made = get(b:, 'tolvenka_made', tempname() . '.asc')
  let &l:makeprg = s:prog('check') . ' --color=never --form=text --name=%:S' .
        \ (s:ismacro(expand('%:p')) ? ' --was=%:S' : '') . ' - < ' . shellescape(b:tolvenka_made)
endfunction

function! s:makepre() abort
  if exists('b:tolvenka_mac') && exists('b:tolvenka_made') && &l:makeprg =~# shellescape(b:tolvenka_made) . '$'
    execute 'silent noautocmd keepalt write! ' . fnameescape(b:tolvenka_made)
  endif
endfunction

function! s:makepost() abort
  if exists('b:tolvenka_made')
    call delete(b:tolvenka_made)
  endif
endfunction

augroup tolvenka_mac
  autocmd!
  autocmd User TolvenkaMake call s:makeprg()
  autocmd QuickFixCmdPre make,lmake call s:makepre()
  autocmd QuickFixCmdPost make,lmake call s:makepost()
  autocmd BufReadPre *.[mM][aA][cC] call s:readpre(expand('<afile>:p'))
  autocmd BufReadPost *.[mM][aA][cC] call s:readpost(expand('<afile>:p'))
  autocmd BufNewFile *.[mM][aA][cC] call s:newfile(expand('<afile>:p'))
  autocmd FileReadCmd *.[mM][aA][cC] call s:readcmd(expand('<afile>:p'))
augroup END

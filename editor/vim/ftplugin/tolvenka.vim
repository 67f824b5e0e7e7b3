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

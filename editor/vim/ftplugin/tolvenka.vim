" Vim file-type plugin for the tolvenka text form: :make checks the file
" with tolvenka-check (compiler tolvenka).  A buffer that shows a macro file
" as its text form (b:tolvenka_mac set before its file type, by
" plugin/tolvenka.vim) is checked on write by that plugin, not by :make on
" the macro file on disk.
if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1

let b:undo_ftplugin = ''
if !exists('b:tolvenka_mac')
  compiler tolvenka
  let b:undo_ftplugin = 'setlocal makeprg< errorformat< | unlet! b:current_compiler'
endif

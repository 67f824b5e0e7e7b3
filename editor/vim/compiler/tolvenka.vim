" Vim compiler file: tolvenka-check on the current file (on the text of a
" buffer that shows a macro file), its findings as quickfix entries of type
" e (error) and w (warning).
if exists('current_compiler')
  finish
endif
let current_compiler = 'tolvenka'

if exists(':CompilerSet') != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

CompilerSet makeprg=tolvenka-check\ --color=never\ --\ %:S
CompilerSet errorformat=%f:%l:%c:\ %trror:\ %m,%f:%l:%c:\ %tarning:\ %m
" a buffer that shows a macro file: the plugin points :make at its text
if exists('b:tolvenka_mac') && exists('#User#TolvenkaMake')
  doautocmd <nomodeline> User TolvenkaMake
endif

let &cpo = s:cpo_save
unlet s:cpo_save

" Vim compiler file: tolvenka-check on the current file, its findings as
" quickfix entries of type e (error) and w (warning).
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

let &cpo = s:cpo_save
unlet s:cpo_save

// Writes the Vim syntax file of the text form to standard output, with the
// key names taken from the converters' own tables, so that the editor and
// the program cannot disagree about which names are keys.
#include <cstdio>
#include <string>

#include "convert.h"
#include "glyphs.h"

namespace {

// Names in a \V pattern: only the backslash is special there, and no key
// name holds one (nor a double quote, the pattern's delimiter).
std::string alts(const char* const* names, unsigned from, unsigned n)
{
    std::string s;
    for (unsigned i = from; i < n; i++) {
        if (!s.empty())
            s += "\\|";
        s += names[i];
    }
    return s;
}

// One match a typed key of 128 to 255, concealed by its character.
std::string conceals()
{
    std::string s;
    for (unsigned v = 128; v < 256; v++)
        s += "  syn match tolvenkaGlyph \"{" + std::to_string(v) + "}\" conceal cchar=" + glyphs[v - 128] + "\n";
    return s;
}

// Every name of either table found again by its own lookup (index 0 of
// either is never found by name).
bool tablesagree()
{
    for (unsigned i = 1; i < nctl; i++)
        if (ctlindex(ctlnames[i]) != i)
            return false;
    for (unsigned i = 1; i < nextn; i++)
        if (extindex(extnames[i]) != i)
            return false;
    return true;
}

// The file's head and the tokens of the key stream.
void keys()
{
    std::printf(
        "\" Vim syntax file\n"
        "\" Language: tolvenka text form (keyboard macros, .asc)\n"
        "\" Made by the build from tolvenka's key-name tables: edit the generator, not this file.\n"
        "if exists('b:current_syntax')\n"
        "  finish\n"
        "endif\n"
        "syn case match\n"
        "syn sync fromstart\n"
        "\n"
        "\" What no key name resolves: kept as text, announced by tolvenka A.\n"
        "syn match tolvenkaUnknown \"{[^}]*}\"\n"
        "\" A brace not closed on its line takes the lines after it into its name.\n"
        "syn match tolvenkaUnclosed \"{[^}]*$\"\n"
        "\" Numbers: \"0x\" and up to two hex digits, or up to three decimal ones.\n"
        "syn match tolvenkaNumber \"{0x\\x\\{0,2}}\"\n"
        "syn match tolvenkaNumber \"{\\s*[-+]\\=\\d\\{1,3}}\"\n"
        "\" ...that wrap at 256 or leave characters unread\n"
        "syn match tolvenkaNumberOdd \"{\\s*[-+]\\=\\%%([3-9]\\d\\d\\|2[6-9]\\d\\|25[6-9]\\|-\\d\\+\\)}\"\n"
        "syn match tolvenkaNumberOdd \"{\\%%(0x\\x\\x\\|\\s*[-+]\\=\\d\\d\\d\\)[^}]\\+}\"\n"
        "syn match tolvenkaCtl \"\\V{\\%%(%s\\)}\"\n"
        "syn match tolvenkaExt \"\\V{\\%%(%s\\)}\"\n"
        "syn match tolvenkaMarker \"\\\\\\\\\\r\\=$\"\n",
        alts(ctlnames, 1, nctl).c_str(), alts(extnames, 1, nextn).c_str());
}

// A host command and its numbers.
void commands()
{
    std::printf(
        "\" A host command, from the trigger key ({%s}, {%s} with g:tolvenka_qkey) to\n"
        "\" {%s}: the arguments after {%s} and {%s} in it, and the scan code after\n"
        "\" {000} anywhere, are numbers, never typed characters.\n"
        "exe 'syn region tolvenkaCommand matchgroup=tolvenkaExt start=\"\\V{' . (get(g:, 'tolvenka_qkey', 0) ? '%s' : '%s') . '}\" end=\"\\V{%s}\" transparent contains=ALLBUT,tolvenkaCommand,tolvenkaHeader,tolvenkaHeadToken,tolvenkaMode'\n"
        "syn match tolvenkaArgs \"\\V{\\%%(%s\\|%s\\)}\\%%({\\d\\{3}}\\|{0x\\x\\{1,2}}\\)\\{1,2}\" contained contains=tolvenkaExt,tolvenkaNumber\n"
        "syn match tolvenkaScan \"{000}{\\d\\{3}}\" contains=tolvenkaNumber\n",
        extnames[trigalt], extnames[trigplain], extnames[hostclose], extnames[hostargs], extnames[hosthex],
        extnames[trigplain], extnames[trigalt], extnames[hostclose], extnames[hostargs], extnames[hosthex]);
}

// The header zone, which no key token reaches into.
void header()
{
    std::printf(
        "\n"
        "\" The header zone: a brace in the first %u bytes is a header token, which\n"
        "\" gives the mode byte (1 for a name beginning with AUTOCR, else 0), not a key.\n"
        "syn match tolvenkaMode \"\\V{\\%%(%s\\|%s\\)}\" contained\n"
        "syn match tolvenkaHeadToken \"{[^}]*}\\=\" contained contains=tolvenkaMode\n"
        "function! s:header() abort\n"
        "  let l:line = byte2line(%u)\n"
        "  if l:line < 0\n"
        "    syn region tolvenkaHeader start=\"\\%%^\" end=\"\\%%$\" contains=tolvenkaHeadToken keepend\n"
        "  else\n"
        "    let l:col = %u - line2byte(l:line) + 1\n"
        "    exe 'syn region tolvenkaHeader start=\"\\%%^\" end=\"\\%%' . l:line . 'l\\%%' . l:col . 'c\" contains=tolvenkaHeadToken keepend'\n"
        "  endif\n"
        "endfunction\n"
        "call s:header()\n",
        unsigned(keyzone), crnames[0], crnames[1], unsigned(keyzone + 1),
        unsigned(keyzone + 1));  // the key stream's first byte, counted from 1
}

// The conceal of typed keys and the highlight links.
void view()
{
    std::printf(
        "\n"
        "\" Typed keys of 128 to 255 as the code page 437 characters they stood for\n"
        "\" (the token itself on the cursor's line); g:tolvenka_conceal = 0: numbers.\n"
        "if get(g:, 'tolvenka_conceal', 1) && has('conceal') && &encoding ==# 'utf-8'\n"
        "%s"
        "endif\n"
        "\n"
        "hi def link tolvenkaUnknown Error\n"
        "hi def link tolvenkaUnclosed Error\n"
        "hi def link tolvenkaHeadToken Error\n"
        "hi def link tolvenkaNumber Number\n"
        "hi def link tolvenkaNumberOdd WarningMsg\n"
        "hi def link tolvenkaCtl Special\n"
        "hi def link tolvenkaExt Identifier\n"
        "hi def link tolvenkaMode Constant\n"
        "hi def link tolvenkaMarker Delimiter\n"
        "hi def link tolvenkaHeader Comment\n"
        "hi def link tolvenkaGlyph Number\n"
        "\n"
        "let b:current_syntax = 'tolvenka'\n",
        conceals().c_str());
}

}  // namespace

int main()
{
    if (!tablesagree())
        return 1;
    keys();
    commands();
    header();
    view();
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The Vim files as built: detection by content and the syntax group at
// chosen places of a sample, from vim in batch mode.
#include <gtest/gtest.h>

#include <cstdlib>

#include "convert.h"
#include "runbin.h"

namespace {

using kit::scratch;
using kit::spit;

bool havevim() { return std::system("vim --version >/dev/null 2>&1") == 0; }

// Each probe "LINE:COL" answered by the name of the syntax group there;
// the first line of the answer is the file type.
std::vector<std::string> probe(const scratch& d, const std::string& file, const std::vector<std::string>& at)
{
    std::string script = "let out = [&filetype]\n";
    for (const std::string& p : at) {
        auto c = p.find(':');
        script += "call add(out, synIDattr(synID(" + p.substr(0, c) + ", " + p.substr(c + 1) + ", 1), 'name'))\n";
    }
    script += "call writefile(out, '" + d / "answer" + "')\n";
    spit(d / "probe.vim", script);
    std::string cmd = "cd " + kit::shq(d.path) + " && vim -Nu NONE -i NONE -es -c " +
                      kit::shq("set rtp^=" TOLVENKA_BINARY_DIR "/vim") +
                      " -c 'filetype on' -c 'syntax on' -c " + kit::shq("e " + file) +
                      " -c 'source probe.vim' -c 'qa!' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return kit::slurplines(d / "answer");
}

const std::string line1 = std::string(61, ' ') + "{AUTOCR}\r\n";

TEST(Vim, GroupsAtPlaces)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    // line 2:  col 29 is past the header zone (byte 99 on)
    spit(d / "s.asc", line1 + std::string(10, ' ') + "{x}" + std::string(25, ' ') +
                              "Hi{CR}{f1}{F1}{065}{300}{0x1FF}{Ctrl-^}{<PgDn>}{0x1B} \\\\\r\n"
                              "more {Esc\r\n");
    struct place {
        const char* at;
        const char* group;
    };
    const std::vector<place> want = {
        {"1:1", "tolvenkaHeader"},     {"1:62", "tolvenkaMode"},      {"1:69", "tolvenkaMode"},
        {"2:5", "tolvenkaHeader"},     {"2:11", "tolvenkaHeadToken"}, {"2:39", ""},
        {"2:41", "tolvenkaCtl"},       {"2:45", "tolvenkaExt"},       {"2:49", "tolvenkaUnknown"},
        {"2:54", "tolvenkaNumber"},    {"2:59", "tolvenkaNumberOdd"}, {"2:66", "tolvenkaNumberOdd"},
        {"2:73", "tolvenkaCtl"},       {"2:81", "tolvenkaExt"},       {"2:89", "tolvenkaNumber"},
        {"2:93", "tolvenkaMarker"},    {"2:94", "tolvenkaMarker"},    {"3:1", ""},
        {"3:6", "tolvenkaUnclosed"},
        // the zone's last byte, and the key stream's first
        {"2:28", "tolvenkaHeader"},    {"2:29", ""},
    };
    std::vector<std::string> at;
    for (const place& p : want)
        at.push_back(p.at);
    auto got = probe(d, "s.asc", at);
    ASSERT_EQ(got.size(), want.size() + 1);
    EXPECT_EQ(got[0], "tolvenka");
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(got[i + 1], want[i].group) << "at " << want[i].at;
}

// Every name of the key tables is highlighted as a key of its kind.
TEST(Vim, EveryKeyName)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    std::string text = line1 + std::string(38, ' ') + "\r\n";
    std::vector<std::string> at;
    std::vector<std::string> want;
    unsigned line = 3;
    for (unsigned i = 1; i < 32; i++, line++) {
        text += std::string("{") + ctlnames[i] + "}\r\n";
        at.push_back(std::to_string(line) + ":1");
        want.push_back("tolvenkaCtl");
    }
    for (unsigned i = 1; i < 133; i++, line++) {
        text += std::string("{") + extnames[i] + "}\r\n";
        at.push_back(std::to_string(line) + ":1");
        want.push_back("tolvenkaExt");
    }
    spit(d / "k.asc", text);
    auto got = probe(d, "k.asc", at);
    ASSERT_EQ(got.size(), want.size() + 1);
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(got[i + 1], want[i]) << "at " << at[i];
}

TEST(Vim, DetectedByContent)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    spit(d / "MYMACRO", line1 + "abc\r\n");  // no .asc, mode token at column 62
    spit(d / "moved.asc", "  " + line1);        // .asc, token moved by an edit
    spit(d / "armor.asc", "-----BEGIN PGP SIGNATURE-----\n\nabc\n");
    spit(d / "plain.txt", "{AUTOCR} is a token\n");
    EXPECT_EQ(probe(d, "MYMACRO", {}), std::vector<std::string>{"tolvenka"});
    EXPECT_EQ(probe(d, "moved.asc", {}), std::vector<std::string>{"tolvenka"});
    EXPECT_NE(probe(d, "armor.asc", {}), std::vector<std::string>{"tolvenka"});
    EXPECT_NE(probe(d, "plain.txt", {}), std::vector<std::string>{"tolvenka"});
}

// Lines a Vim script writes to out, run on file with the built Vim files,
// file-type plugins on and the built tolvenka-check first on PATH.
std::vector<std::string> vimout(const scratch& d, const std::string& file, const std::string& body)
{
    spit(d / "run.vim", "let out = []\n" + body + "call writefile(out, '" + d / "answer" + "')\n");
    std::string cmd = "cd " + kit::shq(d.path) + " && PATH=" + kit::shq(TOLVENKA_BINARY_DIR) +
                      ":$PATH vim -Nu NONE -i NONE -es -c " + kit::shq("set rtp^=" TOLVENKA_BINARY_DIR "/vim") +
                      " -c 'filetype plugin on' -c " + kit::shq("e " + file) +
                      " -c 'source run.vim' -c 'qa!' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return kit::slurplines(d / "answer");
}

// :compiler tolvenka and :make: the findings as quickfix entries of type e
// and w at their places, also for a name the shell would split.
TEST(Vim, CompilerGivesTypedEntries)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    spit(d / "my macro.asc", line1 + std::string(38, ' ') + "Hi{F1}{300}\r\n");
    auto got = vimout(d, "my\\ macro.asc", R"(compiler tolvenka
silent make
for e in getqflist()
  call add(out, printf('%s %d:%d %s %s', bufname(e.bufnr), e.lnum, e.col, e.type, e.text))
endfor
)");
    EXPECT_EQ(got, (std::vector<std::string>{
                       "my macro.asc 2:41 e unknown key name {F1}; did you mean {f1}? (it is kept as text)",
                       "my macro.asc 2:45 w {300} is the value 300, written as the byte 44 (values wrap at 256)"}));
}

// The file-type plugin sets the compiler for a text form and undoes it, in
// a buffer that shows a macro file too (the plugin then points :make at
// the buffer's text).
TEST(Vim, FiletypePluginUsesTheCompiler)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    spit(d / "t.asc", line1 + "abc\r\n");
    auto got = vimout(d, "t.asc", R"(call add(out, &filetype)
call add(out, &l:makeprg)
call add(out, get(b:, 'current_compiler', ''))
execute b:undo_ftplugin
call add(out, &l:makeprg . '|' . get(b:, 'current_compiler', ''))
enew
let b:tolvenka_mac = 1
setfiletype tolvenka
call add(out, &filetype . '|' . &l:makeprg . '|' . exists('b:undo_ftplugin'))
)");
    EXPECT_EQ(got, (std::vector<std::string>{"tolvenka", "tolvenka-check --color=never -- %:S", "tolvenka",
                                             "make|", "tolvenka|tolvenka-check --color=never -- %:S|1"}));
}

}  // namespace

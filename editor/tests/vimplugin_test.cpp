// Vim on a macro file itself, with the plugin as built: vim in batch mode
// reads, edits and writes, and tells what it saw.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "catkit.h"
#include "runbin.h"
#include "tmuxterm.h"

namespace {

using kit::scratch;
using kit::slurp;
using kit::spit;

bool havevim() { return std::system("vim --version >/dev/null 2>&1") == 0; }

// Runs vim on file in d with the Ex commands of script, then writes what
// tell evaluates to (a list of strings) into d/answer, and its messages
// into d/messages.
std::vector<std::string> vim(const scratch& d, const std::string& file, const std::string& script,
                             const std::string& tell)
{
    spit(d / "do.vim", "redir! > messages\n" + script + "\nredir END\ncall writefile(" + tell + ", 'answer')\n");
    std::remove((d / "answer").c_str());
    std::string cmd = "cd " + kit::shq(d.path) + " && vim -N -u NORC -i NONE -n -es --cmd " +
                      kit::shq("set rtp^=" TOLVENKA_BINARY_DIR "/vim") + " --cmd " +
                      kit::shq("let g:tolvenka_cat = '" + kit::bin("tolvenka-cat") + "'") + " --cmd " +
                      kit::shq("let g:tolvenka_check = '" + kit::bin("tolvenka-check") + "'") +
                      " --cmd 'filetype on' -c " + kit::shq("e " + file) +
                      " -c 'source do.vim' -c 'qa!' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return kit::slurplines(d / "answer");
}

std::string head() { return std::string(61, ' ') + "{AUTOCR}" + std::string(38, ' '); }

using catkit::mac;
using catkit::statof;

// A macro file opens as its text form, unmodified; an edit is written
// back as tolvenka A would convert it, keeping the file's mode, through a
// temporary that does not stay.
TEST(VimMacro, OpensAsTextAndWritesBack)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    spit(d / "k.MAC", mac(d, head() + "Hello{CR}{f1}"));
    ::chmod((d / "k.MAC").c_str(), 0640);
    auto a = vim(d, "k.MAC", "", "[&filetype, &modified, &fileformat, join(getline(1, '$'), '|')]");
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], "tolvenka");
    EXPECT_EQ(a[1], "0");
    EXPECT_EQ(a[2], "dos");
    // laid out by keys: the header's lines, a line after each Enter
    EXPECT_EQ(a[3], std::string(61, ' ') + "{AUTOCR}|" + std::string(38, ' ') + "|Hello{CR}|{f1}");

    a = vim(d, "k.MAC", "%s/Hello/Howdy\\t{Esc}/\nwrite", "[&modified]");
    EXPECT_EQ(a, std::vector<std::string>{"0"});
    // the text as Vim wrote it (CR LF, an end of line added) converted
    EXPECT_EQ(slurp(d / "k.MAC"), mac(d, std::string(61, ' ') + "{AUTOCR}\r\n" + std::string(38, ' ') +
                                             "\r\nHowdy\t{Esc}{CR}\r\n{f1}\r\n"));
    EXPECT_EQ(statof(d / "k.MAC").st_mode & 07777, 0640u);
    EXPECT_EQ(kit::listing(d.path), (std::set<std::string>{"answer", "do.vim", "k.MAC", "messages"}));
}

// A new name starts from a blank header with {AUTOCR}, as tolvenka-edit
// starts one, and is written as a macro file.
TEST(VimMacro, NewNameStartsFromABlankHeader)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    auto a = vim(d, "new.mac", "$s/$/abc/\nwrite", "[&filetype, join(getline(1, '$'), '|')]");
    EXPECT_EQ(a, (std::vector<std::string>{"tolvenka", std::string(61, ' ') + "{AUTOCR}|" + std::string(38, ' ') + "abc"}));
    EXPECT_EQ(slurp(d / "new.mac"), mac(d, head() + "abc"));
}

// An unmodified buffer writes nothing: the file keeps its inode and time.
TEST(VimMacro, UnmodifiedWritesNothing)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    spit(d / "k.mac", mac(d, head() + "abc"));
    struct stat before = statof(d / "k.mac");
    vim(d, "k.mac", "write", "[]");
    struct stat after = statof(d / "k.mac");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// An error finding the edit made stops :w and fills the quickfix list;
// warnings do not stop it; :w! writes anyway.
TEST(VimMacro, ChecksBeforeWriting)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    const std::string old = mac(d, head() + "abc");
    spit(d / "k.mac", old);
    auto a = vim(d, "k.mac", "$s/abc/a{F1}c/\nwrite",
                 "[&modified] + map(getqflist(), 'v:val.bufnr . \" \" . v:val.lnum . \" \" . v:val.col . "
                 "\" \" . v:val.type')");
    EXPECT_EQ(a, (std::vector<std::string>{"1", "1 3 2 E"}));
    EXPECT_EQ(slurp(d / "k.mac"), old);
    EXPECT_NE(slurp(d / "messages").find("1 new error(s) in the text form, not written"), std::string::npos);

    a = vim(d, "k.mac", "$s/abc/a{300}c/\nwrite", "[&modified, len(getqflist())]");
    EXPECT_EQ(a, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(slurp(d / "k.mac"), mac(d, head() + "a{300}c"));

    a = vim(d, "k.mac", "$s/a/{F1}/\nwrite!", "[&modified]");
    EXPECT_EQ(a, (std::vector<std::string>{"0"}));
    EXPECT_EQ(slurp(d / "k.mac"), mac(d, head() + "{F1}{300}c"));

    // an error the text form had as read stops no write: the edit made none
    a = vim(d, "k.mac", "$s/c$/d/\nwrite", "[&modified, len(getqflist())]");
    EXPECT_EQ(a, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(slurp(d / "k.mac"), mac(d, head() + "{F1}{300}d"));
}

// A .mac that is no macro file opens and writes as Vim would; a macro
// file with bytes its text form cannot bring back opens with a warning.
TEST(VimMacro, OtherFilesAndLosses)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    std::string notmac(120, 'x');
    notmac[61] = '5';
    spit(d / "n.mac", "short\n");
    spit(d / "o.mac", notmac + "\n");
    for (const char* f : {"n.mac", "o.mac"}) {
        auto a = vim(d, f, "s/^/+/\nwrite", "[&filetype ==# 'tolvenka', exists('b:tolvenka_mac')]");
        EXPECT_EQ(a, (std::vector<std::string>{"0", "0"})) << f;
    }
    EXPECT_EQ(slurp(d / "n.mac"), "+short\n");
    EXPECT_EQ(slurp(d / "o.mac"), "+" + notmac + "\n");

    std::string lossy = mac(d, head() + "ab");
    lossy[5] = '\r';
    lossy += "{x}";
    spit(d / "l.mac", lossy);
    auto a = vim(d, "l.mac", "messages", "[&filetype]");
    EXPECT_EQ(a, std::vector<std::string>{"tolvenka"});
    std::string msgs = slurp(d / "messages");
    EXPECT_NE(msgs.find("do not come back from its text form"), std::string::npos) << msgs;
}

// :make in a buffer that shows a macro file checks the buffer's text,
// entries at its lines and named as the buffer, its header against the file.
TEST(VimMacro, MakeChecksTheBuffersText)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    spit(d / "k.mac", mac(d, head() + "Hello{CR}{f1}"));
    const std::string was = slurp(d / "k.mac");
    auto a = vim(d, "k.mac", "filetype plugin on\ne\n2s/^ /Q/\n$put ='{F1}{braces}'\nsilent make",
                 "map(getqflist(), 'bufname(v:val.bufnr) . \" \" . v:val.lnum . \":\" . v:val.col . v:val.type . \" \" . "
                 "v:val.text')");
    EXPECT_EQ(a, (std::vector<std::string>{
                     "k.mac 2:1w header byte 62 is 81 ('Q') where the macro file has 32 (a blank)",
                     "k.mac 5:1e unknown key name {F1}; did you mean {f1}? (it is kept as text)",
                     "k.mac 5:5w unknown key name {braces} (it is kept as text)"}));
    EXPECT_EQ(slurp(d / "k.mac"), was);
    EXPECT_EQ(kit::listing(d.path), (std::set<std::string>{"answer", "do.vim", "k.mac", "messages"}));
    // :compiler tolvenka typed again points :make at the buffer still
    a = vim(d, "k.mac", "filetype plugin on\ne\ncompiler tolvenka\n$put ='{F1}'\nsilent make",
            "map(getqflist(), 'v:val.lnum . \":\" . v:val.col . v:val.type')");
    EXPECT_EQ(a, std::vector<std::string>{"5:1e"});
}

// An assembler's .mac (no macro file by the converters' test) opens as Vim
// would open it.
TEST(VimMacro, OtherMacFilesLeftAlone)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    const std::string text = std::string(70, 'x') + "\n" + std::string(40, 'y') + "\n";  // byte 61 'x'
    spit(d / "asm.mac", text);
    auto a = vim(d, "asm.mac", "", "[&filetype, string(exists('b:tolvenka_mac')), getline(1)]");
    EXPECT_EQ(a, (std::vector<std::string>{"asm", "0", std::string(70, 'x')}));
}

// Typed keys of 128 to 255 concealed by their code page characters; a host
// command's arguments and the scan code after {000} not; g:tolvenka_conceal
// 0 turns it off.
TEST(VimMacro, CodePageCharactersConcealed)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    // é, then {Alt-f7}{f3} with two arguments, {f8}, ╔, the unnamed scan code
    // 200, and {f3} outside a command, then é
    std::string k = head() + "{130}{Alt-f7}{f3}{130}{131}{f8}{201}{000}{200}{f3}{130}";
    spit(d / "c.asc", std::string(61, ' ') + "{AUTOCR}\r\n" + k.substr(69) + "\r\n");
    const std::string probe =
        "set encoding=utf-8\nfiletype plugin on\nsyntax on\ne\nlet out = [&conceallevel]\n"
        "for c in [39, 44, 52, 56, 61, 66, 70, 80, 89]\n"
        "  call add(out, join(map(synconcealed(2, c)[:1], 'v:val'), ''))\nendfor\n";
    auto a = vim(d, "c.asc", probe, "out");
    EXPECT_EQ(a, (std::vector<std::string>{"2", "1é", "0", "0", "0", "0", "0", "1╔", "0", "1é"}));
    spit(d / "off.vim", "let g:tolvenka_conceal = 0\n");
    a = vim(d, "c.asc", "source off.vim\n" + probe, "out");
    EXPECT_EQ(a, (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}));
    // with -qkey {f7} opens a command, and {Alt-f7} is a key
    spit(d / "qkey.vim", "let g:tolvenka_qkey = 1\n");
    a = vim(d, "c.asc", "source qkey.vim\n" + probe, "out");
    EXPECT_EQ(a, (std::vector<std::string>{"2", "1é", "0", "0", "1é", "1â", "0", "1╔", "0", "1é"}));
}

// At a terminal: the character on other lines, the token on the cursor's.
TEST(VimMacro, ConcealAtATerminal)
{
    if (!havevim() || !kit::term::present())
        GTEST_SKIP() << "no vim or tmux";
    scratch d;
    spit(d / "c.mac", mac(d, head() + "caf{130}{CR}{201}{205}{187}"));
    kit::term t;
    ASSERT_TRUE(t.start("vim -N -u NORC -i NONE -n --cmd " + kit::shq("set rtp^=" TOLVENKA_BINARY_DIR "/vim") +
                            " --cmd " + kit::shq("let g:tolvenka_cat = '" + kit::bin("tolvenka-cat") + "'") +
                            " --cmd " + kit::shq("let g:tolvenka_check = '" + kit::bin("tolvenka-check") + "'") +
                            " --cmd 'filetype plugin on' --cmd 'syntax on' c.mac",
                        d.path));
    ASSERT_TRUE(t.showing("{AUTOCR}")) << t.screen();
    t.keys("gg");
    EXPECT_TRUE(t.showing("café{CR}")) << t.screen();
    EXPECT_TRUE(t.showing("╔═╗")) << t.screen();
    t.keys("jj");  // the key lines: a line after the Enter
    EXPECT_TRUE(t.showing("caf{130}{CR}")) << t.screen();
    EXPECT_TRUE(t.showing("\n╔═╗")) << t.screen();
    t.keys("':qa!' Enter");
}

// :help tolvenka from the files as built; their tags are Vim's own.
TEST(VimMacro, HelpAndItsTags)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    spit(d / "x.txt", "x\n");
    auto a = vim(d, "x.txt", "help tolvenka-conceal", "[expand('%:t'), getline('.')]");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0], "tolvenka.txt");
    EXPECT_NE(a[1].find("*tolvenka-conceal*"), std::string::npos) << a[1];
    std::filesystem::create_directory(d / "doc");
    spit(d / "doc/tolvenka.txt", slurp(TOLVENKA_BINARY_DIR "/vim/doc/tolvenka.txt"));
    vim(d, "x.txt", "helptags doc", "[]");
    EXPECT_EQ(slurp(d / "doc/tags"), slurp(TOLVENKA_BINARY_DIR "/vim/doc/tags"));
}

// :w checks the header against the file it replaces: a byte typed into it
// is a warning in the quickfix list, and the write goes on.
TEST(VimMacro, WriteTellsHeaderBytesAgainstTheFile)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    spit(d / "k.mac", mac(d, head() + "Hello"));
    auto a = vim(d, "k.mac", "2s/^ /Q/\nwrite", "map(getqflist(), 'v:val.lnum . \":\" . v:val.col . v:val.type . \" \" . v:val.text')");
    EXPECT_EQ(a, std::vector<std::string>{"2:1W header byte 62 is 81 ('Q') where the macro file has 32 (a blank)"});
    EXPECT_EQ(slurp(d / "k.mac"), mac(d, std::string(61, ' ') + "{AUTOCR}\r\nQ" + std::string(37, ' ') + "Hello\r\n"));
}

// Habits of a common vimrc at a UTF-8 terminal (textwidth 72, a trim of trailing blanks on save, which
// the write of a macro file does not run, and by hand):
// a long line typed stays one run of keys, é typed on a key line is the key {130}, J joins as the
// reader does, and the trim that would shift the header is refused, the file as it was.
TEST(VimMacro, CommonHabitsAtATerminal)
{
    if (!havevim() || !kit::term::present())
        GTEST_SKIP() << "no vim or tmux";
    scratch d;
    const std::string old = mac(d, head() + "x{CR}");
    spit(d / "k.mac", old);
    spit(d / "vimrc", "set nocompatible tw=72\nfiletype plugin on\nsyntax on\n"
                      "autocmd BufWritePre * %s/\\s\\+$//e\n"
                      "let g:tolvenka_cat = '" + kit::bin("tolvenka-cat") + "'\n"
                      "let g:tolvenka_check = '" + kit::bin("tolvenka-check") + "'\n");
    kit::term t;
    ASSERT_TRUE(t.start("LANG=C.UTF-8 vim -u vimrc -i NONE -n --cmd " +
                            kit::shq("set rtp^=" TOLVENKA_BINARY_DIR "/vim") + " k.mac",
                        d.path));
    ASSERT_TRUE(t.showing("{AUTOCR}")) << t.screen();
    // line 3 "one \\" (a blank marked at the line's end) and line 4 "two{CR}": joined, the marker
    // goes and its blank stays, and no blank is added
    t.keys("\":call setline(3, ['one \\\\\\\\', 'two{CR}'])\" Enter 3G J");
    // a run longer than textwidth, with é in it, typed at the end of the line
    t.keys("A ' café and a line that goes on well past the seventy-two columns of the textwidth' Escape");
    t.keys("':w' Enter");
    ASSERT_TRUE(t.showing("written as a macro file")) << t.screen();
    EXPECT_EQ(slurp(d / "k.mac"), mac(d, head() + "one two{CR} caf{130} and a line that goes on well past the "
                                                "seventy-two columns of the textwidth"));
    // a trim of the blanks at the lines' ends (header line 2 holds 38) is refused: the keys would
    // move into the header
    const std::string now = slurp(d / "k.mac");
    t.keys("':%s/\\s\\+$//e' Enter ':w' Enter");
    ASSERT_TRUE(t.showing("not written")) << t.screen();
    EXPECT_EQ(slurp(d / "k.mac"), now);
    t.keys("':qa!' Enter");
}

// The buffer is the key layout git's diff shows (a line after each Enter, long runs broken at blanks
// and tokens only), so / finds every word typed in one run; :r of a macro file reads its text.
TEST(VimMacro, ShownByKeysAndReadByR)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    std::string run;
    for (int i = 0; run.size() < 300; i++)
        run += "Customer" + std::to_string(i) + " ";
    spit(d / "k.mac", mac(d, head() + "Dear{CR}" + run + "{f1}end{CR}"));
    spit(d / "r.mac", mac(d, head() + "inserted{CR}"));
    const std::string diff = kit::popenread(kit::shq(kit::bin("tolvenka-cat")) + " --diff " + kit::shq(d / "k.mac"));
    std::string words;
    for (int i = 0; i * 12 < 300; i++)
        words += "search('\\<Customer" + std::to_string(i) + "\\>', 'w') > 0 && ";
    auto a = vim(d, "k.mac", "", "[string(" + words + "1)] + getline(1, '$')");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0], "1");
    std::string shown;
    for (size_t i = 1; i < a.size(); i++)
        shown += a[i] + "\n";
    EXPECT_EQ(shown, diff);
    // :r after line 3: the text form's lines, the file's bytes not raw
    a = vim(d, "k.mac", "3read r.mac", "getline(4, 6) + [&modified]");
    EXPECT_EQ(a, (std::vector<std::string>{std::string(61, ' ') + "{AUTOCR}", std::string(38, ' '), "inserted{CR}", "1"}));
}

// vim -d of two versions a two-key edit apart marks at most two lines, not every line after the edit.
TEST(VimMacro, DiffOfATwoKeyEditMarksTwoLines)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    std::string run;
    for (int i = 0; run.size() < 600; i++)
        run += "word" + std::to_string(i) + (i % 7 ? " " : "{f1}");
    std::string edited = run;
    edited.insert(edited.find("word5") + 2, "XY");  // two keys typed
    spit(d / "a.mac", mac(d, head() + "Dear{CR}" + run + "{CR}end"));
    spit(d / "b.mac", mac(d, head() + "Dear{CR}" + edited + "{CR}end"));
    spit(d / "diff.vim", "diffthis\nwincmd w\ndiffthis\ndiffupdate\n"
                         "let g:marked = len(filter(range(1, line('$')), 'diff_hlID(v:val, 1) != 0'))\n");
    auto a = vim(d, "a.mac", "vsplit b.mac\nsource diff.vim", "[g:marked, line('$')]");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_GE(std::stoi(a[0]), 1);
    EXPECT_LE(std::stoi(a[0]), 2);
    EXPECT_GT(std::stoi(a[1]), 8);
}

}  // namespace

// A :w over a macro file another program replaced since it was read is
// refused in Vim's own words, even where Vim's own check of the time saw
// nothing (the change came after it); :w! writes over it; the plugin's own
// write is no change on disk to the next :w.
TEST(VimMacro, WriteRefusedWhereTheFileChangedOnDisk)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    spit(d / "c.mac", mac(d, head() + "mine"));
    std::string theirs = mac(d, head() + "theirs");
    spit(d / "theirs.mac", theirs);
    // the other program's replace runs inside the plugin's check, after Vim's own look at the file
    spit(d / "check.sh", "#!/bin/sh\n[ -e armed ] && rm armed && mv theirs.mac c.mac\nexec " + kit::shq(kit::bin("tolvenka-check")) +
                             " \"$@\"\n");
    ::chmod((d / "check.sh").c_str(), 0755);
    std::string check = "let g:tolvenka_check = '" + (d / "check.sh") + "'";
    std::string arm = "\ncall writefile([], 'armed')";
    auto a = vim(d, "c.mac", check + "\ns/mine/edit/" + arm + "\nwrite", "[&modified]");
    EXPECT_EQ(a, std::vector<std::string>{"1"});
    EXPECT_EQ(slurp(d / "c.mac"), theirs);
    std::string msgs = slurp(d / "messages");
    EXPECT_NE(msgs.find("WARNING: The file has been changed since reading it!!!"), std::string::npos) << msgs;

    spit(d / "theirs.mac", theirs);
    a = vim(d, "c.mac", check + "\ns/theirs/edit/" + arm + "\nwrite!", "[&modified]");
    EXPECT_EQ(a, std::vector<std::string>{"0"});
    EXPECT_EQ(slurp(d / "c.mac"), mac(d, head() + "edit"));

    // two writes of one session: the second sees the first's file as read
    a = vim(d, "c.mac", "s/edit/one/\nwrite\ns/one/two/\nwrite", "[&modified]");
    EXPECT_EQ(a, std::vector<std::string>{"0"});
    EXPECT_EQ(slurp(d / "c.mac"), mac(d, head() + "two"));
    EXPECT_EQ(slurp(d / "messages").find("WARNING"), std::string::npos) << slurp(d / "messages");
}

// the longest names the file system takes are read and written
TEST(VimMacro, LongestNamesWrite)
{
    if (!havevim())
        GTEST_SKIP() << "no vim";
    scratch d;
    std::string nm = std::string(251, 'l') + ".mac";
    spit(d / nm, mac(d, head() + "long"));
    auto a = vim(d, nm, "s/long/longer/\nwrite", "[&modified]");
    EXPECT_EQ(a, std::vector<std::string>{"0"});
    EXPECT_EQ(slurp(d / nm), mac(d, head() + "longer"));
}

// The program as users run it: output lines, exit statuses, and its unknown
// names against the notices of a real run of tolvenka A.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "runbin.h"

namespace {

using kit::scratch;
using kit::spit;

// The most address space a bounded run may map: none under the address
// sanitizer, whose shadow memory alone is terabytes of it.
#if defined(__SANITIZE_ADDRESS__)
constexpr rlim_t fewmib = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr rlim_t fewmib = 0;
#else
constexpr rlim_t fewmib = 16 << 20;
#endif
#else
constexpr rlim_t fewmib = 16 << 20;
#endif

kit::runres check(const std::string& dir, const std::vector<std::string>& args)
{
    return kit::run(dir, args, {.prog = "tolvenka-check"});
}

std::string head() { return std::string(61, ' ') + "{AUTOCR}\r\n" + std::string(38, ' '); }

// Output that cannot be written is a failure, whatever was to be said:
// findings, the help or the version.
TEST(CheckProgram, UnwrittenOutputFails)
{
    scratch d;
    spit(d / "bad.asc", head() + "Hi{F1}");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"bad.asc"}, {"--help"}, {"--version"}}) {
        auto r = kit::run(d.path, args, {.out = kit::outto::full, .prog = "tolvenka-check"});
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err, "tolvenka-check: standard output: No space left on device\n") << args[0];
    }
}

TEST(CheckProgram, StatusesAndLines)
{
    scratch d;
    spit(d / "good.asc", head() + "Hello{CR}");
    spit(d / "bad.asc", head() + "Hi{F1}\r\n  {300}");
    spit(d / "odd.txt", "x");
    std::string mac(100, ' ');
    mac[61] = 1;
    spit(d / "GOOD.MAC", mac + "abc");
    spit(d / "lossy.mac", mac + "a\\\\bc");

    auto r = check(d.path, {"good.asc", "GOOD.MAC"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    r = check(d.path, {"good.asc", "bad.asc", "lossy.mac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "bad.asc:2:41: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\n"
              "bad.asc:3:3: warning: {300} is the value 300, written as the byte 44 (values wrap at 256)\n"
              "lossy.mac:1:102: warning: two raw backslashes at offset 101 are read back as a continuation "
              "marker: they and the two bytes after them are dropped\n");
    EXPECT_EQ(r.err, "");

    // unreadable and unknown kinds: 2, and the other files still checked
    r = check(d.path, {"missing.asc", "odd.txt", "bad.asc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("bad.asc:2:41: error"), std::string::npos);
    EXPECT_EQ(r.err, "tolvenka-check: missing.asc: No such file or directory\n"
                     "tolvenka-check: odd.txt: neither a text form nor a macro file; give --form=text or "
                     "--form=macro\n");
    r = check(d.path, {"."});
    EXPECT_EQ(r.status, 2);
    r = check(d.path, {"/"});
    EXPECT_EQ(r.status, 2);

    // a directory named like a text form
    std::filesystem::create_directory(d / "dir.asc");
    r = check(d.path, {"dir.asc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-check: dir.asc: Is a directory\n");

    // an empty text form: tolvenka A stops on it, so it is a finding
    spit(d / "empty.asc", "");
    EXPECT_EQ(kit::run(d.path, {"A", "empty"}).status, 255);
    r = check(d.path, {"empty.asc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "empty.asc:1:1: error: the file is empty: tolvenka A stops with 'Error reading'\n");

    // a read that fails
    r = check(d.path, {"--form=macro", "/proc/self/mem"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-check: /proc/self/mem: Input/output error\n");

    // -- ends the options; a lone - is standard input, a file of that name ./-
    spit(d / "-x.asc", head());
    r = check(d.path, {"--", "-x.asc"});
    EXPECT_EQ(r.status, 0) << r.err;
    spit(d / "-", head());
    r = check(d.path, {"--form=text", "./-"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CheckProgram, UsageHelpVersion)
{
    scratch d;
    auto r = check(d.path, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tolvenka-check: no file given\nTry 'tolvenka-check --help'.\n");
    r = check(d.path, {"--frobnicate", "x.asc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-check: unknown option '--frobnicate'\nTry 'tolvenka-check --help'.\n");
    r = check(d.path, {"--form=asc", "x.asc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-check: --form takes text or macro, not 'asc'\nTry 'tolvenka-check --help'.\n");
    r = check(d.path, {"--color=", "x.asc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-check: --color takes always, never or auto, not ''\nTry 'tolvenka-check --help'.\n");
    r = check(d.path, {"--color=sometimes", "x.asc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-check: --color takes always, never or auto, not 'sometimes'\nTry 'tolvenka-check "
                     "--help'.\n");
    r = check(d.path, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: tolvenka-check [-qkey] [--form=FORM] [--color=WHEN] [--was=FILE.mac] [--name=NAME] "
                          "[--werror] FILE...\n", 0), 0u);
    EXPECT_NE(r.out.find("Exit status: 0 no error found (warnings alone, unless --werror), 1 errors,\n2 usage error"),
              std::string::npos);
    r = check(d.path, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("tolvenka-check ", 0), 0u);
}

// A word naming a file is that file; only a word that names none is taken
// as tolvenka takes it, its text form and macro file in any case.
TEST(CheckProgram, NamesAsGivenThenAsTolvenkaTakesThem)
{
    scratch d;
    std::string mac(100, ' ');
    mac[61] = 1;
    const std::string lossy = mac + "a\\\\b";
    spit(d / "demo.asc", head() + "{F1}");
    spit(d / "demo.mac", lossy);
    std::filesystem::create_directory(d / "sub");
    spit(d / "sub/Deep.ASC", head() + "{esc}");
    spit(d / "a long name.txt", head() + "{F1}");
    spit(d / "MYMACRO", lossy);
    spit(d / "rep", head() + "fine");
    spit(d / "rep.asc", head() + "{F1}");
    spit(d / "only.asc", head() + "fine");
    spit(d / "noform.bin", "hello");
    const std::string f1 = ":2:39: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\n";
    const std::string bs = ":1:102: warning: two raw backslashes at offset 101 are read back as a continuation "
                           "marker: they and the two bytes after them are dropped\n";
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::vector<row> rows = {
        {{"demo"}, 1, "demo.asc" + f1 + "demo.mac" + bs, ""},
        {{"DEMO.ASC"}, 1, "demo.asc" + f1, ""},
        {{"Demo.Mac"}, 0, "demo.mac" + bs, ""},  // a warning alone
        {{"demo.x"}, 1, "demo.asc" + f1 + "demo.mac" + bs, ""},  // tolvenka ignores the extension
        {{"--form=macro", "demo"}, 0, "demo.mac" + bs, ""},
        {{"SUB/deep"}, 1, "sub/Deep.ASC:2:39: error: unknown key name {esc}; did you mean {Esc}? (it is kept as text)\n", ""},
        {{"a long name.txt"}, 1, "a long name.txt" + f1, ""},  // by its content
        {{"MYMACRO"}, 0, "MYMACRO" + bs, ""},
        {{"rep"}, 0, "", ""},  // the file itself, not rep.asc
        {{"only"}, 0, "", ""},
        {{"nothing"}, 2, "", "tolvenka-check: nothing: No such file or directory\n"},
        {{"+only"}, 2, "", "tolvenka-check: +only: No such file or directory\n"},
        {{std::string(36, 'n')}, 2, "", "tolvenka-check: " + std::string(36, 'n') + ": File name too long\n"},
        {{"noform.bin"}, 2, "",
         "tolvenka-check: noform.bin: neither a text form nor a macro file; give --form=text or --form=macro\n"},
        {{"--form=text", "noform.bin"}, 1,
         "noform.bin:1:1: error: no mode token gives header byte 61 (the carriage-return mode): the header line that "
         "holds it is missing or shorter than it must be (tolvenka M writes 61 characters and {AUTOCR} or {MANUALCR} "
         "as line 1)\n", ""},
    };
    for (const row& w : rows) {
        auto r = check(d.path, w.args);
        EXPECT_EQ(r.status, w.status) << w.args.back();
        EXPECT_EQ(r.out, w.out) << w.args.back();
        EXPECT_EQ(r.err, w.err) << w.args.back();
    }
    // from another folder, a path that tolvenka would take
    auto r = check(d / "sub", {"../DEMO"});
    EXPECT_EQ(r.out, "../demo.asc" + f1 + "../demo.mac" + bs) << r.err;
}

// Each file is closed once read: more files than the program may hold
// open at once are all checked.
TEST(CheckProgram, ManyFilesEachClosed)
{
    scratch d;
    for (int i = 0; i < 40; i++)
        spit(d / ("f" + std::to_string(i) + ".asc"), head() + "Hi");
    std::string out = kit::popenread("cd " + kit::shq(d.path) + " && ulimit -n 20 && " +
                                     kit::shq(kit::bin("tolvenka-check")) + " f*.asc 2>&1; echo status=$?");
    EXPECT_EQ(out, "status=0\n");
}

// At most 65,536 bytes of any input are read: one that reaches it gets its
// size as its only finding, whatever it is, in little memory.
TEST(CheckProgram, InputsOfAnySizeReadBounded)
{
    scratch d;
    spit(d / "big.asc", head() + std::string(65536 - head().size(), '{'));
    spit(d / "fits.asc", head() + std::string(65535 - head().size(), 'x'));
    std::filesystem::create_symlink("/dev/zero", d / "zero.asc");
    spit(d / "sparse.mac", "");
    ASSERT_EQ(truncate((d / "sparse.mac").c_str(), off_t(4) << 30), 0);
    const kit::runopts small{.prog = "tolvenka-check", .mem = fewmib};
    struct row {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string refuse = "; tolvenka reads no file of 65,536 bytes or more\n";
    for (const row& w : std::vector<row>{
             {{"big.asc"}, "big.asc:1:1: error: the file has 65536 bytes" + refuse},
             {{"sparse.mac"}, "sparse.mac:1:1: error: the file has 4294967296 bytes" + refuse},
             {{"zero.asc"}, "zero.asc:1:1: error: the input has 65536 bytes or more (no more was read)" + refuse},
             {{"--form=macro", "/dev/zero"}, "/dev/zero:1:1: error: the input has 65536 bytes or more (no more was read)" + refuse},
         }) {
        auto r = kit::run(d.path, w.args, small);
        EXPECT_EQ(r.status, 1) << w.args.back() << r.err;
        EXPECT_EQ(r.out, w.out);
    }
    auto r = kit::run(d.path, {"fits.asc"}, small);
    EXPECT_EQ(r.out.find("65,536"), std::string::npos) << r.out;
    // 64 KiB of mistakes: a thousand findings, the rest counted
    for (const std::string& mistake : {std::string("{F1}"), std::string("\tx"), std::string("{x}")}) {
        std::string t;
        while (t.size() + mistake.size() <= 65535)
            t += mistake;
        spit(d / "many.asc", t);
        r = kit::run(d.path, {"many.asc"}, small);
        EXPECT_EQ(r.status, 1) << mistake;
        EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 1010) << mistake;
        EXPECT_NE(r.out.find(" more findings not shown: a file shows 1000 at most"), std::string::npos) << mistake;
    }

    // a pipe, more than fills the limit, and one that ends before it
    ASSERT_EQ(mkfifo((d / "pipe.asc").c_str(), 0600), 0);
    for (const char* feed : {"head -c 1000000 /dev/zero", "printf '%61s{AUTOCR}\\r\\n%38s{F1}' '' ''"}) {
        std::string cmd = "(" + std::string(feed) + ") > " + kit::shq(d / "pipe.asc") + " 2>/dev/null &";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        r = kit::run(d.path, {"pipe.asc"}, small);
        // every writer gone before the next feed: one still waiting for a
        // reader (the run failed) or still writing is read to its end
        int fd = open((d / "pipe.asc").c_str(), O_RDONLY | O_NONBLOCK);
        fcntl(fd, F_SETFL, 0);
        for (char buf[4096]; read(fd, buf, sizeof buf) > 0;) {
        }
        close(fd);
        EXPECT_EQ(r.status, 1);
        if (feed[0] == 'h')
            EXPECT_EQ(r.out, "pipe.asc:1:1: error: the input has 65536 bytes or more (no more was read)" + refuse);
        else
            EXPECT_EQ(r.out, "pipe.asc:2:39: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\n");
    }
}

// At a terminal a finding shows its line and a caret under its token, in
// colour unless NO_COLOR or --color=never; elsewhere one line a finding.
TEST(CheckProgram, CaretsAndColourAtATerminal)
{
    scratch d;
    spit(d / "bad.asc", head() + "Hi\x01{F1}\tx{300}");
    const std::string line = "bad.asc:2:42: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)";
    const std::string text = "   2 | " + std::string(38, ' ') + "Hi^A{F1}  x{300}\r\n";
    const std::string under = "     | " + std::string(42, ' ');
    const std::string tab = "bad.asc:2:46: warning: a tab here is 3 blanks; write {TAB} for the key";
    const std::string warn = "bad.asc:2:48: warning: {300} is the value 300, written as the byte 44 (values wrap at 256)";
    auto tty = [&](std::vector<std::string> env, std::vector<std::string> args) {
        env.push_back("TERM=xterm");
        args.push_back("bad.asc");
        return kit::run(d.path, args, {.env = env, .out = kit::outto::terminal, .prog = "tolvenka-check"}).out;
    };
    // the raw ^A is one byte shown in two columns, its caret under both
    const std::string raw = "bad.asc:2:41: warning: a raw control byte 1 is typed as the key {Ctrl-A}, unseen in the "
                            "text: write {Ctrl-A}\r\n" + text + "     | " + std::string(40, ' ') + "^~\r\n";
    EXPECT_EQ(tty({"NO_COLOR=1"}, {}), raw + line + "\r\n" + text + under + "^~~~\r\n" + tab + "\r\n" + text + under +
                                           std::string(4, ' ') + "^~\r\n" + warn + "\r\n" + text + under +
                                           std::string(7, ' ') + "^~~~~\r\n1 error and 3 warnings\r\n");
    EXPECT_EQ(tty({"NO_COLOR="}, {"--color=never"}), tty({"NO_COLOR=1"}, {}));
    const std::string coloured = tty({"NO_COLOR="}, {});
    EXPECT_NE(coloured.find("\033[1mbad.asc:2:42:\033[0m \033[1;31merror:\033[0m unknown key name {F1}"), std::string::npos)
        << coloured;
    EXPECT_NE(coloured.find(under + "\033[1;32m^~~~\033[0m\r\n"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\033[1;35mwarning:\033[0m"), std::string::npos);
    EXPECT_EQ(tty({"NO_COLOR="}, {"--color=never"}).find('\033'), std::string::npos);

    // to a file: the lines as ever, in colour only when asked
    auto r = check(d.path, {"bad.asc"});
    EXPECT_EQ(r.out, raw.substr(0, raw.find("\r\n")) + "\n" + line + "\n" + tab + "\n" + warn + "\n");
    r = kit::run(d.path, {"--color=always", "bad.asc"}, {.env = {"NO_COLOR=1"}, .prog = "tolvenka-check"});
    EXPECT_NE(r.out.find("\n\033[1mbad.asc:2:42:\033[0m \033[1;31merror:\033[0m unknown"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("   2 | "), std::string::npos);
}

// Control bytes in a file name do not break the line a finding is on.
TEST(CheckProgram, NamesKeptOnOneLine)
{
    scratch d;
    spit(d / "a\nb.asc", head() + "{F1}");
    auto r = check(d.path, {"a\nb.asc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("a^Jb.asc:2:39: error", 0), 0u) << r.out;
}

// At a terminal an 8-bit control in a file name is shown too (9Dh opens an
// 8-bit terminal's OSC); into a file the name stays as it is.
TEST(CheckProgram, EightBitControlsInNamesAtATerminal)
{
    scratch d;
    const std::string name = "t\x9d" "0;x\x9c.asc";
    spit(d / name, head() + "{F1}");
    auto r = kit::run(d.path, {name}, {.env = {"LC_ALL=C", "NO_COLOR=1"}, .out = kit::outto::terminal, .limit = 10,
                                       .prog = "tolvenka-check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("t\\x9D0;x\\x9C.asc:2:39: error", 0), 0u) << r.out;
    r = kit::run(d.path, {"t\xc2\x9dx.mac"}, {.env = {"LC_ALL=C.UTF-8"}, .out = kit::outto::terminal,
                                            .limit = 10, .prog = "tolvenka-check"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("tolvenka-check: t\\u009Dx.mac: ", 0), 0u) << r.out;
    r = check(d.path, {name});
    EXPECT_EQ(r.out.rfind(name + ":2:39: error", 0), 0u) << r.out;
}

// -qkey changes which extended key opens a host command, and so which bytes
// are arguments (written as numbers, so "{" there is no loss).
TEST(CheckProgram, Qkey)
{
    scratch d;
    std::string mac(100, ' ');
    mac[61] = 1;
    mac += std::string("\0A\0=", 4) + "{{";  // f7, f3, then two argument bytes
    spit(d / "q.mac", mac);
    EXPECT_EQ(check(d.path, {"-qkey", "q.mac"}).out, "");
    EXPECT_NE(check(d.path, {"q.mac"}).out, "");
}

// A real run of tolvenka A on random edited texts: the checker's unknown
// names are its notices, one for one and in order.
TEST(CheckProgram, UnknownNamesAsTolvenkaAnnouncesThem)
{
    std::mt19937 rng(1);
    const std::vector<std::string> bits = {"{CR}", "{cr}", "{F1}", "{Esc}", "{esc}", "{300}", "{}", "{256}",
                                           "{Ctrl-a}", "{", "}", "\\\\", "\t", "\r\n", "\n", " ", "ab"};
    scratch d;
    for (int round = 0; round < 40; round++) {
        std::string t = head();
        for (int i = int(rng() % 30); i > 0; i--)
            t += bits[rng() % bits.size()];
        spit(d / "r.asc", t);
        auto a = kit::run(d.path, {"A", "r"});
        ASSERT_EQ(a.status, 0) << a.err;
        std::vector<std::string> said;
        const std::string lead = "Key value not found for ";
        for (size_t p = 0; (p = a.out.find(lead, p)) != std::string::npos;) {
            size_t q = p + lead.size();
            size_t next = a.out.find(lead, q);
            size_t stop = next == std::string::npos ? a.out.size() : next;
            said.push_back(a.out.substr(q, stop - q - 1));
            p = stop;
        }
        auto c = check(d.path, {"r.asc"});
        std::vector<std::string> got;
        std::istringstream in(c.out);
        for (std::string line; std::getline(in, line);)
            if (auto k = line.find("unknown key name {"); k != std::string::npos && (k = line.find(": ")) != std::string::npos)
                got.push_back(line.substr(0, k));
        ASSERT_EQ(got.size(), said.size()) << "round " << round << "\n" << c.out << "\n" << a.out;
        std::vector<size_t> ls{0};
        for (size_t i = 0; i < t.size(); i++)
            if (t[i] == '\n')
                ls.push_back(i + 1);
        for (size_t i = 0; i < got.size(); i++) {
            unsigned line = 0, col = 0;
            ASSERT_EQ(std::sscanf(got[i].c_str(), "r.asc:%u:%u", &line, &col), 2) << got[i];
            size_t off = ls[line - 1] + col - 1;
            ASSERT_LT(off, t.size());
            EXPECT_EQ(t[off], '{');
            // the name as written, where no tab in it was expanded
            std::string written = t.substr(off + 1, t.find('}', off) - off - 1);
            if (written.find('\t') == std::string::npos) {
                EXPECT_EQ(written, said[i]) << "round " << round << " " << got[i];
            }
        }
    }
}

// Statuses as a compiler gives them: warnings alone 0, errors 1 (and
// --werror makes warnings count so); standard input as "-" or --name; the
// header bytes against --was; git's conflict markers.
TEST(CheckProgram, StatusesStandardInputAndTheOriginal)
{
    scratch d;
    std::string mac(100, ' ');
    mac[61] = 1;
    spit(d / "orig.mac", mac + "keys");
    spit(d / "warn.asc", head() + "{braces}");                 // near no name: a warning
    spit(d / "err.asc", head() + "{F1}");                      // near {f1}: an error
    spit(d / "grew.asc", head().insert(71, "Q") + "keys");     // a header byte typed on line 2
    spit(d / "merge.asc", head() + "\r\n<<<<<<< ours\r\na\r\n=======\r\nb\r\n>>>>>>> theirs\r\n");
    // line 2's blanks trimmed on save: the keys would move into the header, at any length
    spit(d / "trim.asc", std::string(61, ' ') + "{AUTOCR}\r\n\r\nkeys and more keys, past the header's own length\r\n");
    spit(d / "empty.asc", "\\\\\r\n");                        // a 0-byte macro
    spit(d / "eq.asc", head() + "\r\n======= section two\r\n");  // keys, not a marker
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<row> rows = {
        {{"warn.asc"}, 0, "warn.asc:2:39: warning: unknown key name {braces} (it is kept as text)\n"},
        {{"--werror", "warn.asc"}, 1, "warn.asc:2:39: error: unknown key name {braces} (it is kept as text)\n"},
        {{"warn.asc", "err.asc"}, 1,
         "warn.asc:2:39: warning: unknown key name {braces} (it is kept as text)\n"
         "err.asc:2:39: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\n"},
        {{"grew.asc"}, 0, ""},  // the text alone cannot tell
        {{"--was=orig.mac", "grew.asc"}, 0,
         "grew.asc:2:1: warning: header byte 62 is 81 ('Q') where the macro file has 32 (a blank)\n"},
        {{"--was=warn.asc", "grew.asc"}, 2, ""},
        {{"--was", "orig.mac", "grew.asc"}, 0,
         "grew.asc:2:1: warning: header byte 62 is 81 ('Q') where the macro file has 32 (a blank)\n"},
        {{"--was", "orig.mac", "trim.asc"}, 1,
         "trim.asc:2:1: warning: a line break in the header zone is dropped when read: tolvenka M writes line 1 as "
         "61 header characters and the mode token, and the header's other 38 bytes at the start of line 2\n"
         "trim.asc:2:1: error: the header would shift: its last byte (99) is read from line 3, column 38, where the "
         "macro file's text has it at line 2, column 38, so the keys after it move; keep the header's lines as they "
         "were (blanks too)\n"},
        {{"grew.asc", "--was"}, 2, ""},
        {{"empty.asc", "eq.asc"}, 0, ""},
        {{"merge.asc"}, 1,
         "merge.asc:3:1: error: a line of git's conflict markers: the merge is not finished here, and tolvenka A "
         "would read the line as keys\n"
         "merge.asc:5:1: error: a line of git's conflict markers: the merge is not finished here, and tolvenka A "
         "would read the line as keys\n"
         "merge.asc:7:1: error: a line of git's conflict markers: the merge is not finished here, and tolvenka A "
         "would read the line as keys\n"},
    };
    for (const row& w : rows) {
        auto r = check(d.path, w.args);
        EXPECT_EQ(r.status, w.status) << w.args.back() << r.err;
        EXPECT_EQ(r.out, w.out) << w.args.back();
    }
    auto r = check(d.path, {"--was=warn.asc", "grew.asc"});
    EXPECT_EQ(r.err, "tolvenka-check: warn.asc: not a macro file (--was)\n");
    r = check(d.path, {"--was", "gone.mac", "grew.asc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-check: gone.mac: No such file or directory\n");
    r = check(d.path, {"grew.asc", "--was"});
    EXPECT_EQ(r.err, "tolvenka-check: option requires an argument '--was'\nTry 'tolvenka-check --help'.\n");
    // standard input, with LF line ends as a filter leaves them
    const std::string cmd = "cd " + kit::shq(d.path) + " && tr -d '\\r' <err.asc | " +
                            kit::shq(kit::bin("tolvenka-check"));
    EXPECT_EQ(kit::popenread(cmd + " -; echo status $?"),
              "-:2:39: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\nstatus 1\n");
    EXPECT_EQ(kit::popenread(cmd + " --name=buffer.asc -"),
              "buffer.asc:2:39: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\n");
    EXPECT_EQ(kit::popenread(cmd + " --name=buffer.asc --was=orig.mac - <grew.asc"),
              "buffer.asc:2:1: warning: header byte 62 is 81 ('Q') where the macro file has 32 (a blank)\n");
}

// At a terminal the last line counts them, as clang's does.
TEST(CheckProgram, CountAtATerminal)
{
    scratch d;
    spit(d / "warn.asc", head() + "{braces}");
    spit(d / "err.asc", head() + "{F1}{F2}");
    spit(d / "clean.asc", head());
    auto tty = [&](std::vector<std::string> args) {
        std::string out = kit::run(d.path, args, {.env = {"TERM=dumb0", "NO_COLOR=1"}, .out = kit::outto::terminal,
                                                  .prog = "tolvenka-check"})
                              .out;
        const size_t last = out.rfind('\n', out.size() - 3);
        return out.empty() ? out : out.substr(last == std::string::npos ? 0 : last + 1);
    };
    EXPECT_EQ(tty({"warn.asc"}), "1 warning\r\n");
    EXPECT_EQ(tty({"err.asc"}), "2 errors\r\n");
    EXPECT_EQ(tty({"err.asc", "warn.asc"}), "2 errors and 1 warning\r\n");
    EXPECT_EQ(tty({"clean.asc"}), "");
}

// TERM=dumb at a terminal: the plain lines a file gets, with no colour, no caret lines and no count;
// another terminal gets all three.
TEST(CheckProgram, DumbTerminalGetsPlainLines)
{
    scratch d;
    spit(d / "err.asc", head() + "{F1}");
    auto tty = [&](const char* term) {
        return kit::run(d.path, {"err.asc"}, {.env = {term, "NO_COLOR="}, .out = kit::outto::terminal,
                                              .limit = 10, .prog = "tolvenka-check"});
    };
    auto r = tty("TERM=dumb");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "err.asc:2:39: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\r\n");
    r = tty("TERM=xterm");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\033[1;31merror:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("^~~~"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 error\r\n"), std::string::npos) << r.out;
}

// What a terminal shows under a finding: the line without its CR, a line
// that fits shown whole, and no line at all for a macro file's bytes.
TEST(CheckProgram, CaretViewAtATerminal)
{
    scratch d;
    std::string mac(100, ' ');
    mac[61] = 1;
    const std::string pad(38, ' '), fits = pad + std::string(47, 'x') + "{F1}";
    struct row {
        std::string name, data, out;
    };
    const std::string f1 = ": error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\r\n";
    const std::vector<row> rows = {
        {"crlf.asc", head() + "{F1}\r\nab", "crlf.asc:2:39" + f1 + "   2 | " + pad + "{F1}\r\n     | " + pad + "^~~~\r\n"},
        {"wide.asc", head() + fits.substr(pad.size()), "wide.asc:2:86" + f1 + "   2 | " + fits + "\r\n     | " + std::string(85, ' ') + "^~~~\r\n"},
        {"full.asc", head() + std::string(58, 'x') + "{F1}",
         "full.asc:2:97" + f1 + "   2 | " + pad + std::string(58, 'x') + "{F1}\r\n     | " + std::string(96, ' ') + "^~~~\r\n"},
        // past 100 columns: 100 of them around the place, the cuts marked
        {"long.asc", head() + std::string(150, 'a') + "{F1}" + std::string(150, 'b'),
         "long.asc:2:189" + f1 + "   2 | ..." + std::string(50, 'a') + "{F1}" + std::string(46, 'b') + "...\r\n     | " +
             std::string(53, ' ') + "^~~~\r\n"},
        // a place of one column: a caret alone
        {"nomode.asc", std::string(70, 'x'),
         "nomode.asc:1:62: error: no mode token gives header byte 61 (the carriage-return mode): the header line "
         "that holds it is missing or shorter than it must be (tolvenka M writes 61 characters and {AUTOCR} or "
         "{MANUALCR} as line 1)\r\n   1 | " + std::string(70, 'x') + "\r\n     | " + std::string(61, ' ') + "^\r\n"},
        {"lossy.mac", mac + "a\\\\bc", "lossy.mac:1:102: warning: two raw backslashes at offset 101 are read back as a "
                                      "continuation marker: they and the two bytes after them are dropped\r\n"},
    };
    for (const row& w : rows) {
        spit(d / w.name, w.data);
        auto r = kit::run(d.path, {w.name}, {.env = {"NO_COLOR=1", "TERM=xterm"}, .out = kit::outto::terminal,
                                             .limit = 10, .prog = "tolvenka-check"});
        // one finding each; at a terminal a last line counts it
        bool error = w.out.find(": error: ") != std::string::npos;
        EXPECT_EQ(r.status, error ? 1 : 0) << w.name;
        EXPECT_EQ(r.out, w.out + (error ? "1 error\r\n" : "1 warning\r\n")) << w.name;
    }
}

// A name in a folder the user may not search is refused as the system
// refuses it, not taken for a name that names nothing.
TEST(CheckProgram, UnsearchableFolderIsPermissionDenied)
{
    scratch d;
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d / "shut").c_str(), 0755), 0);
    spit(d / "shut/x.asc", head());
    ASSERT_EQ(chmod((d / "shut").c_str(), 0), 0);
    for (const char* word : {"shut/x.asc", "shut/x"}) {
        auto r = kit::run(d.path, {word}, {.prog = "tolvenka-check", .user = 65534});
        EXPECT_EQ(r.status, 2) << word;
        EXPECT_EQ(r.err, "tolvenka-check: " + std::string(word) + ": Permission denied\n") << word;
    }
}

// A file with findings sets the status, whatever the files after it hold.
TEST(CheckProgram, LaterCleanFileKeepsTheStatus)
{
    scratch d;
    spit(d / "bad.asc", head() + "{F1}");
    spit(d / "good.asc", head() + "fine");
    std::string mac(100, ' ');
    mac[61] = 1;
    spit(d / "good.mac", mac + "abc");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"bad.asc", "good.asc"},
                                                 {"bad.asc", "good.asc", "good.mac"}}) {
        auto r = check(d.path, args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out, "bad.asc:2:39: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\n");
    }
}

// Each file that tolvenka's rules find is closed once checked, and found
// by a read alone, so that a read-only one is checked too.
TEST(CheckProgram, FilesFoundByTolvenkasRulesEachClosed)
{
    scratch d;
    for (int i = 0; i < 40; i++)
        spit(d / ("f" + std::to_string(i) + ".asc"), head() + "Hi");
    std::string words;
    for (int i = 0; i < 40; i++)
        words += " f" + std::to_string(i);
    std::string out = kit::popenread("cd " + kit::shq(d.path) + " && ulimit -n 20 && " +
                                     kit::shq(kit::bin("tolvenka-check")) + words + " 2>&1; echo status=$?");
    EXPECT_EQ(out, "status=0\n");
    spit(d / "ro.asc", head() + "{F1}");
    ASSERT_EQ(chmod((d / "ro.asc").c_str(), 0444), 0);
    auto r = check(d.path, {"ro"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "ro.asc:2:39: error: unknown key name {F1}; did you mean {f1}? (it is kept as text)\n");
}

// A pipe whose writer pauses after a byte less than a page: the reads
// after it come a page at a time, and the last one is cut at the limit.
TEST(CheckProgram, PipeReadInPartsStopsAtTheLimit)
{
    scratch d;
    ASSERT_EQ(mkfifo((d / "pipe.asc").c_str(), 0600), 0);
    std::string cmd = "(head -c 4095 /dev/zero; sleep 0.3; head -c 100000 /dev/zero) > " + kit::shq(d / "pipe.asc") +
                      " 2>/dev/null &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto r = kit::run(d.path, {"pipe.asc"}, {.prog = "tolvenka-check"});
    close(open((d / "pipe.asc").c_str(), O_RDONLY | O_NONBLOCK));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "pipe.asc:1:1: error: the input has 65536 bytes or more (no more was read); tolvenka reads no "
                     "file of 65,536 bytes or more\n");
}

// Memory that runs out is the program's own message and its failure status, at any point of a run,
// never the C++ run-time's abort.
TEST(CheckProgram, OutOfMemoryIsItsOwnFailure)
{
    if (fewmib == 0)
        GTEST_SKIP() << "the address sanitizer maps more than any limit";
    scratch d;
    std::mt19937 rng(7);
    const char* const bits[] = {"{Fx}", "{Bogus}", "{F1}", "a", "b", "{300}"};
    std::string keys;
    for (int i = 0; i < 8000; i++)
        keys += bits[rng() % 6];
    spit(d / "big.asc", head() + keys);
    // below the least that --version runs in, the kernel refuses the program itself (SIGSEGV at exec)
    rlim_t kib = 512;
    while (kib < 8192 && kit::run(d.path, {"--version"}, {.prog = "tolvenka-check", .mem = kib << 10}).status != 0)
        kib += 32;
    int oom = 0;
    for (const rlim_t least = kib; kib <= least + 2048; kib += 32) {
        auto r = kit::run(d.path, {"big.asc"}, {.prog = "tolvenka-check", .mem = kib << 10});
        if (r.status == 2) {
            EXPECT_EQ(r.err, "tolvenka-check: out of memory\n") << kib;
            oom++;
        } else {
            EXPECT_EQ(r.status, 1) << kib << " KiB: " << r.err;
        }
    }
    EXPECT_GT(oom, 0);
}

}  // namespace

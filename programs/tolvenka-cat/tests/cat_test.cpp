// tolvenka-cat as users run it, against real runs of tolvenka M and A.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "catkit.h"
#include "convert.h"
#include "macform.h"
#include "rt.h"
#include "runbin.h"
#include "tmuxterm.h"

namespace {

using kit::scratch;
using kit::slurp;
using kit::spit;

kit::runres cat(const std::string& dir, const std::vector<std::string>& args, const kit::runopts& o = {})
{
    kit::runopts p = o;
    p.prog = "tolvenka-cat";
    return kit::run(dir, args, p);
}

// A random macro file: a header with a mode byte of 0, 1 or anything, then
// a key stream of plain keys, controls, extended keys (host commands among
// them) and high bytes.  Now and then one too long to convert.
std::string randmac(std::mt19937& g)
{
    auto pick = [&](unsigned n) { return unsigned(g() % n); };
    std::string m;
    size_t hdr = pick(8) == 0 ? pick(100) : 100;
    for (size_t i = 0; i < hdr; i++)
        m += char(pick(4) ? ' ' + pick(95) : pick(256));
    if (hdr > 61)
        m[61] = char(pick(3) == 2 ? pick(256) : pick(2));
    size_t keys = pick(20) == 0 ? 4000 + pick(4000) : pick(600);
    static const uint8_t ext[] = {59, 61, 62, 65, 66, 72, 110, 132, 0, 200, 65, 110};
    while (keys--) {
        switch (pick(6)) {
        case 0: m += char(pick(32)); break;
        case 1: m += '\0'; m += char(ext[pick(sizeof ext)]); break;
        case 2: m += char(128 + pick(128)); break;
        default: m += char(' ' + pick(95)); break;
        }
    }
    return m;
}

// A text form as a user might have edited it: names known and unknown,
// numbers that wrap, tabs, line ends, continuation markers, a lone brace.
std::string edit(std::string t, std::mt19937& g)
{
    static const char* bits[] = {"{f1}", "{F1}", "{CR}", "{Alt-f7}", "{f8}", "{300}", "{0x1FF}", "{-1}",
                                 "{nokey}", "{}", "\t", "\t\t", "\r\n", "\n", "\\\\\n", "\\\\\r\n",
                                 "{", "}", "x", "{AUTOCR}", "{000}", "{0x}", "\x1b"};
    for (unsigned k = g() % 8; k--;) {
        size_t at = t.empty() ? 0 : g() % (t.size() + 1);
        if (g() % 4 == 0 && at < t.size())
            t.erase(at, 1 + g() % 20);
        else
            t.insert(at, bits[g() % std::size(bits)]);
    }
    return t;
}

// The converter's run: its output file, or nullopt when it stopped.
// q: with -qkey
std::optional<std::string> tolvenka(const std::string& dir, const std::string& mode, const std::string& out,
                                    bool q = false)
{
    std::filesystem::remove(dir + "/" + out);
    auto r = q ? kit::run(dir, {"-qkey", mode, "t"}) : kit::run(dir, {mode, "t"});
    if (r.status != 0)
        return std::nullopt;
    return slurp(dir + "/" + out);
}

void same(const std::string& dir, const std::string& mode, const std::string& in, const std::string& input,
          bool q = false)
{
    spit(dir + "/" + in, input);
    auto want = tolvenka(dir, mode, mode == "M" ? "t.asc" : "t.mac", q);
    std::vector<std::string> args{mode == "M" ? in : "-r"};
    if (mode != "M")
        args.push_back(in);
    if (q)
        args.insert(args.begin(), "-qkey");
    auto r = cat(dir, args);
    if (want) {
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out, *want) << mode;
    } else {
        ASSERT_EQ(r.status, 2);
        ASSERT_EQ(r.out, "");
        ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Byte for byte what tolvenka M and A write, on the fuzz corpus and on
// random macro files and edits of their text forms.
TEST(CatProgram, SameBytesAsTheConverter)
{
    scratch d;
    namespace fs = std::filesystem;
    for (const char* sub : {"mactoascii", "roundtrip"})
        for (const auto& e : fs::directory_iterator(std::string(TOLVENKA_SOURCE_DIR) + "/fuzz/corpus/" + sub))
            same(d.path, "M", "t.mac", slurp(e.path()));
    for (const auto& e : fs::directory_iterator(std::string(TOLVENKA_SOURCE_DIR) + "/fuzz/corpus/asciitomac"))
        same(d.path, "A", "t.asc", slurp(e.path()));
    std::mt19937 g(19);
    for (int i = 0; i < 60; i++) {
        bool q = i % 3 == 2;  // host commands opened by f7
        std::string mac = randmac(g);
        same(d.path, "M", "t.mac", mac, q);
        auto text = tolvenka(d.path, "M", "t.asc", q);
        same(d.path, "A", "t.asc", edit(text ? *text : mac, g), q);
    }
}

// What does not convert: one line, status 2, nothing on standard output.
// Each conversion starts as a run of tolvenka does, whatever an earlier
// one left: the trigger given, no host command open.
// A conversion gives back all it took of the run-time heap, so that a
// program converting again and again (an edit that goes round) holds no
// more of it each time.
TEST(Macform, ConversionsGiveTheHeapBack)
{
    const std::string t = std::string(61, ' ') + "{AUTOCR}\r\n" + std::string(38, ' ') + "ab\tc{F1}";
    const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(t.data()), t.size());
    std::vector<uint8_t> mac;
    std::string why;
    const unsigned before = tolvenka::heapcount();
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(tomac(text, mac, why, [](std::string_view) {})) << why;
    EXPECT_EQ(tolvenka::heapcount(), before);
}

// A descriptor read whole, of any size; one that cannot be read is no
// success.
TEST(Macform, DrainReadsAllOrSaysWhy)
{
    scratch d;
    spit(d / "f", std::string(100000, 'f'));
    std::vector<uint8_t> data;
    std::string why;
    int fd = ::open((d / "f").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(drain(fd, data, why)) << why;
    ::close(fd);
    EXPECT_EQ(data.size(), 100000u);
    fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(drain(fd, data, why));
    ::close(fd);
    EXPECT_EQ(why, "Is a directory");
}

TEST(Macform, EachTextFormFromTheStart)
{
    std::string m(100, 'h');
    m += std::string("\0\x6E\0\x3D\x05\x0A\0\x42", 8);  // Alt-f7 f3 5 10 f8
    m += std::string("\0\x41\0\x3D\x05\x0A\0\x42", 8);  // f7 f3 5 10 f8
    const std::span<const uint8_t> mac(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    const struct {
        uint16_t trig;
        const char* keys;
    } cases[] = {
        {trigalt, "{Alt-f7}{f3}{005}{010}{f8}{f7}{f3}{Ctrl-E}{LF}{f8}"},
        {trigplain, "{Alt-f7}{f3}{Ctrl-E}{LF}{f8}{f7}{f3}{005}{010}{f8}"},
        {trigalt, "{Alt-f7}{f3}{005}{010}{f8}{f7}{f3}{Ctrl-E}{LF}{f8}"},
    };
    for (const auto& c : cases) {
        // as a cut-short conversion would leave the state
        trigkey = uint16_t(c.trig == trigalt ? trigplain : trigalt);
        incommand = 1;
        numleft = 2;
        std::string text, why;
        ASSERT_TRUE(totext(mac, c.trig, text, why)) << why;
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        EXPECT_EQ(text.substr(100), c.keys) << c.trig;
    }
}

TEST(CatProgram, RefusalsAreOneLine)
{
    scratch d;
    std::filesystem::create_directory(d / "dir.mac");
    spit(d / "empty.mac", "");
    spit(d / "big.mac", std::string(65536, 'a'));
    spit(d / "most.mac", std::string(65535, 'a'));  // read, and too long a text
    spit(d / "long.mac", kit::macfile(0) + std::string(3000, '\x01'));
    spit(d / "long.asc", std::string(100, ' ') + std::string(10001, 'a'));
    spit(d / "tabs.asc", std::string(9000, '\t'));
    struct row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"none.mac"}, "tolvenka-cat: none.mac: No such file or directory\n"},
        {{"dir.mac"}, "tolvenka-cat: dir.mac: Is a directory\n"},
        {{"empty.mac"}, "tolvenka-cat: empty.mac: empty file\n"},
        {{"big.mac"}, "tolvenka-cat: big.mac: File too large (65,536 bytes or more)\n"},
        {{"most.mac"}, "tolvenka-cat: most.mac: its text form passes 10,000 bytes (mactoascii convert error 1)\n"},
        {{"long.mac"}, "tolvenka-cat: long.mac: its text form passes 10,000 bytes (mactoascii convert error 1)\n"},
        {{"-r", "long.asc"}, "tolvenka-cat: long.asc: its macro passes 10,000 bytes (asciitomac convert error 1)\n"},
        {{"-r", "tabs.asc"}, "tolvenka-cat: tabs.asc: File too large (its tabs expanded pass 65,535 bytes)\n"},
        {{"-r", "-"}, "tolvenka-cat: standard input: empty file\n"},
        {{"/proc/self/mem"}, "tolvenka-cat: /proc/self/mem: Input/output error\n"},  // a read that fails
    };
    for (const row& r : rows) {
        auto res = cat(d.path, r.args);
        EXPECT_EQ(res.status, 2) << r.args.back();
        EXPECT_EQ(res.out, "") << r.args.back();
        EXPECT_EQ(res.err, r.err);
    }
    const struct {
        const char* args;
        std::string err;  // before the pointer to the help
    } bad[] = {
        {"-x", "unknown option '-x'"},
        {"--diff -r", "--diff shows a macro file on standard output; not with '-r'"},
        {"a b", "extra operand 'b'"},
        {"-o", "option requires an argument '-o'"},
    };
    for (const auto& b : bad) {
        std::vector<std::string> args;
        std::istringstream s(b.args);
        for (std::string w; s >> w;)
            args.push_back(w);
        auto res = cat(d.path, args);
        EXPECT_EQ(res.status, 2) << b.args;
        EXPECT_EQ(res.err, "tolvenka-cat: " + b.err + "\nTry 'tolvenka-cat --help'.\n") << b.args;
    }
}

// An unknown name is told on standard error; the conversion goes on.
TEST(CatProgram, UnknownNamesAreNotices)
{
    scratch d;
    std::string head = std::string(61, ' ') + "{AUTOCR}" + std::string(38, ' ');
    spit(d / "u.asc", head + "a{nokey}b{Esc\x1b}");
    auto r = cat(d.path, {"-r", "u.asc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(61, ' ') + '\1' + std::string(38, ' ') + "a{nokey}b{Esc\x1b}");
    EXPECT_EQ(r.err, "tolvenka-cat: u.asc: Key value not found for nokey\n"
                     "tolvenka-cat: u.asc: Key value not found for Esc\x1b\n");
}

// For git: LF line ends, and what does not convert as one line, status 0.
TEST(CatProgram, DiffNeverFails)
{
    scratch d;
    std::string src = std::string(TOLVENKA_SOURCE_DIR) + "/examples/";
    spit(d / "demo.mac", slurp(src + "demo.mac"));
    spit(d / "big.mac", std::string(70000, 'a'));
    auto r = cat(d.path, {"--diff", "demo.mac"});
    EXPECT_EQ(r.status, 0);
    // lines end after each Enter, and LF alone; read back, the same keys
    EXPECT_NE(r.out.find("\nHello, world!{CR}\n{TAB}{braces} and a"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    spit(d / "back.asc", r.out);
    EXPECT_EQ(cat(d.path, {"-r", "-o", "back.mac", "back.asc"}).status, 0);
    EXPECT_EQ(slurp(d / "back.mac"), slurp(src + "demo.mac"));
    r = cat(d.path, {"--diff", "big.mac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "(tolvenka-cat: not shown: File too large (65,536 bytes or more))\n");
    EXPECT_EQ(r.err, "");
}

mode_t modeof(const std::string& p)
{
    struct stat s;
    return ::stat(p.c_str(), &s) == 0 ? s.st_mode & 07777 : 0;
}

// A replace is never more open than its input: in a setgid folder the output's group is the folder's,
// not the input's, and gets only what the input grants everyone; the owner's bits stay the old file's.
TEST(CatProgram, OutputNoMoreOpenThanItsInput)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "files of another group need root";
    scratch d;
    ASSERT_EQ(chown(d.path.c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(d.path.c_str(), 02775), 0);
    spit(d / "demo.asc", slurp(std::string(TOLVENKA_SOURCE_DIR) + "/examples/demo.asc"));
    struct {
        gid_t ingroup;
        mode_t in, old, want;
    } rows[] = {
        {0, 0640, 0660, 0600},      // another group: what the input grants everyone
        {65534, 0640, 0660, 0640},  // the input's own group: what it grants that group
        {65534, 0444, 0644, 0644},  // a read-only input: the owner may still write
        {65534, 0604, 0666, 0604},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(chown((d / "demo.asc").c_str(), 0, row.ingroup), 0);
        ASSERT_EQ(chmod((d / "demo.asc").c_str(), row.in), 0);
        spit(d / "out.mac", "old");
        ASSERT_EQ(chmod((d / "out.mac").c_str(), row.old), 0);
        auto r = cat(d.path, {"-r", "-o", "out.mac", "demo.asc"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(modeof(d / "out.mac"), row.want) << std::oct << row.in << " " << row.old;
        EXPECT_NE(slurp(d / "out.mac"), "old");
    }
}

// -o writes as tolvenka does: the old file's mode kept, never over a
// read-only file or a directory, nothing half written when the disk fills,
// and no temporary left behind.
TEST(CatProgram, OutputFileAsTheConverterWritesIt)
{
    scratch d;
    std::string demo = slurp(std::string(TOLVENKA_SOURCE_DIR) + "/examples/demo.mac");
    std::string text = slurp(std::string(TOLVENKA_SOURCE_DIR) + "/examples/demo.asc");
    spit(d / "demo.asc", text);
    spit(d / "old.mac", "old");
    ::chmod((d / "old.mac").c_str(), 0640);
    auto r = cat(d.path, {"-r", "-o", "old.mac", "demo.asc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(d / "old.mac"), demo);
    EXPECT_EQ(modeof(d / "old.mac"), 0640u);

    // the name joined to the option
    r = cat(d.path, {"-r", "-oglued.mac", "demo.asc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(d / "glued.mac"), demo);
    std::filesystem::remove(d / "glued.mac");

    // the access list too, where the file system keeps one: where the input has it too, or where no one
    // it names gets more (under its mask) than the input grants everyone; else it would open the text to
    // a user the input is closed to, and it is dropped, said so
    std::string acl = "getfacl -c " + kit::shq(d / "old.mac") + " 2>/dev/null";
    if (std::system(("setfacl -m u:nobody:rw " + kit::shq(d / "old.mac") + " 2>/dev/null").c_str()) == 0) {
        const std::string wide = "u::rw,u:nobody:rw,g::r,m::rw,o::-", masked = "u::rw,u:nobody:rw,g::r,m::r,o::-";
        struct {
            std::string old, in;  // in: the input's list, "" none
            mode_t inmode;
            const char* after;  // null: as before
        } rows[] = {
            {wide, wide, 0660, nullptr},
            {wide, "", 0640, "user::rw-\ngroup::r--\nother::---\n\n"},
            {masked, "", 0664, nullptr},
            {masked, "", 0660, "user::rw-\ngroup::r--\nother::---\n\n"},
        };
        for (const auto& row : rows) {
            ASSERT_EQ(std::system(("setfacl --set " + row.old + " " + kit::shq(d / "old.mac")).c_str()), 0);
            ASSERT_EQ(std::system(("setfacl -b " + kit::shq(d / "demo.asc")).c_str()), 0);
            ::chmod((d / "demo.asc").c_str(), row.inmode);
            if (!row.in.empty()) {
                ASSERT_EQ(std::system(("setfacl --set " + row.in + " " + kit::shq(d / "demo.asc")).c_str()), 0);
            }
            std::string before = kit::popenread(acl);
            EXPECT_NE(before.find("user:nobody:rw-"), std::string::npos);
            r = cat(d.path, {"-r", "-o", "old.mac", "demo.asc"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(kit::popenread(acl), row.after ? row.after : before) << row.old << " " << row.inmode;
            const std::string why = (d / "old.mac") + ": its access list grants more than the input's mode; not kept";
            EXPECT_EQ(r.err.find(why) != std::string::npos, row.after != nullptr) << r.err;
        }
        ASSERT_EQ(std::system(("setfacl -b " + kit::shq(d / "demo.asc")).c_str()), 0);
        ::chmod((d / "demo.asc").c_str(), 0644);
    }

    // the input itself as the output
    r = cat(d.path, {"-o", "old.mac", "old.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(d / "old.mac"), text);

    spit(d / "ro.mac", "keep");
    ::chmod((d / "ro.mac").c_str(), 0444);
    std::filesystem::create_directory(d / "dir.mac");
    r = cat(d.path, {"-r", "-o", "ro.mac", "demo.asc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-cat: ro.mac: read-only file, not replaced\n");
    EXPECT_EQ(slurp(d / "ro.mac"), "keep");
    r = cat(d.path, {"-r", "-o", "dir.mac", "demo.asc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-cat: dir.mac: Is a directory\n");
    r = cat(d.path, {"-r", "-o", "no/such.mac", "demo.asc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-cat: no/such.mac: No such file or directory\n");

    // a text form longer than the output's buffer, into a full device
    spit(d / "long.mac", kit::macfile(0) + std::string(1100, '\x01'));  // 8,900 bytes of text
    r = cat(d.path, {"long.mac"}, {.out = kit::outto::full});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-cat: standard output: No space left on device\n");
    std::filesystem::remove(d / "long.mac");

    // a file-size limit fails the write as a full disk does
    spit(d / "full.mac", "old");
    r = cat(d.path, {"-r", "-o", "full.mac", "demo.asc"}, {.fsize = 100});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-cat: full.mac: File too large\n");
    EXPECT_EQ(slurp(d / "full.mac"), "old");
    EXPECT_EQ(kit::listing(d.path),
              (std::set<std::string>{"demo.asc", "dir.mac", "full.mac", "old.mac", "ro.mac"}));
}

// At a terminal a header's control bytes are shown, not sent, and a macro
// file's bytes are not written at all.
TEST(CatProgram, TerminalSafe)
{
    scratch d;
    std::string m = kit::macfile(3);
    m[2] = '\x1b';
    spit(d / "e.mac", m);
    spit(d / "e.asc", slurp(std::string(TOLVENKA_SOURCE_DIR) + "/examples/demo.asc"));
    auto r = cat(d.path, {"e.mac"}, {.out = kit::outto::terminal});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 5), "HH^[H");
    r = cat(d.path, {"-r", "e.asc"}, {.out = kit::outto::terminal});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "tolvenka-cat: standard output: is a terminal; a macro file is not written to one "
                     "(use -o FILE or a pipe)\r\n");

    // what decides is standard output, not a terminal on standard error
    if (!kit::term::present())
        return;
    kit::term t;
    ASSERT_TRUE(t.start(kit::shq(kit::bin("tolvenka-cat")) + " e.mac > out.asc; echo status=$?", d.path));
    ASSERT_TRUE(t.showing("status=0")) << t.screen();
    EXPECT_EQ(slurp(d / "out.asc").substr(0, 4), "HH\x1bH");
}

// A filter: standard input to standard output, both ways.
TEST(CatProgram, Filter)
{
    scratch d;
    std::string src = std::string(TOLVENKA_SOURCE_DIR) + "/examples/";
    std::string c = kit::bin("tolvenka-cat");
    std::string out = kit::popenread(kit::shq(c) + " < " + kit::shq(src + "demo.mac") + " | " + kit::shq(c) +
                                     " -r - 2>/dev/null");
    EXPECT_EQ(out, slurp(src + "demo.mac"));
    // --diff and --test read standard input alike
    const std::string in = " < " + kit::shq(src + "demo.mac");
    EXPECT_EQ(kit::popenread(kit::shq(c) + " --diff" + in), cat(d.path, {"--diff", src + "demo.mac"}).out);
    EXPECT_EQ(kit::popenread(kit::shq(c) + " --test -" + in + "; echo status=$?"), "status=0\n");
    EXPECT_EQ(kit::popenread(kit::shq(c) + " --test < /dev/null; echo status=$?"), "status=1\n");
}

// --diff shows a file that is no macro file as its own text, control bytes
// as ^X; --test tells a macro file by the one test; --glyphs is a view.
TEST(CatProgram, OtherFilesTestAndGlyphs)
{
    scratch d;
    spit(d / "asm.mac", "mov ax,1\r\n\x01\x7f\tx\n");
    std::string m(100, ' ');
    m[61] = 1;
    spit(d / "m.mac", m + "caf\x82 \xc9\xcd\xbb \x80");
    spit(d / "short.mac", m.substr(0, 99));
    spit(d / "mode2.mac", std::string(100, '\x02'));
    auto r = cat(d.path, {"--diff", "asm.mac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "mov ax,1^M\n^A^?\tx\n");
    for (auto [f, st] : {std::pair{"m.mac", 0}, {"asm.mac", 1}, {"short.mac", 1}, {"mode2.mac", 1}, {"none.mac", 1}}) {
        r = cat(d.path, {"--test", f});
        EXPECT_EQ(r.status, st) << f;
        EXPECT_EQ(r.out + r.err, "") << f;
    }
    r = cat(d.path, {"--glyphs", "m.mac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with("café ╔═╗ Ç")) << r.out;
    EXPECT_EQ(cat(d.path, {"m.mac"}).out.substr(0, 72), r.out.substr(0, 72));
    r = cat(d.path, {"--diff", "--glyphs", "m.mac"});
    // the layout may break the line where it likes; without its marks it is the same keys
    std::string joined = r.out;
    for (size_t at; (at = joined.find("\\\\\n")) != std::string::npos;)
        joined.erase(at, 3);
    EXPECT_TRUE(joined.ends_with("\ncafé ╔═╗ Ç\n")) << r.out;
    EXPECT_EQ(cat(d.path, {"--glyphs", "-r", "m.mac"}).status, 2);
    // without a glyph to show, the view is the converter's text, its lines as long
    std::string words;
    for (int i = 0; i < 30; i++)
        words += "word ";
    spit(d / "long.mac", m + words);
    EXPECT_EQ(cat(d.path, {"--glyphs", "long.mac"}).out, cat(d.path, {"long.mac"}).out);
}

// A run under strace with one call's answer injected ("" where strace is
// missing): what it wrote to standard error, and its status in st.
std::string injected(const std::string& dir, const std::string& prog, const std::string& inject,
                     const std::string& args, int& st)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        return {};
    std::string c = "cd " + kit::shq(dir) + " && ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null " + inject + " " +
                    kit::shq(kit::bin(prog)) + " " + args + " >/dev/null 2>err; echo $?";
    st = std::stoi(kit::popenread(c));
    std::string e = slurp(dir + "/err");
    std::remove((dir + "/err").c_str());
    return e;
}

// Once the rename is done the output is written: a folder that cannot be
// synced after it is a warning with its own reason, and the status is a
// success's, for -o as for tolvenka itself.
TEST(CatProgram, WrittenThoughItsFolderCannotBeSynced)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace to fail a call";
    scratch d;
    spit(d / "k.asc", std::string(61, ' ') + "{AUTOCR}" + std::string(38, ' ') + "abc");
    int st = -1;
    // the second fsync is the folder's
    const std::string fail = "-e trace=fsync -e inject=fsync:error=EIO:when=2";
    std::string err = injected(d.path, "tolvenka-cat", fail, "-r -o k.mac k.asc", st);
    EXPECT_EQ(st, 0) << err;
    EXPECT_EQ(err, "tolvenka-cat: k.mac: written, but its folder could not be synced: Input/output error\n");
    EXPECT_EQ(slurp(d / "k.mac"), catkit::mac(d, slurp(d / "k.asc")));
    std::filesystem::remove(d / "k.asc");
    err = injected(d.path, "tolvenka", fail, "M k", st);
    EXPECT_EQ(st, 0) << err;
    EXPECT_EQ(err, "tolvenka: " + d / "k.asc" + ": written, but its folder could not be synced: Input/output error\n");
    EXPECT_TRUE(kit::exists(d / "k.asc"));
}

// A folder the user may write and search but not read cannot be synced:
// the output is written all the same.
TEST(CatProgram, WrittenIntoAFolderThatCannotBeRead)
{
    scratch d;
    std::filesystem::create_directory(d / "wx");
    spit(d / "k.asc", std::string(61, ' ') + "{AUTOCR}" + std::string(38, ' ') + "abc");
    ::chmod((d / "wx").c_str(), 0300);
    // root reads any folder: as nobody then
    bool root = geteuid() == 0;
    if (root && (std::system("setpriv --version >/dev/null 2>&1") != 0 || ::chmod(d.path.c_str(), 0755) != 0 ||
                 ::chown((d / "wx").c_str(), 65534, 65534) != 0))
        GTEST_SKIP() << "no setpriv to be another user";
    std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string prog = root ? kit::userbin("tolvenka-cat") : kit::bin("tolvenka-cat");
    if (prog.empty())
        GTEST_SKIP() << "no copy of the program that user 65534 can run";
    std::string r = kit::popenread("cd " + kit::shq(d.path) + " && " + as + kit::shq(prog) +
                                   " -r -o wx/k.mac k.asc 2>&1; echo status=$?");
    ::chmod((d / "wx").c_str(), 0700);
    EXPECT_EQ(r, "tolvenka-cat: wx/k.mac: written, but its folder could not be synced: Permission denied\nstatus=0\n");
    EXPECT_TRUE(kit::exists(d / "wx/k.mac"));
}

// Every name the file system takes can be written, the longest too.
TEST(CatProgram, LongestNamesAreWritten)
{
    scratch d;
    spit(d / "k.asc", std::string(61, ' ') + "{AUTOCR}" + std::string(38, ' ') + "abc");
    for (size_t len : {size_t(200), size_t(224), size_t(240), size_t(255)}) {
        std::string nm(len - 4, 'n');
        nm += ".mac";
        for (int twice = 0; twice < 2; twice++) {  // new, then replaced
            auto r = cat(d.path, {"-r", "-o", nm, "k.asc"});
            EXPECT_EQ(r.status, 0) << len << r.err;
        }
        EXPECT_EQ(kit::listing(d.path), (std::set<std::string>{"k.asc", nm}));
        std::filesystem::remove(d / nm);
    }
}

// A run killed between the link of its unnamed temporary and the rename
// leaves that brief name and the old file; the next run that reads the
// folder for that output (another spelling, as tolvenka's) removes it.
TEST(CatProgram, AKilledRunsBriefNameGoesWithALaterWrite)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace to kill a run at its rename";
    scratch d;
    spit(d / "k.asc", std::string(61, ' ') + "{AUTOCR}" + std::string(38, ' ') + "abc");
    for (const std::vector<std::string>& next : {std::vector<std::string>{"A", "K"}}) {
        spit(d / "k.mac", "old");
        int st = -1;
        injected(d.path, "tolvenka-cat",
                 "-e trace=rename,renameat2 -e inject=rename,renameat2:signal=SIGKILL", "-r -o k.mac k.asc", st);
        auto left = kit::listing(d.path);
        ASSERT_EQ(left.size(), 3u);
        EXPECT_EQ(left.begin()->rfind(".k.mac.tolvenka-", 0), 0u) << *left.begin();
        EXPECT_EQ(slurp(d / "k.mac"), "old");
        auto r = next[0] == "A" ? kit::run(d.path, next) : cat(d.path, next);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(kit::listing(d.path), (std::set<std::string>{"k.asc", "k.mac"})) << next[0];
    }
}

// When the attributes cannot be kept, the second line's reason is the
// failing call's own, not one a later call left behind.
TEST(CatProgram, TheReasonIsTheFailingCallsOwn)
{
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace to fail a call";
    scratch d;
    spit(d / "k.asc", std::string(61, ' ') + "{AUTOCR}" + std::string(38, ' ') + "abc");
    spit(d / "k.mac", "old");
    if (std::system(("setfattr -n user.origin -v kept " + kit::shq(d / "k.mac") + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no user attributes here (or no setfattr)";
    const struct {
        const char *call, *err, *why;
    } cases[] = {
        {"fsetxattr", "ENOSPC", "No space left on device"},  // the copy's
        {"lgetxattr", "EIO", "Input/output error"},          // the old file's
    };
    for (const auto& c : cases) {
        int st = -1;
        const std::string call = c.call;
        std::string err = injected(d.path, "tolvenka-cat", "-e trace=" + call + " -e inject=" + call + ":error=" + c.err,
                                   "-r -o k.mac k.asc", st);
        EXPECT_EQ(st, 2) << call;
        EXPECT_EQ(err, "tolvenka-cat: " + d / "k.mac" + ": user.origin cannot be kept: " + c.why +
                           "\ntolvenka-cat: k.mac: " + c.why + "\n");
        EXPECT_EQ(slurp(d / "k.mac"), "old") << call;
    }
}

// --identity tells the macro file read, and with -r the one -o wrote;
// --unchanged refuses just before the rename where the file is no longer
// that one (status 3), and writes where it is.
TEST(CatProgram, IdentityAndUnchanged)
{
    scratch d;
    spit(d / "k.asc", std::string(61, ' ') + "{AUTOCR}" + std::string(38, ' ') + "abc");
    auto w = cat(d.path, {"-r", "--identity", "-o", "k.mac", "k.asc"});
    ASSERT_EQ(w.status, 0) << w.err;
    auto r = cat(d.path, {"--identity", "-o", "out.asc", "k.mac"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, w.out);
    struct stat s = catkit::statof(d / "k.mac");
    char want[128];
    std::snprintf(want, sizeof want, "%llu:%llu:%llu:%lld.%09ld:", (unsigned long long)s.st_dev,
                  (unsigned long long)s.st_ino, (unsigned long long)s.st_size, (long long)s.st_mtim.tv_sec,
                  s.st_mtim.tv_nsec);
    // then the hash of the bytes: 16 hex digits, and the line's end
    ASSERT_EQ(r.out.rfind(want, 0), 0u) << r.out;
    EXPECT_EQ(r.out.size(), std::strlen(want) + 17) << r.out;
    EXPECT_EQ(r.out.find_first_not_of("0123456789abcdef", std::strlen(want)), r.out.size() - 1) << r.out;
    std::string id = r.out.substr(0, r.out.size() - 1);
    auto again = cat(d.path, {"-r", "--identity", "--unchanged=" + id, "-o", "k.mac", "k.asc"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out, r.out);  // a new file
    // the file of the old identity is gone: refused, the file as it is
    spit(d / "k.mac", "theirs");
    auto stale = cat(d.path, {"-r", "--unchanged=" + id, "-o", "k.mac", "k.asc"});
    EXPECT_EQ(stale.status, 3);
    EXPECT_EQ(stale.err, "tolvenka-cat: k.mac: changed since it was read; not written\n");
    EXPECT_EQ(slurp(d / "k.mac"), "theirs");
    EXPECT_EQ(kit::listing(d.path), (std::set<std::string>{"k.asc", "k.mac", "out.asc"}));
    // the file of the old identity removed: refused, nothing made
    std::filesystem::rename(d / "k.mac", d / "aside.mac");
    auto gone = cat(d.path, {"-r", "--unchanged=" + id, "-o", "k.mac", "k.asc"});
    EXPECT_EQ(gone.status, 3);
    EXPECT_FALSE(kit::exists(d / "k.mac"));
    std::filesystem::rename(d / "aside.mac", d / "k.mac");
    // a same-size write in place with the time set back is a change too
    auto fresh = cat(d.path, {"--identity", "-o", "out.asc", "k.mac"});
    std::string theirs = slurp(d / "k.mac");
    theirs[0] ^= 1;
    struct stat before = catkit::statof(d / "k.mac");
    {
        std::FILE* f = std::fopen((d / "k.mac").c_str(), "r+");
        ASSERT_TRUE(f);
        std::fwrite(theirs.data(), 1, theirs.size(), f);
        std::fclose(f);
    }
    struct timespec back[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (d / "k.mac").c_str(), back, 0), 0);
    auto inplace = cat(d.path, {"-r", "--unchanged=" + fresh.out.substr(0, fresh.out.size() - 1), "-o", "k.mac", "k.asc"});
    EXPECT_EQ(inplace.status, 3) << inplace.err;
    EXPECT_EQ(slurp(d / "k.mac"), theirs);
    for (auto bad : std::vector<std::vector<std::string>>{{"--unchanged=1:2", "-o", "x.mac", "k.asc"},
                                                          {"--unchanged=1:2:3:4.000000005", "-o", "x.mac", "k.asc"},
                                                          {"--unchanged=" + id, "k.asc"},
                                                          {"--identity", "--diff", "k.mac"}}) {
        auto u = cat(d.path, bad);
        EXPECT_EQ(u.status, 2) << bad[0];
    }
}

// --diff's output is only ever displayed (git's pager, or the terminal):
// every control byte in caret form wherever it goes, the 8-bit controls as
// the locale shows them, the line ends as LF.
TEST(CatProgram, DiffShowsControlBytesAnywhere)
{
    scratch d;
    std::string hdr = "\x1b]0;PWNED-TITLE\a\x1b]52;c;ZWNobyBQV05FRA==\a\x9b" "2J\xc2\x9b" "1m";
    hdr.resize(100, ' ');
    hdr[61] = 1;
    spit(d / "h.mac", hdr + "ok\r");
    for (const char* lang : {"C", "C.UTF-8"}) {
        auto r = cat(d.path, {"--diff", "h.mac"}, {.env = {std::string("LANG=") + lang, "LC_ALL=", "LC_CTYPE="}});
        EXPECT_EQ(r.status, 0);
        bool utf8 = std::string(lang) != "C";
        // a lone 9Bh is no control in UTF-8, nor C2h in an 8-bit locale
        EXPECT_EQ(r.out.find_first_of(std::string("\x1b\a\r\x9b", utf8 ? 3 : 4)), std::string::npos) << lang << r.out;
        EXPECT_NE(r.out.find("^[]0;PWNED-TITLE^G^[]52;c;"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(utf8 ? "\x9b" "2J\\u009B1m" : "\\x9B2J\xc2\\x9B1m"), std::string::npos) << lang << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;  // the header's two lines, the keys' one
    }
}

// The refusals of an output: --diff writes only to standard output, and a
// name that is a directory is told so.
TEST(CatProgram, OutputsRefused)
{
    scratch d;
    spit(d / "x.mac", kit::macfile(3));
    std::filesystem::create_directory(d / "sub");
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string diffo = "tolvenka-cat: --diff shows a macro file on standard output; not with '-o'\n"
                              "Try 'tolvenka-cat --help'.\n";
    for (const row& w : std::vector<row>{
             {{"--diff", "-o", "out.asc", "x.mac"}, diffo},
             {{"-o", "out.asc", "--diff", "x.mac"}, diffo},
             {{"-o", "sub/", "x.mac"}, "tolvenka-cat: sub/: Is a directory\n"},
             {{"-o", "sub", "x.mac"}, "tolvenka-cat: sub: Is a directory\n"},
             {{"-o", "x.mac/", "x.mac"}, "tolvenka-cat: x.mac/: Is a directory\n"},
         }) {
        auto r = cat(d.path, w.args);
        EXPECT_EQ(r.status, 2) << w.args[1];
        EXPECT_EQ(r.out, "") << w.args[1];
        EXPECT_EQ(r.err, w.err) << w.args[1];
        EXPECT_EQ(kit::listing(d.path), (std::set<std::string>{"sub", "x.mac"})) << w.args[1];
        EXPECT_EQ(kit::listing(d / "sub"), std::set<std::string>{}) << w.args[1];
        EXPECT_EQ(slurp(d / "x.mac"), kit::macfile(3));
    }
}

// Root's own link is as safe to follow as the user's: a user's output
// through one in a shared folder reaches the file it leads to.
TEST(CatProgram, LinkOfRootIsFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a link of root's beside a user's output needs root";
    scratch d;
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d / "shared").c_str(), 0755), 0);
    ASSERT_EQ(chmod((d / "shared").c_str(), 01777), 0);
    ASSERT_EQ(mkdir((d / "mine").c_str(), 0755), 0);
    ASSERT_EQ(chown((d / "mine").c_str(), 65534, 65534), 0);
    spit(d / "mine/t.asc", "old");
    ASSERT_EQ(chown((d / "mine/t.asc").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink((d / "mine/t.asc").c_str(), (d / "shared/out.asc").c_str()), 0);
    spit(d / "x.mac", kit::macfile(3));
    ASSERT_EQ(chmod((d / "x.mac").c_str(), 0644), 0);
    auto r = cat(d.path, {"-o", "shared/out.asc", "x.mac"}, {.user = 65534});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string text = cat(d.path, {"x.mac"}).out;
    ASSERT_NE(text, "");
    EXPECT_EQ(slurp(d / "mine/t.asc"), text);
    EXPECT_TRUE(std::filesystem::is_symlink(d / "shared/out.asc"));
    EXPECT_EQ(kit::listing(d / "mine"), std::set<std::string>{"t.asc"});
    struct stat st;
    ASSERT_EQ(stat((d / "mine/t.asc").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

// --help and --version answer at once; after -- a word is a name.
TEST(CatProgram, OptionsAnswered)
{
    scratch d;
    spit(d / "-x.mac", kit::macfile(3));
    const std::string text = cat(d.path, {"--", "-x.mac"}).out;
    EXPECT_EQ(text.substr(text.size() - 3), "abc");
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;  // how its output begins
    };
    for (const row& w : std::vector<row>{
             {{"--help"}, 0, "Usage: tolvenka-cat [-qkey] [-r] [--diff] [-o FILE] [--glyphs] [--test] [--identity] "
                            "[--unchanged=ID] [FILE]\n"},
             {{"--version"}, 0, "tolvenka-cat "},
             {{"--", "-x.mac"}, 0, text},
         }) {
        auto r = cat(d.path, w.args);
        EXPECT_EQ(r.status, w.status) << w.args.back();
        EXPECT_EQ(r.out.substr(0, w.out.size()), w.out) << w.args.back();
        EXPECT_EQ(r.err, "") << w.args.back();
        r = cat(d.path, w.args, {.out = kit::outto::full});
        EXPECT_EQ(r.status, 2) << w.args.back();
    }
}

// At a terminal the whole text is shown, its control bytes as ^X, its tabs
// and line ends as they are.
TEST(CatProgram, TerminalShowsAllOfTheText)
{
    scratch d;
    std::string m = kit::macfile(3);
    m[0] = '\t';  // kept from the very first byte
    m[2] = '\x1b';
    m[3] = '\t';
    m[4] = '\r';
    spit(d / "e.mac", m);
    std::string want;
    for (char c : cat(d.path, {"e.mac"}).out)
        want += c == '\x1b' ? std::string("^[") : c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto r = cat(d.path, {"e.mac"}, {.out = kit::outto::terminal});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(want.substr(0, 7), "\tH^[\t\rH");
}

// A terminal on standard output decides, whatever standard error is.
TEST(CatProgram, StandardOutputDecidesWhatIsATerminal)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    scratch d;
    std::string m = kit::macfile(3);
    m[2] = '\x1b';
    spit(d / "e.mac", m);
    spit(d / "e.asc", cat(d.path, {"e.mac"}).out);
    kit::term t;
    ASSERT_TRUE(t.start(kit::shq(kit::bin("tolvenka-cat")) + " e.mac 2>/dev/null; echo; " + kit::shq(kit::bin("tolvenka-cat")) +
                            " -r e.asc 2>/dev/null; echo status=$?",
                        d.path));
    ASSERT_TRUE(t.showing("status=")) << t.screen();
    EXPECT_EQ(t.row(0).substr(0, 5), "HH^[H") << t.screen();
    EXPECT_NE(t.screen().find("status=2"), std::string::npos) << t.screen();
}

// Links in an output's way: the user's own is followed, another user's is
// refused and said so.
TEST(CatProgram, LinksOfTheUserAndOfOthers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "links of two users need root";
    scratch d;
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d / "shared").c_str(), 0755), 0);
    ASSERT_EQ(chmod((d / "shared").c_str(), 01777), 0);
    ASSERT_EQ(mkdir((d / "mine").c_str(), 0755), 0);
    ASSERT_EQ(chown((d / "mine").c_str(), 65534, 65534), 0);
    spit(d / "x.mac", kit::macfile(3));
    ASSERT_EQ(chmod((d / "x.mac").c_str(), 0644), 0);
    const std::string text = cat(d.path, {"x.mac"}).out;
    // nobody's own link in nobody's folder, written by nobody
    spit(d / "mine/t.asc", "old");
    ASSERT_EQ(chown((d / "mine/t.asc").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink((d / "mine/t.asc").c_str(), (d / "mine/own.asc").c_str()), 0);
    ASSERT_EQ(lchown((d / "mine/own.asc").c_str(), 65534, 65534), 0);
    auto r = cat(d.path, {"-o", "mine/own.asc", "x.mac"}, {.user = 65534});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(d / "mine/t.asc"), text);
    // nobody's link where root writes
    spit(d / "secret", "root's");
    ASSERT_EQ(symlink((d / "secret").c_str(), (d / "shared/evil.asc").c_str()), 0);
    ASSERT_EQ(lchown((d / "shared/evil.asc").c_str(), 65534, 65534), 0);
    r = cat(d.path, {"-o", "shared/evil.asc", "x.mac"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenka-cat: " + d / "shared/evil.asc" +
                         ": a symbolic link of another user (uid 65534), not followed\n"
                         "tolvenka-cat: shared/evil.asc: Permission denied\n");
    EXPECT_EQ(slurp(d / "secret"), "root's");
}

// An input is read to its end however it comes, and a pipe that passes
// what tolvenka reads is refused by its size as a file is.
TEST(CatProgram, InputsReadWholeFromFilesAndPipes)
{
    scratch d;
    // 17,000 bytes of text, more than one read takes, into 2,112 bytes
    std::string text = std::string(61, ' ') + "{AUTOCR}\r\n" + std::string(38, ' ');
    std::string want = std::string(61, ' ') + '\1' + std::string(38, ' ');
    while (text.size() < 17000) {
        text += "{Ctrl-A}";
        want += '\1';
    }
    spit(d / "long.asc", text);
    spit(d / "big.mac", std::string(70000, 'a'));
    const std::string c = kit::shq(kit::bin("tolvenka-cat"));
    EXPECT_EQ(cat(d.path, {"-r", "long.asc"}).out, want);
    EXPECT_EQ(kit::popenread("cat " + kit::shq(d / "long.asc") + " | " + c + " -r -"), want);
    EXPECT_EQ(kit::popenread("cat " + kit::shq(d / "big.mac") + " | " + c + " - 2>&1; echo status=$?"),
              "tolvenka-cat: standard input: File too large (65,536 bytes or more)\nstatus=2\n");
}

}  // namespace

namespace {

// No address space limit holds a run under the address sanitizer, whose
// shadow memory alone is terabytes of it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool boundable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool boundable = false;
#else
constexpr bool boundable = true;
#endif
#else
constexpr bool boundable = true;
#endif

// Memory that runs out, wherever in the run, is each program's own failure
// told as such ("PROG: out of memory", its failure status), never an abort;
// the programs that share the kit alike.  Below the least a program starts
// in (its --version), the C library's own start fails: no program's part.
TEST(KitPrograms, OutOfMemoryIsTheProgramsOwnFailure)
{
    if (!boundable)
        GTEST_SKIP() << "the address sanitizer maps more than any limit";
    scratch d;
    std::string m = std::string(61, ' ') + '\1' + std::string(38, ' ');
    for (int i = 0; m.size() < 60000; i++)
        m += char('a' + i % 26);
    for (const char* n : {"k.mac", "b.mac", "t.mac"})
        spit(d / n, m);
    struct row {
        std::string prog;
        std::vector<std::string> args;
    };
    const std::vector<row> rows = {
        {"tolvenka-cat", {"k.mac"}},
        {"tolvenka-check", {"k.mac"}},
        {"tolvenka-edit", {"k.mac"}},
        {"tolvenka-merge", {"b.mac", "k.mac", "t.mac", "k.mac"}},
    };
    for (const row& w : rows) {
        auto run = [&](const std::vector<std::string>& args, rlim_t kib) {
            return kit::run(d.path, args,
                            {.env = {"VISUAL=", "EDITOR=true", "TMPDIR=" + d.path}, .prog = w.prog, .mem = kib << 10});
        };
        rlim_t least = 1024;
        while (least < 65536 && run({"--version"}, least).status != 0)
            least += 16;
        int short_ = 0;
        for (rlim_t kib = least; kib <= least + 1024; kib += 16) {
            auto r = run(w.args, kib);
            EXPECT_LT(r.status, 128) << w.prog << " " << kib << r.err;
            if (r.err.find("out of memory") == std::string::npos)
                continue;
            short_++;
            EXPECT_EQ(r.err, w.prog + ": out of memory\n") << kib;
            EXPECT_EQ(r.status, 2) << w.prog << " " << kib;
        }
        EXPECT_GT(short_, 0) << w.prog << " from " << least;
        EXPECT_EQ(slurp(d / "k.mac"), m) << w.prog;
    }
}

}  // namespace

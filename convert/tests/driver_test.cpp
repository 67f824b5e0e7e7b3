#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "convert.h"
#include "runbin.h"

namespace {

using namespace kit;
namespace fs = std::filesystem;

const std::string banner = "\nTolvenka - Macro Conversion Utility\nVer 2.0  .mac <-> .asc\n";
const std::string usage = "tolvenka requires mode (mtoa or atom) and file name";
const std::string badmode = "tolvenka requires convert mode of M for mac-asc or A for asc-mac";

// A macro file whose text form shows which key opened the host command:
// with trigkey 110 the f3 takes {005}{010}, with 65 it does not.
std::string probemac()
{
    std::string m(100, 'h');
    m += std::string("\0\x6E\0\x3D\x05\x0A\0\x42", 8);  // Alt-f7 f3 5 10 f8
    m += std::string("\0\x41\0\x3D\x05\x0A\0\x42", 8);  // f7 f3 5 10 f8
    return m;
}
const std::string alttrig = "{Alt-f7}{f3}{005}{010}{f8}{f7}{f3}{Ctrl-E}{LF}{f8}";
const std::string f7trig = "{Alt-f7}{f3}{Ctrl-E}{LF}{f8}{f7}{f3}{005}{010}{f8}";

// The text form of the probe after its header of 100 'h', line breaks
// left out.
std::string probebody(const std::string& asc)
{
    const size_t hdr = 69 + 2 + 31;
    if (asc.size() <= hdr)
        return "<" + asc + ">";
    std::string b;
    for (size_t i = hdr; i < asc.size(); i++)
        if (asc[i] != '\r' && asc[i] != '\n')
            b += asc[i];
    return b;
}

struct clcase {
    std::vector<std::string> words;
    std::string err = {};  // the fatal report, or empty for a run that converts
    std::string reads = {}, writes = {};
    std::string body = {};  // what the probe's text form shows, when it converts
};

// Each row runs in a directory that holds report.mac, a.mac, prog.mac (a
// name that begins as the printer's does) and, for the A rows, report.asc.
template <size_t n>
void runrows(const clcase (&cases)[n])
{
    const std::string asctext = "Hi";  // header text: comes back as itself
    for (const auto& c : cases) {
        std::string row;
        for (const auto& w : c.words)
            row += w + ' ';
        scratch d;
        spit(d / "report.mac", probemac());
        spit(d / "a.mac", probemac());
        spit(d / "prog.mac", probemac());
        bool amode = !c.reads.empty() && c.reads.ends_with(".asc");
        if (amode)
            spit(d / "report.asc", asctext);
        auto before = listing(d.path);

        runres r = run(d.path, c.words);
        EXPECT_EQ(r.out, banner) << row;
        if (!c.err.empty()) {
            EXPECT_EQ(r.status, 255) << row;
            EXPECT_TRUE(r.err.ends_with(abortmsg(c.err))) << row << r.err;  // after any reason line
            EXPECT_EQ(listing(d.path), before) << row;
            continue;
        }
        EXPECT_EQ(r.status, 0) << row << r.err;
        EXPECT_EQ(r.err, "") << row;
        auto after = before;
        after.insert(c.writes);
        EXPECT_EQ(listing(d.path), after) << row;
        if (amode)
            EXPECT_EQ(slurp(d / c.writes), asctext) << row;
        else
            EXPECT_EQ(probebody(slurp(d / c.writes)), c.body) << row;
    }
}

TEST(Driver, CommandLines)
{
    const clcase cases[] = {
        {{}, usage},
        {{"-qkey"}, usage},
        {{"-qkey", "M"}, usage},
        {{"M"}, usage},
        {{"-QKEY", "M", "report"}, badmode},
        {{"x", "report"}, badmode},
        {{"-", "report"}, badmode},
        {{"M", "report", "-qkey"}, "", "report.mac", "report.asc", alttrig},
        {{"-qkey", "M", "report"}, "", "report.mac", "report.asc", f7trig},
        {{"-qkey", "m", "report", "more", "words"}, "", "report.mac", "report.asc", f7trig},
        {{"mtoa", "report.xyz"}, "", "report.mac", "report.asc", alttrig},
        {{"m", "report"}, "", "report.mac", "report.asc", alttrig},
        {{"Mac", "report.mac"}, "", "report.mac", "report.asc", alttrig},
        {{"M", "a.b.c"}, "", "a.mac", "a.asc", alttrig},
        {{"M", ".mac"}, "Error opening .mac "},
        {{"M", "./.mac"}, "Error opening ./.mac "},
        {{"M", "../macros/report"}, "Error opening ../macros/report.mac "},
        {{"M", "./report"}, "", "report.mac", "report.asc", alttrig},
        {{"M", ".\\report.x.y"}, "", "report.mac", "report.asc", alttrig},
        {{"M", "C:a.b"}, "", "a.mac", "a.asc", alttrig},
        {{"M", "c:report"}, "", "report.mac", "report.asc", alttrig},
        {{"M", "prog"}, "", "prog.mac", "prog.asc", alttrig},
        {{"M", "nosuch"}, "Error opening nosuch.mac "},
        {{"A", "nosuch"}, "Error opening nosuch.asc "},
    };
    runrows(cases);
}

TEST(Driver, CommandLinesModeA)
{
    const clcase cases[] = {
        {{"atom", "report"}, "", "report.asc", "report.mac"},
        {{"A", "report.mac"}, "", "report.asc", "report.mac"},
        {{"a", "report.xyz"}, "", "report.asc", "report.mac"},
    };
    runrows(cases);
}

TEST(Driver, ModeAFailures)
{
    scratch d;
    spit(d / "tabs.asc", std::string(9000, '\t'));  // 72,000 bytes once expanded
    spit(d / "long.asc", std::string(10001, 'a'));
    spit(d / "long.mac", "old");
    spit(d / "empty.asc", "");
    auto before = listing(d.path);
    struct acase {
        const char* base;
        std::string err;
    } cases[] = {
        {"tabs", "File too large: tabs.asc"},
        {"long", "asciitomac convert error 1"},
        {"empty", "Error reading empty.asc "},
    };
    for (const auto& c : cases) {
        runres r = run(d.path, {"A", c.base});
        EXPECT_EQ(r.status, 255) << c.base;
        EXPECT_EQ(r.err, abortmsg(c.err)) << c.base;
    }
    EXPECT_EQ(listing(d.path), before);
    EXPECT_EQ(slurp(d / "long.mac"), "old");
}

// The words are the program's arguments joined and split again at blanks
// and tabs, as a DOS command tail is.
TEST(Driver, WordsAreSplitAtBlanksAndTabs)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"M\treport"},
                                          {"  M   report  "}, {"-qkey M", "report"}}) {
        scratch d;
        spit(d / "report.mac", probemac());
        runres r = run(d.path, args);
        EXPECT_EQ(r.status, 0) << args[0] << r.err;
        EXPECT_EQ(probebody(slurp(d / "report.asc")),
                  args[0].starts_with("-qkey") ? f7trig : alttrig);
    }
}

TEST(Driver, FindsTheInputInAnyCaseAndNamesTheOutputAsGiven)
{
    struct {
        const char* file;
        const char* dir;  // beside it, or nullptr
        const char* word;
        const char* out;
    } cases[] = {
        {"DEMO.MAC", nullptr, "demo", "demo.asc"},
        {"demo.mac", "DEMO.mac", "DEMO", "DEMO.asc"},  // the exact spelling is no file
    };
    for (const auto& c : cases) {
        scratch d;
        spit(d / c.file, probemac());
        std::set<std::string> want = {c.file, c.out};
        if (c.dir) {
            fs::create_directory(d / c.dir);
            want.insert(c.dir);
        }
        runres r = run(d.path, {"M", c.word});
        EXPECT_EQ(r.status, 0) << c.word << r.err;
        EXPECT_EQ(listing(d.path), want) << c.word;
        EXPECT_EQ(probebody(slurp(d / c.out)), alttrig) << c.word;
    }
}

TEST(Driver, RelativeAndAbsolutePaths)
{
    scratch d;
    fs::create_directories(d / "sub/deeper");
    spit(d / "sub/deeper/demo.mac", probemac());
    spit(d / "top.mac", probemac());

    runres r = run(d.path, {"M", "sub/deeper/demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probebody(slurp(d / "sub/deeper/demo.asc")), alttrig);

    // from inside sub, with .. and the DOS separator: the points of ".."
    // are not the point that ends the base name
    r = run(d / "sub", {"M", "..\\top"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probebody(slurp(d / "top.asc")), alttrig);
    fs::remove(d / "top.asc");
    r = run(d / "sub/deeper", {"M", "../../top.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probebody(slurp(d / "top.asc")), alttrig);
    fs::remove(d / "top.asc");

    // from a folder whose path passes the first buffer its name is read into
    fs::path deep = d / "deep";
    while (deep.string().size() < 600)
        deep /= "a_folder_of_some_length";
    fs::create_directories(deep);
    spit(deep / "demo.mac", probemac());
    r = run(deep, {"M", "demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probebody(slurp(deep / "demo.asc")), alttrig);

    // absolute, also after the drive in either case
    std::string abs = d / "top";
    ASSERT_LE(abs.size(), 33u);
    for (const std::string& w : {abs, "C:" + abs, "c:" + abs}) {
        r = run(d / "sub", {"M", w});
        EXPECT_EQ(r.status, 0) << w << r.err;
        EXPECT_EQ(probebody(slurp(d / "top.asc")), alttrig) << w;
        EXPECT_FALSE(exists(d / "sub/top.asc")) << w;
        fs::remove(d / "top.asc");
    }
}

TEST(Driver, InputFailures)
{
    scratch d;
    spit(d / "empty.mac", "");
    spit(d / "big.mac", std::string(65536, 'a'));
    spit(d / "wraps.mac", std::string(65536 + 100, 'a'));  // low 16 bits: 100
    spit(d / "most.mac", std::string(65535, 'a'));
    fs::create_directory(d / "dir.mac");
    auto before = listing(d.path);
    spit(d / "quarterly-report.mac", "");
    struct fcase {
        const char* base;
        std::string err, why;  // why: the reason line before the report
    } cases[] = {
        {"nosuch", "Error opening nosuch.mac ", "nosuch.mac: No such file or directory"},
        {"dir", "Error opening dir.mac ", "dir.mac: Is a directory"},
        {"quarterly-report", "Error opening quarterly-report.mac ",
         "quarterly-report.mac: names are 8.3: looked for QUARTERL.MAC"},
        {"a+b", "Error opening a+b.mac ", ""},  // no name to look for: the parse stops at '+'
        {"empty", "Error reading empty.mac ", ""},
        {"big", "File too large: big.mac", ""},
        {"wraps", "File too large: wraps.mac", ""},
        {"most", "mactoascii convert error 1", ""},
    };
    before = listing(d.path);
    for (const auto& c : cases) {
        runres r = run(d.path, {"M", c.base});
        EXPECT_EQ(r.status, 255) << c.base;
        EXPECT_EQ(r.out, banner) << c.base;
        EXPECT_EQ(r.err, (c.why.empty() ? "" : "tolvenka: " + c.why + "\n") + abortmsg(c.err)) << c.base;
    }
    EXPECT_EQ(listing(d.path), before);
}

// A conversion that fails creates nothing and leaves an existing output as
// it was.
TEST(Driver, FailedConversionLeavesTheOutputAlone)
{
    scratch d;
    // 102 header characters, 38 'a' and a break, 138 lines of 69 'a' and a
    // break, 60 'a': 10000 characters; one 'a' more does not fit
    std::string mac(100, 'h');
    mac += std::string(38 + 138 * 69 + 61, 'a');
    spit(d / "long.mac", mac);
    runres r = run(d.path, {"M", "long"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, abortmsg("mactoascii convert error 1"));
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"long.mac"}));

    spit(d / "long.asc", "keep me\r\n");
    chmod((d / "long.asc").c_str(), 0640);
    r = run(d.path, {"M", "long"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(slurp(d / "long.asc"), "keep me\r\n");
    EXPECT_EQ(fs::status(d / "long.asc").permissions() & fs::perms::all,
              fs::perms(0640));
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"long.mac", "long.asc"}));

    // one 'a' less fits exactly, and the output is replaced
    mac.pop_back();
    spit(d / "long.mac", mac);
    r = run(d.path, {"M", "long"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(d / "long.asc").size(), 10000u);
    EXPECT_EQ(fs::status(d / "long.asc").permissions() & fs::perms::all,
              fs::perms(0640));
}

TEST(Driver, OutputFailures)
{
    scratch d;
    spit(d / "demo.mac", probemac());
    fs::create_directory(d / "demo.asc");
    runres r = run(d.path, {"M", "demo"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "tolvenka: demo.asc: Is a directory\n" + abortmsg("File error on create of demo.asc"));
    fs::remove(d / "demo.asc");

    // a write that fails as on a full disk: the old output stays
    spit(d / "demo.asc", "old");
    r = run(d.path, {"M", "demo"}, {.fsize = 150});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, abortmsg("blckwrit write error"));
    EXPECT_EQ(slurp(d / "demo.asc"), "old");
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"demo.mac", "demo.asc"}));
}

// A point in a directory name picks no other file: the base name ends at
// the first point after the last separator.
TEST(Driver, PointsInDirectoryNames)
{
    scratch d;
    fs::create_directories(d / "v1.2");
    fs::create_directories(d / "macros");
    fs::create_directories(d / "work");
    spit(d / "v1.2/demo.mac", probemac());
    spit(d / "macros/report.mac", probemac());
    spit(d / "v1.mac", "unrelated");
    spit(d / "v1.asc", "unrelated");

    runres r = run(d.path, {"M", "v1.2/demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probebody(slurp(d / "v1.2/demo.asc")), alttrig);
    EXPECT_EQ(slurp(d / "v1.asc"), "unrelated");

    r = run(d / "work", {"M", "..\\macros\\report"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probebody(slurp(d / "macros/report.asc")), alttrig);
    EXPECT_FALSE(exists(d / "work/.asc"));

    r = run(d.path, {"A", "v1.2\\demo.asc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(d / "v1.2/demo.mac"), probemac());
    EXPECT_EQ(slurp(d / "v1.mac"), "unrelated");
}

// Words of any length: cut, refused or looked up, never overrun.
TEST(Driver, LongWords)
{
    scratch d;
    spit(d / "a.mac", probemac());
    spit(d / "abcdefgh.mac", probemac());
    const std::string huge(5000, 'x');
    const std::string b35 = "abcdefgh" + std::string(27, 'z');
    struct wcase {
        std::vector<std::string> words;
        std::string err = {};
        std::string writes = {};
    } cases[] = {
        {{"M", huge}, "File name too long: " + huge},
        {{"M", huge + ".mac"}, "File name too long: " + huge + ".mac"},
        {{"M", b35 + "q"}, "File name too long: " + b35 + "q"},
        // the word is cut to 59 before the point is looked for
        {{"M", std::string(59, 'y') + ".mac"}, "File name too long: " + std::string(59, 'y') + ".mac"},
        {{"M", "a." + huge}, "", "a.asc"},
        {{"M" + huge, "a"}, "", "a.asc"},
        {{"-qkey" + huge, "M", "a"}, badmode},
        {{huge, "a"}, badmode},
        {{"M", "a", huge, huge}, "", "a.asc"},
        // 35 characters are served; the host cuts the name part to 8
        {{"M", b35}, "", "abcdefgh.asc"},
        {{"M", b35 + ".mac"}, "", "abcdefgh.asc"},
    };
    for (const auto& c : cases) {
        std::string row = c.words[0].substr(0, 12) + " " + c.words[1].substr(0, 12);
        std::error_code ec;
        fs::remove(d / (c.writes.empty() ? "none" : c.writes), ec);
        runres r = run(d.path, c.words);
        EXPECT_EQ(r.out, banner) << row;
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0) << row << r.err;
            EXPECT_EQ(probebody(slurp(d / c.writes)), alttrig) << row;
        } else {
            EXPECT_EQ(r.status, 255) << row;
            EXPECT_TRUE(r.err.ends_with(abortmsg(c.err))) << row << r.err;  // after any reason line
        }
    }
    // a command line far longer than any DOS one
    std::vector<std::string> many(2000, huge.substr(0, 100));
    many.insert(many.begin(), {"M", "a"});
    runres r = run(d.path, many);
    EXPECT_EQ(r.status, 0) << r.err;
}

// driver() itself, without the start-up's splitting.
std::vector<char*> argvof(std::vector<std::string>& w)
{
    std::vector<char*> v;
    for (auto& s : w)
        v.push_back(s.data());
    v.push_back(nullptr);
    return v;
}

void rundriver(std::vector<std::string> w)
{
    auto v = argvof(w);
    driver(int(w.size()), v.data());
}

TEST(DriverDeath, CommandLineReports)
{
    static const std::string huge(20000, 'q');
    kit::expectdeaths({
        {[] { rundriver({"tolvenka"}); }, "\nABORT:- tolvenka requires mode \\(mtoa or atom\\) and file name\n"},
        {[] { rundriver({"tolvenka", "-qkey", "A"}); }, "requires mode \\(mtoa or atom\\)"},
        {[] { rundriver({"tolvenka", "", "x"}); }, "requires convert mode of M for mac-asc or A for asc-mac"},
        {[] { rundriver({"tolvenka", "-qkey", huge, huge}); }, "requires convert mode"},
        {[] { rundriver({"tolvenka", "a", huge}); }, "ABORT:- File name too long: q{100}"},
    });
}

void showtrig() { std::fprintf(stderr, "trigkey=%u\n", unsigned(trigkey)); }

void qkeyrun(const char* first)
{
    convreset();
    std::atexit(showtrig);
    rundriver({"tolvenka", first, "x", "f"});
}

TEST(DriverDeath, QkeySetsTheTrigger)
{
    // the option is taken before the mode word can stop the run
    kit::expectdeaths({
        {[] { qkeyrun("-qkey"); }, "trigkey=65"},
        {[] { qkeyrun("-qkeys"); }, "trigkey=110"},
    });
}

}  // namespace

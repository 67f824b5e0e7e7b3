// The program as an unlucky or hostile run meets it: a terminal that must
// not obey the names a file holds, a file-size limit, a reader that went
// away.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runbin.h"

namespace {

using namespace kit;

// A text form whose key stream holds one unresolved token: a title-setting
// escape sequence.
const std::string hostile = "\x1b]0;owned\x07";
std::string hostileasc() { return std::string(100, 'h') + "ab{" + hostile + "}cd"; }

// At a pseudo-terminal that is its controlling terminal, with TERM=dumb so
// that only what the program prints arrives.
runres atterminal(const std::string& dir, const std::vector<std::string>& args)
{
    return run(dir, args, {.env = {"TERM=dumb"}, .out = outto::terminal, .limit = 10});
}

TEST(DriverEnd, EchoedNamesAreShownAtATerminal)
{
    scratch d;
    spit(d / "demo.asc", hostileasc());
    runres r = atterminal(d.path, {"A", "demo"});
    EXPECT_EQ(r.status, 0);
    std::string got = r.out;
    EXPECT_NE(got.find("Key value not found for ^[]0;owned^G\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
    EXPECT_EQ(slurp(d / "demo.mac"), std::string(100, 'h') + "ab{" + hostile + "}cd");

    r = atterminal(d.path, {"M", "\x1b[2J\x1b]52;c;aGk=\x07"});
    EXPECT_EQ(r.status, 255);
    got = r.out;
    EXPECT_NE(got.find("ABORT:- Error opening ^[[2J^[]52;c;aGk=^G.mac \r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
}

// An 8-bit terminal obeys 80h to 9Fh (9Bh is CSI, 9Dh OSC): shown as the
// checker shows them where the locale is not UTF-8; in UTF-8 the encoded
// controls U+0080 to U+009F are shown, and a lone byte, no character
// there, passes.
TEST(DriverEnd, EightBitControlsShownByTheLocale)
{
    const struct {
        const char* locale;
        std::string name, shown;
    } rows[] = {
        {"LC_ALL=C", "\x9d" "0;owned\x9c", "\\x9D0;owned\\x9C"},
        {"LC_ALL=C", "\x9b" "2J\xc2\x9b", "\\x9B2J\xc2\\x9B"},
        {"LC_ALL=C.UTF-8", "\xc2\x9d" "0;owned\xc2\x9c", "\\u009D0;owned\\u009C"},
        {"LC_ALL=C.UTF-8", "\x9b" "2J\xc3\xa9\xc2\xa0", "\x9b" "2J\xc3\xa9\xc2\xa0"},
    };
    for (const auto& row : rows) {
        scratch d;
        spit(d / "demo.asc", std::string(100, 'h') + "{" + row.name + "}");
        runres r = run(d.path, {"A", "demo"},
                       {.env = {"TERM=dumb", row.locale}, .out = outto::terminal, .limit = 10});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Key value not found for " + row.shown + "\r\n"), std::string::npos)
            << row.locale << ": " << r.out;
        r = run(d.path, {"M", row.name}, {.env = {"TERM=dumb", row.locale}, .out = outto::terminal, .limit = 10});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("ABORT:- Error opening " + row.shown + ".mac \r\n"), std::string::npos)
            << row.locale << ": " << r.out;
        // into a file, every byte as it is
        r = run(d.path, {"M", row.name}, {.env = {row.locale}});
        EXPECT_TRUE(r.err.ends_with(abortmsg("Error opening " + row.name + ".mac "))) << row.locale;
    }
}

TEST(DriverEnd, EchoedNamesStayExactInFiles)
{
    scratch d;
    spit(d / "demo.asc", hostileasc());
    runres r = run(d.path, {"A", "demo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Key value not found for " + hostile + "\n"), std::string::npos) << r.out;

    r = run(d.path, {"M", "\x1b[2J"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with(abortmsg("Error opening \x1b[2J.mac "))) << r.err;
}

// A run with the file-size limit set and its output to a pipe whose reader
// is still there (and drained) or gone before the run.
runres limited(const std::string& dir, const std::vector<std::string>& args, rlim_t fsize, bool readergone)
{
    return run(dir, args, {.fsize = fsize, .out = readergone ? outto::gonepipe : outto::pipe});
}

// 3,100 bytes of macro: a text form of over 3 KiB, past a limit of 1 KiB.
std::string bigmac() { return std::string(100, ' ') + std::string(3000, 'q'); }

// Converts big in d past a 1 KiB limit: the run ends with the write error
// and leaves d as it was, the old text form kept.  Answers d's listing.
std::set<std::string> failsclean(const scratch& d, bool readergone)
{
    spit(d / "big.mac", bigmac());
    spit(d / "big.asc", "old");
    auto before = listing(d.path);
    runres e = limited(d.path, {"M", "big"}, 1024, readergone);
    EXPECT_EQ(e.status, 255);
    EXPECT_EQ(e.err, abortmsg("blckwrit write error"));
    EXPECT_EQ(listing(d.path), before);
    EXPECT_EQ(slurp(d / "big.asc"), "old");
    return before;
}

TEST(DriverEnd, FileSizeLimitIsAFullDisk)
{
    scratch d;
    failsclean(d, false);
}

TEST(DriverEnd, GoneReaderAndFailedWriteStillCleanUp)
{
    scratch d;
    auto before = failsclean(d, true);

    // with room to write, the conversion is done and says so
    runres e = limited(d.path, {"M", "big"}, 1 << 20, true);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(listing(d.path), before);
    scratch plain;
    spit(plain / "big.mac", bigmac());
    ASSERT_EQ(run(plain.path, {"M", "big"}).status, 0);
    EXPECT_EQ(slurp(d / "big.asc"), slurp(plain / "big.asc"));
}

// A lone --help or --version answers with the banner (the version), the
// usage after it for --help, status 0; every other short or odd command
// line keeps the fatal report, status 255, and writes nothing.
TEST(DriverEnd, HelpAndVersionAlone)
{
    const std::string banner = "\nTolvenka - Macro Conversion Utility\nVer 2.0  .mac <-> .asc\n";
    const std::string usage = abortmsg("tolvenka requires mode (mtoa or atom) and file name");
    const std::string badmode = abortmsg("tolvenka requires convert mode of M for mac-asc or A for asc-mac");
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const row rows[] = {
        {{"--version"}, 0, ""},
        {{"--help"}, 0, ""},
        {{}, 255, usage},
        {{"-h"}, 255, usage},
        {{"--HELP"}, 255, usage},
        {{"--helpx"}, 255, usage},
        {{"-qkey", "--help"}, 255, usage},
        {{"--help", "x"}, 255, badmode},
        {{"--version", "--help"}, 255, badmode},
    };
    for (const auto& c : rows) {
        scratch d;
        runres r = run(d.path, c.args);
        std::string line = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << line;
        EXPECT_EQ(r.err, c.err) << line;
        EXPECT_EQ(r.out.substr(0, banner.size()), banner) << line;
        if (c.args.size() == 1 && c.args[0] == "--version") {
            EXPECT_EQ(r.out, banner);
        }
        if (c.args.size() == 1 && c.args[0] == "--help") {
            EXPECT_EQ(r.out.substr(banner.size()).rfind("usage: tolvenka [-qkey] M|A file\n", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("man tolvenka\n"), std::string::npos) << r.out;
        }
        if (c.status != 0) {
            EXPECT_EQ(r.out, banner) << line;
        }
        EXPECT_TRUE(std::filesystem::is_empty(d.path)) << line;
    }
    // the answer unwritten is a failure
    scratch d;
    EXPECT_EQ(run(d.path, {"--help"}, {.out = outto::full}).status, 1);
}

// A text form that gives no bytes (a line break alone) makes an empty
// macro file, over a longer one: nothing of the old file, nothing padded.
TEST(DriverEnd, EmptyResultIsAnEmptyFile)
{
    scratch d;
    spit(d / "e.mac", std::string(300, 'x'));
    for (const std::string text : {"\n", "\r\n"}) {
        spit(d / "e.asc", text);
        runres r = run(d.path, {"A", "e"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(kit::exists(d / "e.mac"));
        EXPECT_EQ(slurp(d / "e.mac"), "");
    }
}

}  // namespace

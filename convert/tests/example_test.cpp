/*
 * Holds the demo macro and its text form against each other: through mactoascii in memory, through
 * the program in both directions, and through the Python generator. The example files are only
 * read; program and generator write to scratch directories.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "convert.h"
#include "runbin.h"

namespace {

using namespace kit;

const std::string exdir = std::string(TOLVENKA_SOURCE_DIR) + "/examples";

TEST(Example, MactoasciiGivesDemoAsc)
{
    std::string mac = slurp(exdir + "/demo.mac"), asc = slurp(exdir + "/demo.asc");
    // The first 100 bytes are header, so only a longer file has a key stream to convert.
    ASSERT_GT(mac.size(), 100u);
    ASSERT_FALSE(asc.empty());
    // Host-command state outlives a call, so an earlier test could otherwise change how these keys
    // are written.
    convreset();
    std::vector<char> out(10000);
    int16_t r = mactoascii(reinterpret_cast<const uint8_t*>(mac.data()), out.data(),
                           uint16_t(mac.size()), 10000);
    // A text that does not fit gives -1, which cast to size_t below would be a huge length.
    ASSERT_GT(r, 0);
    EXPECT_EQ(std::string(out.data(), size_t(r)), asc);
    convreset();
}

TEST(Example, ProgramGivesDemoAsc)
{
    scratch d;
    spit(d / "demo.mac", slurp(exdir + "/demo.mac"));
    runres r = run(d.path, {"M", "demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("\nTolvenka - Macro Conversion Utility\nVer 2.0", 0), 0u) << r.out;
    EXPECT_EQ(slurp(d / "demo.asc"), slurp(exdir + "/demo.asc"));
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"demo.mac", "demo.asc"}));
}

// The text form converts back to the very bytes of the example; its one
// unresolved token is announced and kept as written.
TEST(Example, ProgramGivesDemoMacBack)
{
    scratch d;
    spit(d / "demo.asc", slurp(exdir + "/demo.asc"));
    runres r = run(d.path, {"A", "demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Key value not found for braces\n"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(d / "demo.mac"), slurp(exdir + "/demo.mac"));
}

// The committed files are the generator's: regenerating gives the same bytes.
TEST(Example, GeneratorMadeTheCommittedFiles)
{
    // Probing python3 alone lets a host without it skip, while a failing generator still fails the
    // test.
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3";
    scratch d;
    std::string cmd = "python3 '" + exdir + "/makedemo.py' '" + d.path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(d / "demo.mac"), slurp(exdir + "/demo.mac"));
    EXPECT_EQ(slurp(d / "demo.asc"), slurp(exdir + "/demo.asc"));
}

}  // namespace

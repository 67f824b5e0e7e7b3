// Block transfer through the host's files, in a scratch directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "diskio.h"
#include "fake.h"
#include "host.h"
#include "drivedir.h"
#include "rt.h"

using namespace tolvenka;

namespace {

using kit::listing;
using kit::procwd;
using kit::slurp;
using kit::spit;

// Asks for the current directory with drive number 0. A failed call is recorded but does not end
// the test, so the caller's comparison still runs.
std::string dcwd()
{
    std::string s;
    EXPECT_TRUE(plat->getcwd(0, s));
    return s;
}

// A scratch directory made current for the FCB services (the process's own
// directory stays where it is).
class HostFiles : public testing::Test {
protected:
    // Has to stand before tmp, which is initialised from its path; members are built in the order
    // they are declared.
    kit::drivedir drive;
    const std::string tmp = drive.path;
    // A fatal failure here keeps the test body from running, so no test touches files outside the
    // scratch directory.
    void SetUp() override { ASSERT_TRUE(drive.enter(hostplat())); }
    std::string at(const std::string& n) { return drive / n; }
    // the scratch directory as 47h answers it
    std::string here()
    {
        // The leading slash is dropped because the answer carries no root mark: /tmp/ab is
        // expected as tmp\ab.
        std::string s = tmp.substr(1);
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }
};

TEST(Padcopy, BoundAndFill)
{
    // Twelve bytes for a bound of 10: text in 0 to 9, the closing zero in 10, and byte 11 as a
    // guard that must keep its x. The short text shows that the rest is filled with zeros, the
    // long one that twenty letters are cut to ten and still closed.
    char d[12];
    std::memset(d, 'x', sizeof d);
    padcopy(d, "abcde", 10);
    EXPECT_EQ(std::string(d, 5), "abcde");
    for (int i = 5; i <= 10; i++)
        EXPECT_EQ(d[i], 0) << i;
    EXPECT_EQ(d[11], 'x');
    padcopy(d, "abcdefghijklmnopqrst", 10);
    EXPECT_EQ(std::string(d), "abcdefghij");
    EXPECT_EQ(d[11], 'x');
}

TEST(Splitpath, Examples)
{
    // The rules the table pins down: the directory keeps its drive and loses its last separator
    // unless that is the root; the extension starts at the first dot of the name, so c.d.e splits
    // into c and d.e; dots in the directory do not count; a blank ends the path.
    struct {
        const char *path, *drv, *dir, *name, *ext;
    } cases[] = {
        {"C:\\MACROS\\TEST.MAC", "C:", "C:\\MACROS", "TEST", "MAC"},
        {"\\TEST.MAC", "", "\\", "TEST", "MAC"},
        {"C:\\TEST.MAC", "C:", "C:\\", "TEST", "MAC"},
        {"C:TEST", "C:", "C:", "TEST", ""},
        {"TEST.MAC", "", "", "TEST", "MAC"},
        {"a/b/c.d.e", "", "a/b", "c", "d.e"},
        {"/tmp/x.mac", "", "/tmp", "x", "mac"},
        {"../up.asc more", "", "..", "up", "asc"},
        {"dir\\", "", "dir", "", ""},
    };
    for (auto& c : cases) {
        std::string d, dir, n, e;
        splitpath(c.path, d, dir, n, e);
        EXPECT_EQ(d, c.drv) << c.path;
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(n, c.name) << c.path;
        EXPECT_EQ(e, c.ext) << c.path;
    }
    // a path far longer than any buffer of the old design
    std::string longp = "C:" + std::string(300, 'd') + "\\" + std::string(200, 'n') + ".mac";
    std::string d, dir, n, e;
    splitpath(longp.c_str(), d, dir, n, e);
    // The drive text counts as part of the directory: 2 characters for C: and 300 for the name.
    EXPECT_EQ(dir.size(), 302u);
    EXPECT_EQ(n.size(), 200u);
    EXPECT_EQ(e, "mac");
}

TEST(Enterdir, NameTextKeepsTheExtensionOfALongName)
{
    fake::reset();
    char name[16];
    std::memset(name, 'x', sizeof name);
    // Neither path has a directory to change to, and the result is null for the first. What
    // matters is the name text: the name is cut to 8 and the extension to 3 separately, so a long
    // name does not push the extension out. A drive prefix is kept and not counted in the 8.
    EXPECT_EQ(enterdir("verylongname.mac", name), nullptr);
    EXPECT_STREQ(name, "verylong.mac");
    enterdir("C:abcdefghijk.asciz", name);
    EXPECT_STREQ(name, "C:abcdefgh.asc");
}

TEST_F(HostFiles, DriverRoadBothWays)
{
    std::string data;
    // Steps of 7 run through all 256 byte values before repeating, so zeros, line ends and control
    // codes are in the data and a text conversion on the way would show.
    for (int i = 0; i < 3000; i++)
        data += char(i * 7);
    spit(at("demo.mac"), data);

    fcb* f = blckopen("demo.mac", 0);
    ASSERT_NE(f, nullptr);
    // Drives count from A as 1, so C is 3. The name gave no drive; the open filled in the current
    // one.
    EXPECT_EQ(f->d.drive, 3);
    EXPECT_EQ(get32(f->d.fsize), 3000u);
    EXPECT_EQ(get16(f->d.recsize), 128u);
    EXPECT_STREQ(f->path, "demo.mac");
    uint16_t len = uint16_t(get32(f->d.fsize));
    auto* buf = static_cast<char*>(xalloc(len));
    // With a record size of 1 the count and the result are both in bytes, whatever record size the
    // block itself holds.
    EXPECT_EQ(blckread(f, buf, 1, len, 0), len);
    EXPECT_EQ(std::string(buf, len), data);
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);

    fcb* g = blckcreat("demo.asc", 0, 1, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(blckwrit(g, buf, 1, len, 0), int16_t(len));
    EXPECT_EQ(blckclose(g), 0);
    xfree(g);
    xfree(buf);
    EXPECT_EQ(slurp(at("demo.asc")), data);
    // The exact set also proves that nothing temporary is left beside the two files after the
    // close.
    EXPECT_EQ(listing(tmp), (std::set<std::string>{"demo.asc", "demo.mac"}));
    EXPECT_EQ(dcwd(), here());
}

TEST_F(HostFiles, NamesFoundInAnyCase)
{
    // Both directions are needed: a file in capitals asked for in small letters, then the reverse.
    // The lengths and contents show that the right file was opened.
    spit(at("DEMO.MAC"), "upper");
    spit(at("low.asc"), "lower");
    fcb* f = blckopen("demo.mac", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(get32(f->d.fsize), 5u);
    blckclose(f);
    xfree(f);
    f = blckopen("LOW.ASC", 0);
    ASSERT_NE(f, nullptr);
    char b[5];
    EXPECT_EQ(blckread(f, b, 1, 5, 0), 5);
    EXPECT_EQ(std::string(b, 5), "lower");
    blckclose(f);
    xfree(f);
}

TEST_F(HostFiles, CreateSpeltAsAsked)
{
    // The case of the letters reaches the disk as given; the last name loses what goes beyond
    // eight letters.
    for (const char* n : {"demo.asc", "DEMO2.asc", "Mixed.Mac", "verylongname.mac"}) {
        fcb* f = blckcreat(n, 0, 1, 0);
        ASSERT_NE(f, nullptr) << n;
        EXPECT_EQ(blckclose(f), 0);
        xfree(f);
    }
    EXPECT_EQ(listing(tmp),
              (std::set<std::string>{"demo.asc", "DEMO2.asc", "Mixed.Mac", "verylong.mac"}));
}

TEST_F(HostFiles, CreateReplacesInPlaceKeepingPermissions)
{
    spit(at("Demo.ASC"), "old contents");
    // A mode unlike the usual 0644 for new files, so that finding it again at the end means it was
    // carried over.
    ASSERT_EQ(chmod(at("Demo.ASC").c_str(), 0640), 0);
    fcb* f = blckcreat("demo.asc", 0, 1, 0);
    ASSERT_NE(f, nullptr);
    // The block already describes the new, empty file, while the disk still shows the old one.
    EXPECT_EQ(get32(f->d.fsize), 0u);
    // the old file stays whole until the new one is closed
    EXPECT_EQ(slurp(at("Demo.ASC")), "old contents");
    EXPECT_EQ(blckwrit(f, "new", 1, 3, 0), 3);
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    // One name, in the old spelling: the close put the new contents under the existing file's name
    // instead of adding demo.asc next to it.
    EXPECT_EQ(listing(tmp), std::set<std::string>{"Demo.ASC"});
    EXPECT_EQ(slurp(at("Demo.ASC")), "new");
    struct stat st;
    ASSERT_EQ(stat(at("Demo.ASC").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(HostFiles, CreateOfEmptyAndSizedFiles)
{
    spit(at("old.mac"), "something");
    fcb* f = blckcreat("old.mac", 0, 1, 0);
    ASSERT_NE(f, nullptr);
    // Nothing was written, yet this close is what empties the old file.
    blckclose(f);
    xfree(f);
    EXPECT_EQ(slurp(at("old.mac")), "");
    // The last two arguments are record size and record count: 10 records of 128 give 1280 bytes
    // without a single write, and the random record field is left at 10.
    f = blckcreat("ten.dat", 0, 128, 10);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(get32(f->d.fsize), 1280u);
    EXPECT_EQ(get32(f->d.randrec), 10u);
    blckclose(f);
    xfree(f);
    EXPECT_EQ(slurp(at("ten.dat")).size(), 1280u);
}

TEST_F(HostFiles, MissingFileOrFailedCreateLeavesTheDirectory)
{
    ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("sub/x.asc").c_str(), 0755), 0);  // a directory of the name
    // Taken before the failures, so that a block not released on one of the error paths shows up
    // as a higher count below.
    unsigned blocks = heapcount();
    for (const char* p : {"nosuch.mac", "sub\\nosuch.mac", "sub/nosuch.mac", "nodir/a.mac",
                          "B:demo.mac"}) {
        EXPECT_EQ(blckopen(p, 0), nullptr) << p;
        EXPECT_EQ(dcwd(), here()) << p;
    }
    // Different reasons to fail: a directory already has the name, the directory does not exist,
    // the name is a pattern, the drive is absent, or there is no name at all.
    for (const char* p : {"sub/x.asc", "nodir/y.asc", "sub/*.asc", "B:y.asc", "sub/"}) {
        EXPECT_EQ(blckcreat(p, 0, 1, 0), nullptr) << p;
        EXPECT_EQ(dcwd(), here()) << p;
    }
    EXPECT_EQ(heapcount(), blocks);
    EXPECT_EQ(listing(at("sub")), std::set<std::string>{"x.asc"});
}

TEST_F(HostFiles, NamesTheParseWouldCutAreRefused)
{
    // The files a and x.a are decoys. A parse that stops at the plus sign would turn a+b.mac into
    // a, and a create would then empty the wrong file; x.a.b would come down to x.a in the same
    // way.
    spit(at("a"), "not this one");
    spit(at("a+b.mac"), "unreachable");
    spit(at("x.a"), "nor this");
    for (const char* p : {"a+b.mac", "a,b.mac", "a=b", "x.a.b", "a[1].mac"}) {
        EXPECT_EQ(blckopen(p, 0), nullptr) << p;
        EXPECT_EQ(blckcreat(p, 0, 1, 0), nullptr) << p;
    }
    EXPECT_EQ(listing(tmp), (std::set<std::string>{"a", "a+b.mac", "x.a"}));
    EXPECT_EQ(slurp(at("a")), "not this one");
    // a name or extension longer than DOS holds is cut, not refused
    fcb* f = blckcreat("x.abcd", 0, 1, 0);
    ASSERT_NE(f, nullptr);
    blckclose(f);
    xfree(f);
    EXPECT_EQ(slurp(at("x.abc")), "");
}

TEST_F(HostFiles, RelativeAndAbsolutePaths)
{
    ASSERT_EQ(mkdir(at("Macros").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("Macros/deep").c_str(), 0755), 0);
    spit(at("Macros/deep/a.mac"), "abc");
    // The directories are spelt in another case than on disk, so the match has to work on each
    // part of the path, not on the file name alone.
    std::string abs = tmp + "/macros/DEEP/A.MAC";
    std::string dosabs = "C:" + abs;
    std::replace(dosabs.begin(), dosabs.end(), '/', '\\');
    for (std::string p : {std::string("macros/deep/a.mac"), std::string("MACROS\\DEEP\\a.mac"),
                          std::string("./Macros/./deep/../deep/a.mac"), abs, dosabs}) {
        fcb* f = blckopen(p.c_str(), 0);
        ASSERT_NE(f, nullptr) << p;
        EXPECT_EQ(get32(f->d.fsize), 3u) << p;
        // The current directory must be back as soon as the open returns, not at the close; the
        // close then has to work without it.
        EXPECT_EQ(dcwd(), here()) << p;
        EXPECT_EQ(blckclose(f), 0) << p;
        xfree(f);
    }
    // The existing Macros is used for the small-letter spelling, as the check below by its real
    // name shows.
    fcb* f = blckcreat("macros/deep/out.asc", 0, 1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(blckwrit(f, "xy", 1, 2, 0), 2);
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    EXPECT_EQ(slurp(at("Macros/deep/out.asc")), "xy");
}

TEST_F(HostFiles, LongPathKeeps66)
{
    std::string dir = tmp;
    std::string rel;
    // Each part is 10 letters and a slash, so six make 66 characters, and the name brings the path
    // to 82. The 66 kept are thus exactly the directories.
    for (int i = 0; i < 6; i++) {
        rel += "component" + std::to_string(i) + "/";
        dir += "/component" + std::to_string(i);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    rel += "verylongname.mac";
    spit(dir + "/VERYLONG.MAC", "12345");
    ASSERT_GT(rel.size(), 66u);
    fcb* f = blckopen(rel.c_str(), 0);
    ASSERT_NE(f, nullptr);
    // The cut affects the text kept in the block, not the open itself, which still reaches the
    // file.
    EXPECT_EQ(std::string(f->path), rel.substr(0, 66));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(f)[103], 0);
    EXPECT_EQ(get32(f->d.fsize), 5u);
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    EXPECT_EQ(dcwd(), here());
}

TEST_F(HostFiles, ReadsPastTheEnd)
{
    spit(at("ten.dat"), "0123456789");
    fcb* f = blckopen("ten.dat", 0);
    ASSERT_NE(f, nullptr);
    char b[20];
    // Ten bytes less a start at 4 leave 6. A start at or beyond the end gives 0, not -1.
    EXPECT_EQ(blckread(f, b, 1, 20, 4), 6);
    EXPECT_EQ(std::string(b, 6), "456789");
    EXPECT_EQ(blckread(f, b, 1, 5, 10), 0);
    EXPECT_EQ(blckread(f, b, 1, 5, 1000), 0);
    // records of 4: two whole, then the partial one zero-filled and counted
    std::memset(b, 'x', sizeof b);
    EXPECT_EQ(blckread(f, b, 4, 5, 0), 3);
    // The length is given because the text holds zeros, where a plain literal would stop.
    EXPECT_EQ(std::string(b, 12), std::string("0123456789\0\0", 12));
    blckclose(f);
    xfree(f);
}

TEST_F(HostFiles, ProcessDirectoryNeverChanges)
{
    ASSERT_EQ(mkdir(at("d").c_str(), 0755), 0);
    spit(at("d/f.mac"), "1");
    fcb* f = blckopen("d/f.mac", 0);
    ASSERT_NE(f, nullptr);
    // Checked with the file still open and again after the close, as either step could move the
    // process.
    EXPECT_EQ(procwd(), drive.start);
    blckclose(f);
    xfree(f);
    EXPECT_EQ(procwd(), drive.start);
}

TEST(BlockFatal, NullFcb)
{
    // Static, so that the lambdas can use it without a capture.
    static char b[4];
    kit::expectdeaths({
        {[] { blckread(nullptr, b, 1, 1, 0); }, "\nABORT:- blckread: fcb = 0\n"},
        {[] { blckwrit(nullptr, b, 1, 1, 0); }, "\nABORT:- blckwrit: fcb = 0\n"},
        {[] { blckclose(nullptr); }, "\nABORT:- blckclose: fcb = 0\n"},
    });
}

}  // namespace

namespace {

// The same road over the fake drive, for what the host cannot be made to do.
class FakeFiles : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    bool called(const std::string& what)
    {
        // Compares the start of each logged call, so "chdir" finds a change to anywhere and "chdir
        // B:" also matches "chdir B:\".
        for (auto& c : fake::filecalls())
            if (c.compare(0, what.size(), what) == 0)
                return true;
        return false;
    }
};

TEST_F(FakeFiles, FullDiskGivesMinusOne)
{
    fcb* f = blckcreat("full.asc", 0, 1, 0);
    ASSERT_NE(f, nullptr);
    // Room for 10 of the 25 bytes: the result is -1, not a short count. Once the limit is lifted
    // with -1, the same write from record 0 covers whatever the first attempt left.
    fake::diskfull(10);
    std::string data(25, 'd');
    EXPECT_EQ(blckwrit(f, data.data(), 1, 25, 0), -1);
    fake::diskfull(-1);
    EXPECT_EQ(blckwrit(f, data.data(), 1, 25, 0), 25);
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    std::string got;
    ASSERT_TRUE(fake::getfile("/full.asc", got));
    EXPECT_EQ(got, data);
}

TEST_F(FakeFiles, FailingCloseGivesMinusOne)
{
    fake::addfile("/old.asc", "old");
    fcb* f = blckcreat("old.asc", 0, 1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(blckwrit(f, "new", 1, 3, 0), 3);
    // The write has already reported 3 bytes, so the close result is the one place where the
    // caller learns that the new contents did not arrive; the old file stays.
    fake::closefail(true);
    EXPECT_EQ(blckclose(f), -1);
    EXPECT_TRUE(heapowns(f));  // still the caller's to release
    xfree(f);
    std::string got;
    ASSERT_TRUE(fake::getfile("/old.asc", got));
    EXPECT_EQ(got, "old");
}

TEST_F(FakeFiles, DirectoryChangedAndRestored)
{
    fake::addfile("/macros/sub/t.mac", "abc");
    fake::drives(1u << 1 | 1u << 2);  // B: and C:
    fake::addfile("B:/t.mac", "on b");
    ASSERT_TRUE(plat->chdir("\\macros"));
    fcb* f = blckopen("sub\\t.mac", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fake::cwdof(), "/macros");
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    const auto& calls = fake::filecalls();
    // getdrive, getcwd, chdir to the directory, parse, open, chdir back ...
    std::vector<std::string> first(calls.begin() + 1, calls.begin() + 7);
    EXPECT_EQ(first, (std::vector<std::string>{"getdrive", "getcwd 3", "chdir sub",
                                               "parse t.mac", "open T       MAC",
                                               "chdir C:\\macros"}));
    // .. from a first-level directory is the root, to read and to write
    fake::addfile("/r.mac", "root");
    f = blckopen("..\\r.mac", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(get32(f->d.fsize), 4u);
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    f = blckcreat("../n.asc", 0, 1, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(blckwrit(f, "new", 1, 3, 0), 3);
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    std::string got;
    EXPECT_TRUE(fake::getfile("/n.asc", got));
    EXPECT_EQ(got, "new");
    // The way back leads to the directory that was current, not to the root the files were in.
    EXPECT_EQ(fake::cwdof(), "/macros");
    ASSERT_TRUE(plat->chdir(".."));
    EXPECT_EQ(fake::cwdof(), "/");
    ASSERT_TRUE(plat->chdir("macros"));
    // a drive text alone: the change to it is made and undone
    f = blckopen("B:t.mac", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(called("chdir B:"));
    EXPECT_TRUE(called("getcwd 2"));
    EXPECT_TRUE(called("chdir B:\\"));
    EXPECT_EQ(get32(f->d.fsize), 4u);
    blckclose(f);
    xfree(f);
}

TEST_F(FakeFiles, UnreadableDirectoryActsNowhereElse)
{
    // A decoy: code that went on in the current directory after failing to enter sub would open
    // this file, or replace it on create.
    fake::addfile("/t.mac", "root copy");
    fake::addfile("/sub/x.mac", "x");
    unsigned blocks = heapcount();
    fake::cwdfail(true);
    EXPECT_EQ(blckopen("sub/t.mac", 0), nullptr);
    EXPECT_EQ(blckopen("sub/x.mac", 0), nullptr);
    EXPECT_EQ(blckcreat("sub/t.mac", 0, 1, 0), nullptr);
    EXPECT_FALSE(called("open"));
    EXPECT_FALSE(called("create"));
    EXPECT_FALSE(called("chdir"));  // a change that could not be undone is not made
    EXPECT_EQ(fake::cwdof(), "/");
    // without a directory part nothing needs reading
    fcb* f = blckopen("t.mac", 0);
    ASSERT_NE(f, nullptr);
    blckclose(f);
    xfree(f);
    fake::cwdfail(false);

    // The other half: the directory can be read again, but the change to sub fails, and the name
    // must still not be tried in the root.
    fake::chdirfail(true);
    EXPECT_EQ(blckopen("sub/t.mac", 0), nullptr);
    EXPECT_EQ(blckcreat("sub/t.mac", 0, 1, 0), nullptr);
    EXPECT_EQ(fake::cwdof(), "/");
    EXPECT_EQ(heapcount(), blocks);
    EXPECT_EQ(fake::listing("/"), (std::vector<std::string>{"sub", "t.mac"}));
    EXPECT_EQ(fake::listing("/sub"), std::vector<std::string>{"x.mac"});
}

TEST_F(FakeFiles, PrinterNamesNeverWriteADisk)
{
    fcb* f = blckcreat("PRNLIST.ASC", 0, 1, 0);
    ASSERT_NE(f, nullptr);
    // Marks the end of the log so far, so that the create's own calls are left out of the check.
    size_t before = fake::filecalls().size();
    blckwrit(f, "ab", 1, 2, 0);
    std::vector<std::string> after(fake::filecalls().begin() + long(before),
                                   fake::filecalls().end());
    for (auto& c : after) {
        EXPECT_NE(c.compare(0, 8, "blkwrite"), 0) << c;
        EXPECT_NE(c, "setdta");
    }
    blckclose(f);
    xfree(f);
    std::string got;
    // The file exists because the create made it; it is empty because the two bytes did not go to
    // it.
    ASSERT_TRUE(fake::getfile("/PRNLIST.ASC", got));
    EXPECT_EQ(got, "");
}

TEST_F(FakeFiles, InvalidDriveIsNull)
{
    unsigned blocks = heapcount();
    // The heap count after both failures shows that a block obtained on the way is released.
    EXPECT_EQ(blckopen("A:demo.mac", 0), nullptr);
    EXPECT_EQ(blckcreat("Q:demo.asc", 0, 1, 0), nullptr);
    EXPECT_EQ(heapcount(), blocks);
    EXPECT_EQ(fake::cwdof(), "/");
}

TEST_F(FakeFiles, NoLetterBeforeTheColonIsAnInvalidDrive)
{
    // not a pattern "1" either (where the name would stop at the colon)
    fake::addfile("/1", "one");
    fake::addfile("/x.mac", "x");
    fake::adddir("/sub");
    unsigned blocks = heapcount();
    // The @ stands just before A in the character set, so counting drives from A as 1 would make
    // it 0, the number used for the current drive, and open the wrong x.mac.
    for (const char* path : {"1:x", "?:x.mac", "1:sub/x.mac", "@:\\x.mac"})
        EXPECT_EQ(blckopen(path, 0), nullptr) << path;
    EXPECT_EQ(blckcreat("?:new.asc", 0, 1, 0), nullptr);
    // The pattern parse refuses it too, and makefcb gives its block back.
    EXPECT_EQ(makefcb("1:*.*"), nullptr);
    EXPECT_FALSE(fake::exists("/new.asc"));
    EXPECT_FALSE(called("chdir"));
    EXPECT_EQ(heapcount(), blocks);
    EXPECT_EQ(fake::cwdof(), "/");
}

}  // namespace

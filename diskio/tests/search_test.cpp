// Directory search over a real scratch directory and over the fake.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "diskio.h"
#include "drivedir.h"
#include "fake.h"
#include "host.h"
#include "hostandfake.h"
#include "rt.h"

using namespace tolvenka;

namespace {

// Checks how a pattern block leads a search through a directory. Makefcb turns a wildcard into the
// block, findfile starts the search, and nextfile with that same pattern steps it until null. Each
// hit is a newly allocated block that the test opens with findopen or frees with xfree, while the
// pattern keeps the search's place and is freed last. Names are compared as eleven characters,
// blank padded, without a dot. Some cases need a real directory, some the fake's file table, and
// the Search suite runs on both.
std::string name11(const fcb* f) { return std::string(f->d.name, 8) + std::string(f->d.ext, 3); }

class SearchHost : public testing::Test {
protected:
    // Declared before tmp, whose initializer reads drive.path: members are built in declaration
    // order.
    kit::drivedir drive;
    const std::string tmp = drive.path;
    void SetUp() override { ASSERT_TRUE(drive.enter(hostplat())); }
    void put(const std::string& name, const std::string& data)
    {
        std::ofstream(tmp + "/" + name, std::ios::binary) << data;
    }
};

// Only the regular files whose names fit 8.3 may come back. The hidden name, the overlong one, the
// one with two dots and the directory dir.mac must all be passed over.
TEST_F(SearchHost, EveryMatchOnceInByteOrderThenOpened)
{
    put("zeta.mac", "zeta contents");
    put("ALPHA.MAC", "alpha");
    put("Beta.mac", "beta!");
    put("notes.txt", "not a macro");
    put(".secret.mac", "hidden");
    put("toolongname.mac", "long");
    put("two.dots.mac", "dots");
    ASSERT_EQ(mkdir((tmp + "/dir.mac").c_str(), 0755), 0);

    fcb* pat = makefcb("*.MAC");
    ASSERT_NE(pat, nullptr);
    EXPECT_EQ(std::string(pat->d.name, 8), "????????");
    EXPECT_EQ(std::string(pat->d.ext, 3), "MAC");
    std::vector<std::string> names, contents;
    // Counted after the pattern is allocated, so an equal count after the loop shows that every
    // found block was given back and that the search holds no heap block of its own.
    unsigned blocks = heapcount();
    for (fcb* f = findfile(pat); f; f = nextfile(pat)) {
        EXPECT_EQ(f->d.drive, 3);
        names.push_back(name11(f));
        // The size must be read before findopen, which lays the block out anew as an fcb. It sits
        // at byte 29: one drive byte, then offset 28 of the directory entry.
        uint32_t size = get32(reinterpret_cast<uint8_t*>(f) + 29);
        ASSERT_EQ(findopen(f), f);
        EXPECT_EQ(f->d.currec, 0);
        EXPECT_EQ(get16(f->d.recsize), 128);
        EXPECT_EQ(get32(f->d.randrec), 0u);
        EXPECT_EQ(get32(f->d.fsize), size);
        std::string buf(size, '\0');
        EXPECT_EQ(blckread(f, buf.data(), 1, uint16_t(size), 0), size);
        contents.push_back(buf);
        EXPECT_EQ(blckclose(f), 0);
        xfree(f);
    }
    EXPECT_EQ(heapcount(), blocks);
    EXPECT_EQ(names,
              (std::vector<std::string>{"ALPHA   MAC", "BETA    MAC", "ZETA    MAC"}));
    EXPECT_EQ(contents, (std::vector<std::string>{"alpha", "beta!", "zeta contents"}));
    // A finished search stays finished: asking again gives null and does not start over.
    EXPECT_EQ(nextfile(pat), nullptr);
    xfree(pat);
}

// One entry per 8.3 name, every byte of it counted: names apart only in
// their last byte are both found, spellings of one name once.
TEST_F(SearchHost, NamesApartInTheirLastByteAreBothFound)
{
    put("demo.ab1", "1");
    put("Demo.ab1", "1 again");
    put("DEMO.AB2", "2");
    fcb* pat = makefcb("demo.ab?");
    ASSERT_NE(pat, nullptr);
    std::vector<std::string> names;
    for (fcb* f = findfile(pat); f; f = nextfile(pat)) {
        names.push_back(name11(f));
        xfree(f);
    }
    // in byte order of the host names picked: DEMO.AB2, Demo.ab1
    EXPECT_EQ(names, (std::vector<std::string>{"DEMO    AB2", "DEMO    AB1"}));
    xfree(pat);
}

// The found block holds the entry's last byte where an fcb keeps its
// current record: opened, the record is 0 whatever the size.
TEST_F(SearchHost, OpenedBlockStartsAtRecordZero)
{
    put("big.dat", "");
    ASSERT_EQ(truncate((tmp + "/big.dat").c_str(), 0x03000005), 0);  // sparse
    fcb* pat = makefcb("big.dat");
    fcb* f = findfile(pat);
    ASSERT_NE(f, nullptr);
    // The size is stored low byte first from byte 29, so 0x03000005 puts its top byte, 03h, at
    // byte 32, just where currec lies.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(f)[32], 0x03);
    ASSERT_EQ(findopen(f), f);
    EXPECT_EQ(f->d.currec, 0);
    EXPECT_EQ(get32(f->d.fsize), 0x03000005u);
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    xfree(pat);
}

TEST_F(SearchHost, NoMatchAndPlainNames)
{
    put("one.asc", "1");
    fcb* pat = makefcb("*.mac");
    ASSERT_NE(pat, nullptr);
    unsigned blocks = heapcount();
    // A search without a match returns null and must leave no block behind.
    EXPECT_EQ(findfile(pat), nullptr);
    EXPECT_EQ(heapcount(), blocks);
    xfree(pat);

    pat = makefcb("one.asc");
    ASSERT_NE(pat, nullptr);
    fcb* f = findfile(pat);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(name11(f), "ONE     ASC");
    // Without wildcards a pattern fits one 8.3 name, so there is never a second match.
    EXPECT_EQ(nextfile(pat), nullptr);
    xfree(f);
    xfree(pat);

    EXPECT_EQ(makefcb("b:*.*"), nullptr);
}

// When findopen fails it frees the block itself, so the caller must not xfree it again. Here only
// the pattern is left to free.
TEST_F(SearchHost, FailedOpenReleasesTheBlock)
{
    put("gone.mac", "x");
    fcb* pat = makefcb("*.mac");
    fcb* f = findfile(pat);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(unlink((tmp + "/gone.mac").c_str()), 0);
    unsigned blocks = heapcount();
    EXPECT_EQ(findopen(f), nullptr);
    EXPECT_EQ(heapcount(), blocks - 1);
    EXPECT_FALSE(heapowns(f));
    xfree(pat);
}

// The found block opens the very file found, also when a name an open
// would rather take has come since.
TEST_F(SearchHost, FoundBlockOpensTheFileFound)
{
    put("b.mac", "found");
    fcb* pat = makefcb("*.mac");
    fcb* f = findfile(pat);
    ASSERT_NE(f, nullptr);
    // For a name with no remembered spelling, an open prefers the all upper case file, here B.MAC.
    // The search remembers the spelling b.mac for the block it found, and that exact name is tried
    // first.
    put("B.MAC", "came later");
    ASSERT_EQ(findopen(f), f);
    char buf[5] = {};
    EXPECT_EQ(blckread(f, buf, 1, 5, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "found");
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    xfree(pat);
}

// Two searches are stepped in turn. Each one's place is tied to its own pattern block, so
// advancing one must not move the other.
TEST(SearchFake, IndependentSearches)
{
    fake::reset();
    for (const char* n : {"a.mac", "b.asc", "c.mac", "d.asc"})
        fake::addfile(std::string("/") + n, n);
    fcb* m = makefcb("*.mac");
    fcb* a = makefcb("?.ASC");
    std::vector<std::string> got;
    fcb* x = findfile(m);
    fcb* y = findfile(a);
    while (x || y) {
        if (x) {
            got.push_back(name11(x));
            xfree(x);
            x = nextfile(m);
        }
        if (y) {
            got.push_back(name11(y));
            xfree(y);
            y = nextfile(a);
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"A       MAC", "B       ASC", "C       MAC",
                                             "D       ASC"}));
    xfree(m);
    xfree(a);
}


// 64 searches are kept at once; a 65th takes the place of the one used
// least recently, which then finds nothing more.
TEST(SearchFake, SixtyFourSearchesKeptTheLeastRecentGoes)
{
    fake::reset();
    for (const char* n : {"a.dat", "b.dat", "c.dat"})
        fake::addfile(std::string("/") + n, n);
    // Steps a search once and gives the first letter of the name found, or "-" at its end. The
    // found block is freed here, so callers only compare letters.
    auto next = [](fcb* pat) {
        fcb* f = nextfile(pat);
        if (!f)
            return std::string("-");
        std::string n = name11(f).substr(0, 1);
        xfree(f);
        return n;
    };
    std::vector<fcb*> pats;
    for (int i = 0; i < 65; i++) {
        pats.push_back(makefcb("*.dat"));
        // By now patterns 0 to 63 fill the table and pattern 0 is the oldest. Stepping it makes
        // pattern 1 the least recently used, so the findfile below takes the place of pattern 1.
        if (i == 64) {
            EXPECT_EQ(next(pats[0]), "B");  // the first made the latest used
        }
        fcb* f = findfile(pats.back());
        ASSERT_NE(f, nullptr) << i;
        xfree(f);
    }
    // Pattern 1 still names its old slot, but the check value there now belongs to pattern 64, so
    // it is refused instead of stepping the wrong search.
    EXPECT_EQ(next(pats[1]), "-");
    EXPECT_EQ(next(pats[0]), "C");
    EXPECT_EQ(next(pats[2]), "B");
    EXPECT_EQ(next(pats[64]), "B");
    for (fcb* p : pats)
        xfree(p);
}

// The same search rules over a scratch directory and over the fake.
class Search : public kit::hostandfake {};

// The list of names is fixed when findfile runs, so later files cannot enter it or shift it. Each
// name is looked up again at its turn, which is how the removed C.MAC drops out.
TEST_P(Search, FilesMadeDuringASearchShiftNothing)
{
    // for each *.MAC write its .ASC: each macro once, in order
    for (const char* n : {"A.MAC", "B.MAC", "C.MAC", "D.MAC"})
        put(n, n);
    fcb* pat = makefcb("*.MAC");
    std::vector<std::string> got;
    for (fcb* f = findfile(pat); f; f = nextfile(pat)) {
        std::string n(f->d.name, 8);
        got.push_back(n);
        xfree(f);
        // Cuts the blank padding: "A" and seven blanks become "A.ASC". A full eight-letter name
        // has no blank, and substr then takes it whole.
        std::string out = n.substr(0, n.find(' ')) + ".ASC";
        fcb* o = blckcreat(out.c_str(), 0, 1, 0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(blckwrit(o, "x", 1, 1, 0), 1);
        EXPECT_EQ(blckclose(o), 0);
        xfree(o);
        // and one that would come before the rest
        fcb* e = blckcreat(("0" + out).c_str(), 0, 1, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(blckclose(e), 0);
        xfree(e);
        if (n[0] == 'B')
            remove("C.MAC");  // gone before its turn: not met
    }
    xfree(pat);
    EXPECT_EQ(got, (std::vector<std::string>{"A       ", "B       ", "D       "}));
}

TEST_P(Search, FoundEntryHasTheFilesAttributeAndTime)
{
    put("rw.dat", "12345");
    put("ro.dat", "1");
    std::time_t t = kit::localat(2019, 11, 3, 8, 21, 40);
    setattr("rw.dat", t, false);
    setattr("ro.dat", t + 3600, true);
    fcb* pat = makefcb("*.dat");
    std::vector<std::string> names;
    for (fcb* f = findfile(pat); f; f = nextfile(pat)) {
        auto* b = reinterpret_cast<uint8_t*>(f);
        bool ro = std::string(f->d.name, 2) == "RO";
        names.push_back(name11(f));
        // 20h is the archive bit, and 01h is added for a read-only file.
        EXPECT_EQ(b[12], ro ? 0x21 : 0x20);
        // A DOS date holds years since 1980 in the top seven bits, then month and day: 2019 gives
        // 39.
        EXPECT_EQ(get16(b + 25), (39 << 9) | (11 << 5) | 3);
        // Seconds are kept in steps of two, so 40 is stored as 20. The read-only file is an hour
        // later, hence 9 instead of 8.
        EXPECT_EQ(get16(b + 23), ((ro ? 9 : 8) << 11) | (21 << 5) | 20);
        EXPECT_EQ(get32(b + 29), ro ? 1u : 5u);
        xfree(f);
    }
    xfree(pat);
    EXPECT_EQ(names, (std::vector<std::string>{"RO      DAT", "RW      DAT"}));
}

// A file's time outside what the entry holds is the nearest it holds:
// 1 January 1980, 0:00, or 31 December 2107, 23:59:58.
TEST_P(Search, TimesBeyondTheEntrysRangeAreItsEnds)
{
    const struct {
        std::time_t t;
        uint16_t date, time;
    } cases[] = {
        {kit::localat(1975, 6, 14, 13, 45, 31), 1 << 5 | 1, 0},
        {kit::localat(1980, 1, 1, 0, 0, 1), 1 << 5 | 1, 0},
        {kit::localat(2107, 12, 31, 23, 59, 59), 127 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 29},
        {kit::localat(2150, 3, 4, 5, 6, 7), 127 << 9 | 12 << 5 | 31, 23 << 11 | 59 << 5 | 29},
    };
    put("t.dat", "x");
    // A fresh pattern and search for each case, so the entry is built from the time just set. The
    // odd seconds also show the rounding down: 1 becomes 0, and 59 becomes 29, read back as 58.
    for (const auto& c : cases) {
        setattr("t.dat", c.t, false);
        fcb* pat = makefcb("t.dat");
        fcb* f = findfile(pat);
        ASSERT_NE(f, nullptr);
        auto* b = reinterpret_cast<uint8_t*>(f);
        EXPECT_EQ(get16(b + 25), c.date) << c.t;
        EXPECT_EQ(get16(b + 23), c.time) << c.t;
        xfree(f);
        xfree(pat);
    }
}

TEST_P(Search, FoundEntryReadThroughItsType)
{
    // a found block is a drive byte and a directory entry, not an fcb: its
    // size is in the entry until findopen makes the block an fcb
    put("big.dat", std::string(64, 'x'));
    put("small.dat", "abc");
    std::time_t t = kit::localat(2024, 2, 29, 23, 59, 58);
    setattr("big.dat", t, true);
    fcb* pat = makefcb("*.DAT");
    fcb* f = findfile(pat);
    ASSERT_NE(f, nullptr);
    // This points into the found block rather than to a copy, so its fields must be read before
    // findopen reuses those bytes.
    const direntry* e = foundentry(f);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(e), reinterpret_cast<unsigned char*>(f) + 1);
    EXPECT_EQ(std::string(e->name, 8) + std::string(e->ext, 3), "BIG     DAT");
    EXPECT_EQ(get32(e->fsize), 64u);
    EXPECT_EQ(e->attr, 0x21);
    EXPECT_EQ(get16(e->date), (44 << 9) | (2 << 5) | 29);
    EXPECT_EQ(get16(e->time), (23 << 11) | (59 << 5) | 29);
    EXPECT_EQ(get16(e->cluster), 0);
    ASSERT_EQ(findopen(f), f);
    EXPECT_EQ(get32(f->d.fsize), 64u);
    EXPECT_EQ(blckclose(f), 0);
    xfree(f);
    // The search goes on although its last block was opened, closed and freed, because its place
    // is kept with the pattern.
    f = nextfile(pat);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(get32(foundentry(f)->fsize), 3u);
    xfree(f);
    xfree(pat);
}

// Two creates of one new name in two spellings, the later one closed
// first: the earlier takes the name now there, so one file is left.
TEST_P(Search, CreatesInTwoSpellingsEndAsOneFile)
{
    // Neither create puts its name in the directory yet. Each writes a temporary file, and the
    // final name is chosen at blckclose.
    fcb* a = blckcreat("Demo.asc", 0, 1, 0);
    fcb* b = blckcreat("DEMO.asc", 0, 1, 0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(blckwrit(a, "first", 1, 5, 0), 5);
    EXPECT_EQ(blckwrit(b, "second", 1, 6, 0), 6);
    EXPECT_EQ(blckclose(b), 0);
    // At this close the directory is looked up again and DEMO.asc is found under the same 8.3
    // name. It is replaced under that spelling, so "first" wins although it was written earlier.
    EXPECT_EQ(blckclose(a), 0);
    xfree(a);
    xfree(b);
    EXPECT_EQ(get("DEMO.asc"), "first");
    EXPECT_EQ(get("Demo.asc"), "");
}

// A TEST_P suite runs only once it is instantiated; this does so for the host and the fake.
KIT_HOSTANDFAKE(Search);

// A null block is a fatal error, not an empty result: each call must end the program with a
// message naming the function.
TEST(SearchFatal, NullBlocks)
{
    kit::expectdeaths({
        {[] { findfile(nullptr); }, "\nABORT:- findfile: fcb = 0\n"},
        {[] { nextfile(nullptr); }, "\nABORT:- nextfile: fcb = 0\n"},
        {[] { findopen(nullptr); }, "\nABORT:- findopen: fcb = 0\n"},
        {[] { foundentry(nullptr); }, "\nABORT:- foundentry: fcb = 0\n"},
    });
}

}  // namespace

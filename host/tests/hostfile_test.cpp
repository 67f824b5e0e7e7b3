// The host's FCB and directory services over a scratch directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "childrun.h"
#include "drivedir.h"
#include "faults.h"
#include "host.h"
#include "host_store.h"
#include "rt.h"

using namespace tolvenka;

namespace {

using kit::listing;
using kit::procwd;
using kit::slurp;
using kit::spit;

// Gives an absolute host path the form getcwd answers in: no drive, no leading backslash,
// backslashes between names. "/tmp/x" becomes "tmp\x" and "/" becomes the empty string, which is
// how the root reads. The path must not be empty, as the first character is cut off unseen.
std::string dosform(const std::string& abs)
{
    std::string s = abs.substr(1);
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// The name as the FCB holds it: eight and three bytes padded with blanks, without a dot. The
// fields carry no terminating NUL, so the lengths are given here.
std::string n11(const dosfcb& f) { return std::string(f.name, 8) + std::string(f.ext, 3); }

// Each test gets a scratch directory of its own, entered as the current directory of drive C.
// Tests reach files in two ways: by DOS names through p, which is what is being tested, and by
// host paths from at(), which set up and check the result without the services.
class Host : public testing::Test {
protected:
    const platform* p = hostplat();
    kit::drivedir drive;
    // Copied from drive, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    const std::string tmp = drive.path;
    // A fatal failure here keeps the test body from running, so no test works outside its scratch
    // directory.
    void SetUp() override { ASSERT_TRUE(drive.enter(p)); }
    std::string at(const std::string& n) { return drive / n; }

    // parse and open, as blckopen does
    bool openit(const char* name, dosfcb& f)
    {
        // The parse leaves the size, current record and random record as they were
        // (HostParse.Rules checks this), so without the clearing a later transfer would start at a
        // record number left on the stack.
        std::memset(&f, 0, sizeof f);
        p->parse(name, &f);
        return p->open(&f) == 0;
    }
    bool createit(const char* name, dosfcb& f)
    {
        std::memset(&f, 0, sizeof f);
        p->parse(name, &f);
        return p->create(&f) == 0;
    }
    // Reads a file whole in one call: with a record size of 1 the record count is a byte count.
    // The size comes from the FCB as the open left it, and the count has 16 bits, so this serves
    // files below 64 KB. The record size, the random record and the DTA are changed for the
    // caller.
    std::string readall(dosfcb& f)
    {
        std::string out(get32(f.fsize), '\0');
        put16(f.recsize, 1);
        put32(f.randrec, 0);
        p->setdta(out.data());
        dosres r = p->blkread(&f, uint16_t(out.size()));
        // Cut to what was really transferred, so that a short read shows as a shorter string and
        // not as trailing zeros.
        out.resize(r.cx);
        return out;
    }
    // Writes data as whole records from record rec on. The count is the size divided by rs, so
    // eight bytes at rs 4 are two records, and a remainder would not be written. An rs of 0 is
    // counted as 128 here, as the service does.
    dosres writeat(dosfcb& f, uint16_t rs, uint32_t rec, const std::string& data)
    {
        put16(f.recsize, rs);
        put32(f.randrec, rec);
        p->setdta(const_cast<char*>(data.data()));
        return p->blkwrite(&f, uint16_t(data.size() / (rs ? rs : 128)));
    }
};

// The table gives the answer in AL, the drive and the padded name. AL is 1 when a '?' landed in
// the name and 0xFF for a drive that is not there, which wins over wildcards ("b:*.*"). In
// "ab*cd.e*f" the first '*' fills the six places left of the name with '?', so "cd" finds no room,
// and the second fills the two left of the extension.
TEST(HostParse, Rules)
{
    struct {
        const char* text;
        uint8_t al, drive;
        const char* name;  // 11 bytes
    } cases[] = {
        {"demo.mac", 0, 0, "DEMO    MAC"},
        {"  \t demo.mac", 0, 0, "DEMO    MAC"},
        {" ; demo.mac", 0, 0, "DEMO    MAC"},
        {"+\tx.y", 0, 0, "X       Y  "},
        {"::x", 0, 0, "           "},  // one separator only, then ':' ends the name
        {":ABC.TXT", 0, 0, "ABC     TXT"},
        {"*.MAC", 1, 0, "????????MAC"},
        {"d*.m?c", 1, 0, "D???????M?C"},
        {"ab*cd.e*f", 1, 0, "AB??????E??"},
        {"abcdefghijk.mnop", 0, 0, "ABCDEFGHMNO"},
        {"ABCDEFGHIJ", 0, 0, "ABCDEFGH   "},
        {"c:demo", 0, 3, "DEMO       "},
        {"C:*.*", 1, 3, "???????????"},
        {"b:demo", 0xFF, 2, "DEMO       "},
        {"b:*.*", 0xFF, 2, "???????????"},
        {"1:x", 0xFF, 0, "X          "},  // no letter before the colon: no drive at all
        {" ?:x.y", 0xFF, 0, "X       Y  "},
        {"", 0, 0, "           "},
        {"demo/x", 0, 0, "DEMO       "},
        {"de mo", 0, 0, "DE         "},
        {"a[b", 0, 0, "A          "},
        {"name.ext.more", 0, 0, "NAME    EXT"},
        {"abcdefghi*.mac", 0, 0, "ABCDEFGHMAC"},  // '*' past the field stores nothing
    };
    for (auto& c : cases) {
        dosfcb f;
        // A filler other than zero shows both kinds of mistake: a field the parse must clear but
        // did not, and one it must leave alone but wrote.
        std::memset(&f, 0xAA, sizeof f);
        EXPECT_EQ(host::parse(c.text, &f), c.al) << c.text;
        EXPECT_EQ(f.drive, c.drive) << c.text;
        EXPECT_EQ(n11(f), c.name) << c.text;
        EXPECT_EQ(get16(f.curblk), 0) << c.text;
        EXPECT_EQ(get16(f.recsize), 0) << c.text;
        EXPECT_EQ(get32(f.fsize), 0xAAAAAAAAu) << c.text;  // nothing else touched
        EXPECT_EQ(f.currec, 0xAA) << c.text;
        EXPECT_EQ(get32(f.randrec), 0xAAAAAAAAu) << c.text;
    }
}

TEST_F(Host, DrivesAndCurrentDirectory)
{
    // The two calls count drives differently: getdrive starts at 0, so 2 is C, while getcwd starts
    // at 1 and keeps 0 for the current drive, so C is 3 there. Drives 1 and 2 do not exist and
    // must fail.
    EXPECT_EQ(p->getdrive(), 2);
    std::string d;
    EXPECT_FALSE(p->getcwd(1, d));
    EXPECT_FALSE(p->getcwd(2, d));
    ASSERT_TRUE(p->getcwd(3, d));
    EXPECT_EQ(d, dosform(tmp));
    EXPECT_FALSE(p->chdir("B:\\"));
    EXPECT_FALSE(p->chdir("1:\\"));
    EXPECT_FALSE(p->chdir(""));

    ASSERT_EQ(mkdir(at("Sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("Sub/Deeper").c_str(), 0755), 0);
    spit(at("Sub/afile"), "x");
    // Letter case does not matter and both separators work, here the backslash and below the
    // slash.
    EXPECT_TRUE(p->chdir("sub\\DEEPER"));
    ASSERT_TRUE(p->getcwd(0, d));
    EXPECT_EQ(d, dosform(tmp) + "\\Sub\\Deeper");  // the host's spelling
    EXPECT_TRUE(p->chdir("../.."));
    ASSERT_TRUE(p->getcwd(0, d));
    EXPECT_EQ(d, dosform(tmp));
    // A failed change must leave the current directory as it was, which is read back after each
    // one. "sub/nosuch/.." has to fail too: the names are looked up one after the other, so a
    // missing one is not cancelled by the ".." behind it.
    for (const char* bad : {"nosuch", "sub/afile", "sub/nosuch/..", "sub\\deeper\\x"}) {
        EXPECT_FALSE(p->chdir(bad)) << bad;
        ASSERT_TRUE(p->getcwd(0, d));
        EXPECT_EQ(d, dosform(tmp)) << bad;
    }
    EXPECT_TRUE(p->chdir("C:"));
    EXPECT_TRUE(p->chdir("C:\\"));
    ASSERT_TRUE(p->getcwd(0, d));
    // The root has no name of its own, so the answer is empty rather than a lone backslash.
    EXPECT_EQ(d, "");
    EXPECT_TRUE(p->chdir(("C:\\" + dosform(tmp) + "\\SUB").c_str()));
    ASSERT_TRUE(p->getcwd(0, d));
    EXPECT_EQ(d, dosform(tmp) + "\\Sub");
    EXPECT_TRUE(p->chdir("/"));
    EXPECT_TRUE(p->chdir(tmp.c_str()));
    // .. from a first-level directory is the root (read, never written here)
    const std::string first = dosform(tmp).substr(0, dosform(tmp).find('\\'));
    EXPECT_TRUE(p->chdir(("\\" + first).c_str()));
    EXPECT_TRUE(p->chdir(".."));
    ASSERT_TRUE(p->getcwd(0, d));
    EXPECT_EQ(d, "");
    // Starts at the root, where the first ".." has to stay, then goes down one level, up again and
    // down the whole path.
    EXPECT_TRUE(p->chdir(("..\\" + first + "\\..\\" + dosform(tmp)).c_str()));
    ASSERT_TRUE(p->getcwd(0, d));
    EXPECT_EQ(d, dosform(tmp));
    // The service keeps a current directory of its own: after all these changes the process itself
    // is still where it started.
    EXPECT_EQ(procwd(), drive.start);
}

TEST_F(Host, ExactSpellingPreferredForDirectories)
{
    ASSERT_EQ(mkdir(at("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("DIR").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("Dir").c_str(), 0755), 0);
    std::string d;
    for (const char* n : {"dir", "DIR", "Dir"}) {
        ASSERT_TRUE(p->chdir(n));
        ASSERT_TRUE(p->getcwd(0, d));
        EXPECT_EQ(d, dosform(tmp) + "\\" + n);
        ASSERT_TRUE(p->chdir(".."));
    }
    // Capitals sort before small letters in byte order, so the three stand as "DIR", "Dir", "dir"
    // and the first is taken.
    ASSERT_TRUE(p->chdir("dIR"));  // no exact: the first in byte order
    ASSERT_TRUE(p->getcwd(0, d));
    EXPECT_EQ(d, dosform(tmp) + "\\DIR");
}

TEST_F(Host, CurrentDirectoryOfAnyLength)
{
    std::string deep = tmp;
    for (int i = 0; i < 12; i++) {
        deep += "/a-rather-long-directory-name-" + std::to_string(i);
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_TRUE(p->chdir(deep.c_str()));
    std::string d;
    ASSERT_TRUE(p->getcwd(0, d));
    // The twelve levels add 374 characters, ten of 31 and two of 32, well past the 64 bytes that
    // DOS itself allows for the answer. The names also show that directories, unlike files, may be
    // longer than 8.3.
    EXPECT_GT(d.size(), 300u);
    EXPECT_EQ(d, dosform(deep));
    ASSERT_TRUE(p->chdir(tmp.c_str()));
    ASSERT_TRUE(p->chdir(("C:\\" + d).c_str()));  // what was saved leads back
    std::string again;
    ASSERT_TRUE(p->getcwd(0, again));
    EXPECT_EQ(again, d);
}

// The parse puts capitals into the FCB, so all spellings of a name look alike there, and the open
// must learn by another way how the name was typed. An exact spelling wins; without one the first
// in byte order is taken, so "dEmO.mAc" gets "DEMO.MAC" and not "Demo.mac".
TEST_F(Host, CaseOfNamesOnOpen)
{
    spit(at("demo.mac"), "lower");
    spit(at("DEMO.MAC"), "upper");
    spit(at("Demo.mac"), "mixed");
    spit(at("Other.Mac"), "other1");
    spit(at("other.MAC"), "other2");
    struct {
        const char* ask;
        const char* gets;
    } cases[] = {
        {"demo.mac", "lower"},   {"DEMO.MAC", "upper"},  {"Demo.mac", "mixed"},
        {"dEmO.mAc", "upper"},   {"OTHER.MAC", "other1"},  // "Other.Mac" < "other.MAC"
        {"other.MAC", "other2"}, {"oTHER.mac", "other1"},
    };
    for (auto& c : cases) {
        dosfcb f;
        ASSERT_TRUE(openit(c.ask, f)) << c.ask;
        EXPECT_EQ(readall(f), c.gets) << c.ask;
        EXPECT_EQ(p->close(&f), 0);
    }
}

// Names that do not fit 8.3 stay invisible rather than being reached by a shortened form:
// "verylongname.mac" parses to VERYLONG.MAC, which must not match the longer file.
TEST_F(Host, OnlyRegular83NamesAreFound)
{
    spit(at("verylongname.mac"), "x");
    spit(at("a.b.c"), "x");
    spit(at("sp ace.mac"), "x");
    spit(at(".hidden"), "x");
    spit(at("ext.long"), "x");
    spit(at("ninechars.mac"), "x");
    ASSERT_EQ(mkdir(at("dir.mac").c_str(), 0755), 0);
    // The pipe must be sorted out by its type before it is opened, as opening a FIFO for reading
    // waits until there is a writer.
    ASSERT_EQ(mkfifo(at("fifo.mac").c_str(), 0644), 0);
    for (const char* n : {"verylongname.mac", "verylong.mac", "a.b", "sp", "ext.lon", "dir.mac",
                          "fifo.mac", "      .mac", "ninechar.mac", "ninechars.mac"}) {
        dosfcb f;
        EXPECT_FALSE(openit(n, f)) << n;
    }
}

TEST_F(Host, OpenSetsTheFieldsFromTheFile)
{
    spit(at("t.dat"), std::string(300, 'q'));
    // The stamp is made in local time, as the FCB's date and time are local.
    std::time_t t = kit::localat(2021, 7, 14, 13, 45, 31);
    struct utimbuf ut = {t, t};
    ASSERT_EQ(utime(at("t.dat").c_str(), &ut), 0);
    dosfcb f;
    std::memset(&f, 0, sizeof f);
    host::parse("t.dat", &f);
    // These three are set beforehand to show what the open touches: the current and the random
    // record survive, while the current block goes back to 0.
    f.currec = 5;
    put32(f.randrec, 77);
    put16(f.curblk, 9);
    ASSERT_EQ(p->open(&f), 0);
    EXPECT_EQ(f.drive, 3);
    EXPECT_EQ(get16(f.curblk), 0);
    EXPECT_EQ(get16(f.recsize), 128);
    EXPECT_EQ(get32(f.fsize), 300u);
    // The date packs the years since 1980, the month and the day: 2021 gives 41, shifted by 9
    // bits, then 7 by 5 bits, then 14. The time below counts seconds in pairs, so 31 seconds are
    // stored as 15.
    EXPECT_EQ(get16(f.date), (41 << 9) | (7 << 5) | 14);
    EXPECT_EQ(get16(f.time), (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(f.currec, 5);
    EXPECT_EQ(get32(f.randrec), 77u);
    p->close(&f);

    dosfcb w;
    spit(at("Wild1.dat"), "1");
    spit(at("XILD2.DAT"), "22");
    std::memset(&w, 0, sizeof w);
    EXPECT_EQ(host::parse("?ild?.dat", &w), 1);
    // A pattern may be opened as well. "Wild1.dat" comes before "XILD2.DAT" in byte order, so the
    // size of 1 tells which of the two was taken.
    ASSERT_EQ(p->open(&w), 0);  // the first match in search order
    EXPECT_EQ(get32(w.fsize), 1u);
    p->close(&w);
}

// The FCB's reserved bytes carry the handle, and a program can copy or overwrite them. The handle
// has to belong to an open file and the FCB has to bear that file's name; otherwise no byte is
// read or written.
TEST_F(Host, StaleAndForgedHandlesReachNothing)
{
    spit(at("a.dat"), "aaaa");
    spit(at("b.dat"), "bbbb");
    dosfcb a, b;
    ASSERT_TRUE(openit("a.dat", a));
    ASSERT_TRUE(openit("b.dat", b));
    // a's handle in an fcb named for another file
    dosfcb forged = b;
    // A live handle under the wrong name: the reserved bytes are those of A.DAT while the name
    // still says B.DAT. The read must answer "nothing" and leave the buffer alone.
    std::memcpy(forged.resv, a.resv, 8);
    char buf[8] = {};
    p->setdta(buf);
    put16(forged.recsize, 1);
    dosres r = p->blkread(&forged, 4);
    EXPECT_EQ(r.al, 1);
    EXPECT_EQ(r.cx, 0);
    EXPECT_EQ(buf[0], 0);
    // random reserved bytes
    for (int seed = 0; seed < 200; seed++) {
        dosfcb g = b;
        for (int i = 0; i < 8; i++)
            g.resv[i] = uint8_t(seed * 37 + i * 11);
        g.resv[0] = seed & 1 ? 0xF1 : g.resv[0];
        g.resv[1] = 0;
        put16(g.recsize, 1);
        // A write and not a read, so that a handle wrongly taken for valid would damage one of the
        // files compared at the end.
        EXPECT_EQ(p->blkwrite(&g, 4).cx, 0);
    }
    EXPECT_EQ(p->close(&a), 0);
    // stale: closed, and its slot taken again by another open
    dosfcb c;
    spit(at("a2.dat"), "cccc");
    ASSERT_TRUE(openit("a2.dat", c));
    dosfcb stale = a;
    // With the name matching as well, the name alone cannot tell this FCB from the new one; the
    // handle itself must show that it belongs to an earlier open.
    std::memcpy(stale.name, c.name, 11);  // even under the new file's name
    r = p->blkread(&stale, 4);
    EXPECT_EQ(r.cx, 0);
    // Closing twice fails and must not close the file now in that slot: the close of c below still
    // succeeds.
    EXPECT_EQ(p->close(&a), 0xFF);
    EXPECT_EQ(p->close(&b), 0);
    EXPECT_EQ(p->close(&c), 0);
    EXPECT_EQ(slurp(at("a.dat")), "aaaa");
    EXPECT_EQ(slurp(at("b.dat")), "bbbb");
}

TEST_F(Host, BlockTransferRules)
{
    std::string data;
    for (int i = 0; i < 1000; i++)
        data += char('a' + i % 26);
    spit(at("f.dat"), data);
    dosfcb f;
    ASSERT_TRUE(openit("f.dat", f));
    std::string buf(2000, 'x');
    // Set once for all the reads below, so buf keeps its size throughout; growing it could move
    // the bytes away from this address.
    p->setdta(buf.data());

    // record size 0 counts as 128 and is written back
    put16(f.recsize, 0);
    put32(f.randrec, 2);
    // Record 2 of 128 bytes starts at byte 256, and three records are 384 bytes. The random record
    // moves on to 5, the record after the last one read.
    dosres r = p->blkread(&f, 3);
    EXPECT_EQ(get16(f.recsize), 128);
    EXPECT_EQ(r.al, 0);
    EXPECT_EQ(r.cx, 3);
    EXPECT_EQ(buf.substr(0, 384), data.substr(256, 384));
    EXPECT_EQ(get32(f.randrec), 5u);
    EXPECT_EQ(get16(f.curblk), 0);
    EXPECT_EQ(f.currec, 5);

    // the partial last record is zero-filled and counted
    buf.assign(2000, 'x');
    put32(f.randrec, 6);
    // 1000 bytes are seven records of 128 and 104 bytes over. From record 6 on there are one full
    // record and the 104 bytes, 232 in all; 24 zeros complete the second record. AL is 3 for such
    // a padded end, and the two records not found leave the buffer untouched.
    r = p->blkread(&f, 4);
    EXPECT_EQ(r.al, 3);
    EXPECT_EQ(r.cx, 2);
    EXPECT_EQ(buf.substr(0, 232), data.substr(768));
    EXPECT_EQ(buf.substr(232, 24), std::string(24, '\0'));
    EXPECT_EQ(buf[256], 'x');
    EXPECT_EQ(get32(f.randrec), 8u);

    // nothing left
    r = p->blkread(&f, 1);
    EXPECT_EQ(r.al, 1);
    EXPECT_EQ(r.cx, 0);
    EXPECT_EQ(get32(f.randrec), 8u);

    // 64 and more: the low three bytes; the top byte stays
    put32(f.randrec, 0xFF000001);
    put16(f.recsize, 100);
    // At 100 bytes a record just the low three bytes count, so 0xFF000001 is record 1 and the read
    // starts at byte 100. The 0xFF comes through unchanged when the number is advanced by two.
    r = p->blkread(&f, 2);
    EXPECT_EQ(r.cx, 2);
    EXPECT_EQ(buf.substr(0, 200), data.substr(100, 200));
    EXPECT_EQ(get32(f.randrec), 0xFF000003u);

    // below 64: all four bytes
    put32(f.randrec, 0x01000001);
    put16(f.recsize, 10);
    // At 10 bytes a record the top byte counts too, so this is record 16777217, far past the end.
    // Were it dropped, record 1 would be read and the call would succeed.
    r = p->blkread(&f, 2);
    EXPECT_EQ(r.al, 1);
    EXPECT_EQ(r.cx, 0);

    // current block and record follow the random record
    put32(f.randrec, 300);
    put16(f.recsize, 1);
    r = p->blkread(&f, 5);
    EXPECT_EQ(r.cx, 5);
    // A block has 128 records, so the next record, 305, is record 49 of block 2.
    EXPECT_EQ(get16(f.curblk), 2);
    EXPECT_EQ(f.currec, 305 - 256);
    p->close(&f);
}

TEST_F(Host, WritesAndLength)
{
    dosfcb f;
    ASSERT_TRUE(createit("w.dat", f));
    EXPECT_EQ(get32(f.fsize), 0u);
    // Two records of 4 bytes at record 2 fill bytes 8 to 15, so the file is 16 bytes long although
    // nothing was written to the first 8.
    dosres r = writeat(f, 4, 2, "abcdefgh");
    EXPECT_EQ(r.al, 0);
    EXPECT_EQ(r.cx, 2);
    EXPECT_EQ(get32(f.fsize), 16u);
    EXPECT_EQ(get32(f.randrec), 4u);
    // 0 records: the length, shorter or longer, in the size field too
    put32(f.randrec, 3);
    // With a count of 0 the random record sets the length: 3 records of 4 bytes are 12, which cuts
    // off "efgh". The random record itself does not move. Below, 10 records lengthen the file to
    // 40 bytes.
    r = p->blkwrite(&f, 0);
    EXPECT_EQ(r.al, 0);
    EXPECT_EQ(r.cx, 0);
    EXPECT_EQ(get32(f.fsize), 12u);
    EXPECT_EQ(get32(f.randrec), 3u);
    EXPECT_EQ(f.currec, 3);
    put32(f.randrec, 10);
    p->blkwrite(&f, 0);
    EXPECT_EQ(get32(f.fsize), 40u);
    // a record write leaves the random record alone
    std::string rec = "WXYZ";
    p->setdta(rec.data());
    put32(f.randrec, 1);
    // The record calls take their place from the random record and set the current block and
    // record by it, but unlike the block calls they do not move on.
    EXPECT_EQ(p->recwrite(&f), 0);
    EXPECT_EQ(get32(f.randrec), 1u);
    EXPECT_EQ(f.currec, 1);
    std::string back(4, 'x');
    p->setdta(back.data());
    put32(f.randrec, 9);
    // Record 9 is the last of the 40 bytes and lies in the part that was added by the length
    // alone, so it reads as zeros. Record 10 starts right at the end and answers 1.
    EXPECT_EQ(p->recread(&f), 0);
    EXPECT_EQ(back, std::string(4, '\0'));
    put32(f.randrec, 10);
    EXPECT_EQ(p->recread(&f), 1);
    EXPECT_EQ(get32(f.randrec), 10u);
    EXPECT_EQ(p->close(&f), 0);
    // The 40 bytes expected: 4 zeros never written, "WXYZ" from the record write, "abcd" left by
    // the cut at 12, and 28 zeros from the lengthening.
    std::string want = std::string(8, '\0') + "abcd";
    want.replace(4, 4, "WXYZ");
    want += std::string(28, '\0');
    EXPECT_EQ(slurp(at("w.dat")), want);
}

TEST_F(Host, ShortWriteIsAFullDisk)
{
    // a file size limit makes writes fail with EFBIG as a full disk would
    auto child = [this] {
        // Without this the signal would end the process at the limit, and the write would never
        // come back with its error.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {100, 100};
        setrlimit(RLIMIT_FSIZE, &rl);
        dosfcb f;
        if (!createit("big.dat", f))
            std::_Exit(1);
        std::string data(300, 'z');
        dosres r = writeat(f, 50, 0, data);
        // Six records of 50 bytes are asked for and two fit into the 100 bytes, so CX is 2 and the
        // size field follows what reached the file. The child leaves by _Exit on each path, as
        // EXPECT_EXIT needs the statement to end the process.
        std::_Exit(r.al == 1 && r.cx == 2 && get32(f.fsize) == 100 ? 42 : 2);
    };
    EXPECT_EXIT(child(),
        testing::ExitedWithCode(42), "");
}

// A create needs one plain name: wildcards, a blank name and a name held by a directory in
// whatever spelling are refused, and none of the refusals may leave a file behind.
TEST_F(Host, CreateNamesAndRefusals)
{
    ASSERT_EQ(mkdir(at("taken.asc").c_str(), 0755), 0);
    dosfcb f;
    for (const char* n : {"*.asc", "a?.asc", "taken.asc", "TAKEN.ASC", "   .asc"})
        EXPECT_FALSE(createit(n, f)) << n;
    dosfcb odd;
    // Built by hand, because the parse stops at a slash or a blank and could not produce these
    // names. A program can still put them into an FCB, and a slash handed on to the host would
    // lead into another directory.
    std::memset(&odd, 0, sizeof odd);
    std::memcpy(odd.name, "A/B     ", 8);  // no way out of the directory
    std::memcpy(odd.ext, "   ", 3);
    EXPECT_EQ(p->create(&odd), 0xFF);
    std::memcpy(odd.name, "A B     ", 8);
    EXPECT_EQ(p->create(&odd), 0xFF);
    EXPECT_EQ(listing(tmp), std::set<std::string>{"taken.asc"});

    ASSERT_TRUE(createit("New.Asc", f));
    EXPECT_EQ(p->close(&f), 0);
    ASSERT_TRUE(createit("abcdefghijkl.mnop", f));
    EXPECT_EQ(p->close(&f), 0);
    // A new file keeps the letter case as typed, though the FCB has it in capitals, and is cut to
    // 8.3 like the FCB's name.
    EXPECT_EQ(listing(tmp), (std::set<std::string>{"taken.asc", "New.Asc", "abcdefgh.mno"}));
    struct stat st;
    ASSERT_EQ(stat(at("New.Asc").c_str(), &st), 0);
    // The umask can only be read by setting it, so it is put back at once. The new file must have
    // the mode of an ordinary create, 0666 without the umask's bits.
    mode_t um = umask(022);
    umask(um);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~um);
}

TEST_F(Host, ReadOnlyPlacesRefuseCreate)
{
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("ro").c_str(), 0555), 0);
    spit(at("locked.asc"), "keep");
    ASSERT_EQ(chmod(at("locked.asc").c_str(), 0444), 0);
    // permissions do not bind root: the check runs as an ordinary user
    auto child = [this] {
        // The group goes first: once the user is changed, the process may no longer change its
        // group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            std::_Exit(1);
        dosfcb f;
        if (createit("locked.asc", f))
            std::_Exit(2);
        if (!p->chdir("ro") || createit("x.asc", f))
            std::_Exit(3);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(listing(at("ro")), std::set<std::string>{});
    EXPECT_EQ(slurp(at("locked.asc")), "keep");
}

TEST_F(Host, ReplacedFileKeepsItsOwnerWhereAllowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file away";
    struct stat st;
    for (gid_t gid : {gid_t(65534), getegid()}) {  // another owner in another group, or in ours
        spit(at("theirs.asc"), "old");
        ASSERT_EQ(chown(at("theirs.asc").c_str(), 65534, gid), 0);
        dosfcb f;
        ASSERT_TRUE(createit("theirs.asc", f));
        EXPECT_EQ(p->close(&f), 0);
        ASSERT_EQ(stat(at("theirs.asc").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << gid;
        EXPECT_EQ(st.st_gid, gid);
        EXPECT_EQ(st.st_size, 0);
    }

    // another owner's group, where the running user (not root, so not
    // able to give the file away) is a member of it
    ASSERT_EQ(chmod(tmp.c_str(), 0777), 0);
    spit(at("grouped.asc"), "old");
    ASSERT_EQ(chown(at("grouped.asc").c_str(), 0, 100), 0);
    ASSERT_EQ(chmod(at("grouped.asc").c_str(), 0664), 0);  // the group may write it
    int r = kit::inchild(
                [this] {
                    dosfcb g;
                    return createit("grouped.asc", g) && p->close(&g) == 0 ? 0 : 1;
                },
                {.before = [] {
                    const gid_t member[] = {100};
                    if (setgroups(1, member) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                        std::_Exit(99);
                }})
                .status;
    EXPECT_EQ(r, 0);
    ASSERT_EQ(stat(at("grouped.asc").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 100u);
}

TEST_F(Host, CreateThroughALinkReplacesItsTarget)
{
    ASSERT_EQ(mkdir(at("real").c_str(), 0755), 0);
    spit(at("real/target.asc"), "old");
    // An unusual mode, so that the check below cannot pass with the one a new file would get by
    // default.
    ASSERT_EQ(chmod(at("real/target.asc").c_str(), 0604), 0);
    ASSERT_EQ(symlink("real/target.asc", at("link.asc").c_str()), 0);
    dosfcb f;
    ASSERT_TRUE(createit("link.asc", f));
    EXPECT_EQ(writeat(f, 1, 0, "new").cx, 3);
    EXPECT_EQ(p->close(&f), 0);
    struct stat st;
    ASSERT_EQ(lstat(at("link.asc").c_str(), &st), 0);
    // The link must still be a link: a rename onto its name would have replaced it with a plain
    // file and left the target old.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(at("real/target.asc")), "new");
    ASSERT_EQ(stat(at("real/target.asc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(listing(at("real")), std::set<std::string>{"target.asc"});
}

TEST_F(Host, CreatedFileHiddenUntilClosed)
{
    spit(at("out.asc"), "previous");
    dosfcb f;
    ASSERT_TRUE(createit("out.asc", f));
    EXPECT_EQ(writeat(f, 1, 0, "fresh").cx, 5);
    std::set<std::string> during = listing(tmp);
    EXPECT_LE(during.size(), 2u);  // unnamed where the file system offers O_TMPFILE
    EXPECT_EQ(during.count("out.asc"), 1u);
    for (auto& n : during)
        if (n != "out.asc") {
            EXPECT_EQ(n[0], '.') << n;
        }
    // meanwhile the name still opens the old file
    dosfcb g;
    ASSERT_TRUE(openit("out.asc", g));
    EXPECT_EQ(readall(g), "previous");
    p->close(&g);
    EXPECT_EQ(p->close(&f), 0);
    EXPECT_EQ(listing(tmp), std::set<std::string>{"out.asc"});
    EXPECT_EQ(slurp(at("out.asc")), "fresh");
}

TEST_F(Host, FatalEndBeforeCloseLeavesTheOldFile)
{
    spit(at("keep.asc"), "precious");
    // The statement runs in a child process, and the parent then looks at the directory. What is
    // tested is the clean-up on the way out: a fatal end must remove the temporary of a file still
    // open.
    EXPECT_EXIT(
        {
            dosfcb f;
            if (!createit("keep.asc", f))
                std::_Exit(1);
            writeat(f, 1, 0, "half");
            fatalmsg("disk trouble");
        },
        testing::ExitedWithCode(255), "ABORT:- disk trouble");
    EXPECT_EQ(listing(tmp), std::set<std::string>{"keep.asc"});
    EXPECT_EQ(slurp(at("keep.asc")), "precious");

    // The same for an end by signal. The temporary has to go, and the process must still die of
    // SIGTERM itself, so that its parent sees the true cause; the _Exit(3) is reached only if the
    // signal did not end it.
    EXPECT_EXIT(
        {
            dosfcb f;
            if (!createit("new.asc", f))
                std::_Exit(1);
            writeat(f, 1, 0, "half");
            std::raise(SIGTERM);
            std::_Exit(3);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(listing(tmp), std::set<std::string>{"keep.asc"});
}


// A process of the user nobody: fn's result, or -1 where it could not be.
int asnobody(const std::function<int()>& fn)
{
    return kit::inchild(fn, {.before = [] {
               // The extra groups and the group are given up while still root, since both calls
               // need its rights. If a step fails the child ends at once, so fn never runs with
               // root's rights.
               if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                   std::_Exit(99);
           }})
        .status;
}

TEST_F(Host, ReadOnlyFileIsNotReplacedByAnyone)
{
    // no owner write bit: read-only as the DOS attribute is, for root too
    spit(at("locked.asc"), "keep");
    ASSERT_EQ(chmod(at("locked.asc").c_str(), 0444), 0);
    dosfcb f;
    EXPECT_FALSE(createit("locked.asc", f));
    EXPECT_FALSE(createit("LOCKED.ASC", f));
    // opened, it takes no writes either
    ASSERT_TRUE(openit("locked.asc", f));
    EXPECT_EQ(writeat(f, 1, 0, "gone").al, 1);
    put32(f.randrec, 0);
    // A write of 0 records sets the length, here to 0, so it needs the same refusal or it would
    // empty the file.
    EXPECT_EQ(p->blkwrite(&f, 0).al, 1);
    EXPECT_EQ(p->close(&f), 0);
    EXPECT_EQ(slurp(at("locked.asc")), "keep");
    EXPECT_EQ(listing(tmp), std::set<std::string>{"locked.asc"});
    // an opened writable file is written in place
    spit(at("open.dat"), "abcd");
    ASSERT_TRUE(openit("open.dat", f));
    // In contrast to a create there is no temporary here: the two bytes go straight into the file
    // at offset 1 and make "aXYd".
    EXPECT_EQ(writeat(f, 1, 1, "XY").cx, 2);
    EXPECT_EQ(p->close(&f), 0);
    EXPECT_EQ(slurp(at("open.dat")), "aXYd");

    // no owner write bit, though the running user may write it (0446, not
    // the owner): read-only all the same
    if (geteuid() != 0)
        return;
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    spit(at("others.dat"), "keep");
    ASSERT_EQ(chmod(at("others.dat").c_str(), 0446), 0);
    spit(at("shared.dat"), "abcd");
    ASSERT_EQ(chmod(at("shared.dat").c_str(), 0666), 0);
    spit(at("group.dat"), "abcd");  // writable through the user's own group
    ASSERT_EQ(chown(at("group.dat").c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(at("group.dat").c_str(), 0664), 0);
    // The child can hand back just its exit status, so each step has a number of its own that
    // names the one that failed.
    EXPECT_EQ(asnobody([this] {
                  dosfcb g;
                  if (!openit("others.dat", g) || readall(g) != "keep")
                      return 1;
                  if (writeat(g, 1, 0, "gone").al != 1)
                      return 2;
                  put16(g.recsize, 4);
                  put32(g.randrec, 0);
                  p->setdta(const_cast<char*>("gone"));
                  if (p->recwrite(&g) == 0)
                      return 3;
                  put32(g.randrec, 0);
                  if (p->blkwrite(&g, 0).al != 1)
                      return 4;
                  p->close(&g);
                  if (createit("others.dat", g))
                      return 5;
                  // the same user writes a file with the owner bit
                  if (!openit("shared.dat", g) || writeat(g, 1, 1, "XY").cx != 2 || p->close(&g) != 0)
                      return 6;
                  // Writable through the group alone, as the file belongs to root; the owner's
                  // write bit is set, so it does not count as read-only.
                  if (!openit("group.dat", g) || writeat(g, 1, 1, "XY").cx != 2 || p->close(&g) != 0)
                      return 7;
                  return 0;
              }),
              0);
    EXPECT_EQ(slurp(at("others.dat")), "keep");
    EXPECT_EQ(slurp(at("shared.dat")), "aXYd");
    EXPECT_EQ(slurp(at("group.dat")), "aXYd");
}

// A link of another user in the output's place leads anywhere (root's own
// files): not followed for a create, in a sticky shared directory or in a
// directory of that user's own, and one further down a chain neither.
TEST_F(Host, LinkOfAnotherUserIsNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "planting a link as another user needs root";
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    std::string shared = at("shared"), theirs = at("theirs"), secret = at("secret");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    spit(secret + "/victim", "victim");
    spit(secret + "/mine", "mine");
    ASSERT_EQ(asnobody([&] {
                  return symlink((secret + "/victim").c_str(), (shared + "/DEMO.ASC").c_str()) ||
                         symlink((secret + "/victim").c_str(), (theirs + "/demo.asc").c_str()) ||
                         symlink((secret + "/victim").c_str(), (theirs + "/hop.asc").c_str());
              }),
              0);
    ASSERT_EQ(symlink((theirs + "/hop.asc").c_str(), (shared + "/chain.asc").c_str()), 0);
    ASSERT_EQ(symlink((secret + "/mine").c_str(), (shared + "/own.asc").c_str()), 0);
    dosfcb f;
    std::string err = kit::captured(2, [&] {
        ASSERT_TRUE(p->chdir("shared"));
        for (const char* n : {"demo.asc", "DEMO.ASC", "Demo.Asc", "chain.asc"})
            EXPECT_FALSE(createit(n, f)) << n;
        ASSERT_TRUE(p->chdir("..\\theirs"));
        EXPECT_FALSE(createit("demo.asc", f));
        ASSERT_TRUE(p->chdir(".."));
    });
    EXPECT_EQ(slurp(secret + "/victim"), "victim");
    // each refusal says why
    const std::string why = ": a symbolic link of another user (uid 65534), not followed\n";
    EXPECT_EQ(err, "host_tests: " + shared + "/DEMO.ASC" + why + "host_tests: " + shared + "/DEMO.ASC" + why +
                       "host_tests: " + shared + "/DEMO.ASC" + why + "host_tests: " + theirs + "/hop.asc" + why +
                       "host_tests: " + theirs + "/demo.asc" + why);
    EXPECT_EQ(listing(shared), (std::set<std::string>{"DEMO.ASC", "chain.asc", "own.asc"}));
    EXPECT_EQ(listing(theirs), (std::set<std::string>{"demo.asc", "hop.asc"}));
    // a link of the running user is followed
    ASSERT_TRUE(p->chdir("shared"));
    ASSERT_TRUE(createit("own.asc", f));
    EXPECT_EQ(writeat(f, 1, 0, "new").cx, 3);
    EXPECT_EQ(p->close(&f), 0);
    EXPECT_EQ(slurp(secret + "/mine"), "new");
    // nor is it read through
    err = kit::captured(2, [&] { EXPECT_FALSE(openit("demo.asc", f)); });
    EXPECT_EQ(err, "host_tests: " + shared + "/DEMO.ASC" + why);
    ASSERT_TRUE(p->chdir(".."));
}

// The name is looked up again at the close: a read-only file of another
// spelling made meanwhile is not replaced, and the close says why.
TEST_F(Host, SpellingTakenMeanwhileByAReadOnlyFileFailsTheClose)
{
    dosfcb f;
    // No spelling of the name exists yet, so the new file is to be called "demo.asc"; the other
    // one turns up before the close.
    ASSERT_TRUE(createit("demo.asc", f));
    EXPECT_EQ(writeat(f, 1, 0, "new").cx, 3);
    spit(at("DEMO.ASC"), "keep");
    ASSERT_EQ(chmod(at("DEMO.ASC").c_str(), 0444), 0);
    std::string err = kit::captured(2, [&] { EXPECT_EQ(p->close(&f), 0xFF); });
    EXPECT_EQ(err, "host_tests: " + at("demo.asc") + ": taken meanwhile by what may not be replaced\n");
    // The failed close has removed its temporary and has not put a second spelling beside the
    // read-only file.
    EXPECT_EQ(listing(tmp), std::set<std::string>{"DEMO.ASC"});
    EXPECT_EQ(slurp(at("DEMO.ASC")), "keep");
}

// A directory made meanwhile at the very name: not a file to replace, and
// the close says so; a FIFO at a path putfile writes is not replaced either.
TEST_F(Host, NameTakenMeanwhileByADirectoryOrAFifoIsKept)
{
    dosfcb f;
    ASSERT_TRUE(createit("demo.asc", f));
    EXPECT_EQ(writeat(f, 1, 0, "new").cx, 3);
    ASSERT_EQ(mkdir(at("demo.asc").c_str(), 0755), 0);
    std::string err = kit::captured(2, [&] { EXPECT_EQ(p->close(&f), 0xFF); });
    EXPECT_EQ(err, "host_tests: " + at("demo.asc") + ": taken meanwhile by what may not be replaced\n");
    EXPECT_EQ(listing(tmp), std::set<std::string>{"demo.asc"});
    ASSERT_EQ(mkfifo(at("pipe.mac").c_str(), 0644), 0);
    EXPECT_EQ(host::putfile(at("pipe.mac").c_str(), reinterpret_cast<const uint8_t*>("new"), 3), EINVAL);
    struct stat st;
    ASSERT_EQ(lstat(at("pipe.mac").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Host, UnreadableDirectoryFailsOpenAndCreate)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a directory root cannot read needs root to hand it to nobody";
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("wx").c_str(), 0777), 0);
    spit(at("wx/DEMO.ASC"), "upper");
    // Write and search permission without read: files can be made and reached by their exact name,
    // but the names cannot be listed. Another spelling can then be neither found nor ruled out, so
    // open and create must fail rather than guess.
    ASSERT_EQ(chmod(at("wx").c_str(), 0333), 0);  // no read: no listing
    int r = asnobody([this] {
        if (!p->chdir("wx"))
            return 1;
        dosfcb f;
        // only a listing tells whether another spelling is there
        if (createit("demo.asc", f) || openit("demo.asc", f))
            return 2;
        // the name as spelt needs none
        if (!openit("DEMO.ASC", f) || readall(f) != "upper")
            return 3;
        p->close(&f);
        return 0;
    });
    EXPECT_EQ(r, 0);
    ASSERT_EQ(chmod(at("wx").c_str(), 0755), 0);
    EXPECT_EQ(listing(at("wx")), std::set<std::string>{"DEMO.ASC"});
}

TEST_F(Host, FailedDirectorySyncLeavesOtherTemporariesToTheCleanup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a directory root cannot read needs root to hand it to nobody";
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("rw").c_str(), 0777), 0);
    ASSERT_EQ(chmod(at("rw").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(at("wx").c_str(), 0777), 0);
    spit(at("wx/DEMO.ASC"), "old");
    ASSERT_EQ(chmod(at("wx/DEMO.ASC").c_str(), 0666), 0);
    // nobody may rename in wx but not open it to sync it
    ASSERT_EQ(chmod(at("wx").c_str(), 0333), 0);
    int r = asnobody([this] {
        dosfcb a, b;
        if (!p->chdir("rw") || !createit("a.asc", a))
            return 1;
        if (!p->chdir("..\\wx") || !createit("DEMO.ASC", b))
            return 2;
        // renamed: written, and the folder's failed sync only a warning
        if (p->close(&b) != 0)
            return 3;
        // the run ends with a's temporary still open: the cleanup removes it
        return 0;
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(listing(at("rw")), std::set<std::string>{});
}

// The POSIX store with a fault wrapper around it.
class HostFaults : public Host {
protected:
    dosfile::faults flt{host::posixstore()};
    void SetUp() override
    {
        // The directory is entered with the plain store before the faulty one is put in, so a
        // fault cannot disturb the set-up.
        Host::SetUp();
        host::usestore(&flt);
    }
    void TearDown() override
    {
        // The wrapper is a member of this fixture and goes away with it, so the host must be given
        // its own store back first.
        host::usestore(nullptr);
        Host::TearDown();
    }
};

TEST_F(HostFaults, FailuresAtCloseKeepTheOldFile)
{
    // EIO from fsync, close and rename, and a failing sync of the directory
    for (dosfile::op o : {dosfile::opsync, dosfile::opclose, dosfile::opcommit}) {
        spit(at("keep.asc"), "precious");
        flt.reset();
        dosfcb f;
        ASSERT_TRUE(createit("keep.asc", f)) << o;
        EXPECT_EQ(writeat(f, 1, 0, "new").cx, 3);
        // Armed only after the create and the write, so that the fault falls into the close; 0
        // lets no call of this kind through first.
        flt.countdown(o, 0);
        EXPECT_EQ(p->close(&f), 0xFF) << o;
        EXPECT_EQ(slurp(at("keep.asc")), "precious") << o;
        EXPECT_EQ(listing(tmp), std::set<std::string>{"keep.asc"}) << o;
    }
}

// putfile, on a host path of any name, through the same store calls: each
// failing step leaves the old file as it was and no temporary.
TEST_F(HostFaults, PutfileFailuresKeepTheOldFile)
{
    // With a blank, two dots and a long name this does not fit 8.3, which putfile does not ask
    // for: it takes a host path and no FCB.
    const std::string name = at("a long-name.macro.mac");
    for (dosfile::op o : {dosfile::opstat, dosfile::opmake, dosfile::opwrite, dosfile::opsync,
                          dosfile::opclose, dosfile::opcommit}) {
        spit(name, "precious");
        flt.reset();
        // Armed before the call, as putfile makes, writes and renames in one go.
        flt.countdown(o, 0);
        EXPECT_NE(host::putfile(name.c_str(), reinterpret_cast<const uint8_t*>("new"), 3), 0) << o;
        EXPECT_EQ(slurp(name), "precious") << o;
        EXPECT_EQ(listing(tmp), std::set<std::string>{"a long-name.macro.mac"}) << o;
    }
    // a short write that sets no errno is told as EIO, not as what errno
    // held before the call
    flt.reset();
    // Room for one byte of three. The write comes back short without an error number, and the
    // ENOENT planted below must not be taken for its cause.
    flt.space(1);
    errno = ENOENT;
    EXPECT_EQ(host::putfile(name.c_str(), reinterpret_cast<const uint8_t*>("new"), 3), EIO);
    EXPECT_EQ(slurp(name), "precious");
    flt.reset();
    EXPECT_EQ(host::putfile(name.c_str(), reinterpret_cast<const uint8_t*>("new"), 3), 0);
    EXPECT_EQ(slurp(name), "new");
    EXPECT_EQ(listing(tmp), std::set<std::string>{"a long-name.macro.mac"});
}

TEST_F(HostFaults, EveryFailingCallLeavesTheDirectoryWhole)
{
    // each store call of a replace made to fail in turn, in a run that
    // ends as the program does (a short write is a fatal end): the file is
    // replaced or left as it was, and no temporary stays
    spit(at("keep.asc"), "precious");
    int status = -1;
    // Round n lets n store calls pass and fails the next one. The loop ends with the first run
    // that succeeds, when the fault no longer hits a call the run depends on; the limit of 100
    // only keeps it from going on for ever.
    for (long n = 0; status != 0 && n < 100; n++) {
        flt.reset();
        flt.countdown(dosfile::opany, n);
        status = kit::inchild([this] {
            dosfcb f;
            if (!createit("keep.asc", f))
                return 1;
            // Leaves without closing, as the program does at a fatal end, so the temporary has to
            // be removed by the clean-up at exit.
            if (writeat(f, 1, 0, "newer").cx != 5)
                return 2;
            return p->close(&f) == 0 ? 0 : 3;
        }).status;
        EXPECT_EQ(listing(tmp), std::set<std::string>{"keep.asc"}) << n;
        std::string got = slurp(at("keep.asc"));
        if (status == 0) {
            EXPECT_EQ(got, "newer") << n;
        } else if (got == "newer") {
            // only a failing sync of the directory comes after the rename
            EXPECT_EQ(status, 3) << n;
            // The new text is already in place after this kind of failure, so the old one is
            // restored for the next round.
            spit(at("keep.asc"), "precious");
        } else {
            EXPECT_EQ(got, "precious") << n;
        }
    }
    EXPECT_EQ(status, 0);
}

// One search, stepped a match at a time.
struct stepper {
    // The search keeps its place in this FCB between the calls, so each search needs one of its
    // own and must go on with the same one.
    dosfcb pat = {};
    bool started = false;
    uint8_t last[33] = {};
    stepper(const char* text) { host::parse(text, &pat); }
    bool next(const platform* p)
    {
        uint8_t found[104];
        // The filler shows which bytes the search really wrote, so a field left out cannot pass
        // for a zero. The DTA is set anew before each step, because another search may have set it
        // in between.
        std::memset(found, 0xEE, sizeof found);
        p->setdta(found);
        uint8_t al = started ? p->srchnext(&pat) : p->srchfirst(&pat);
        started = true;
        // One byte for the drive and the 32 bytes of a DOS directory entry; offsets into last are
        // therefore one higher than in the entry itself.
        std::memcpy(last, found, 33);
        return al == 0;
    }
    std::string name() const { return std::string(reinterpret_cast<const char*>(last) + 1, 11); }
};

// The order follows the host's spelling and not the DOS name: "B.MAC" and "C.Mac" come before
// "a.mac". "B.MAC" and "b.mac" are one DOS name and give one entry, that of the first. The
// directory and the names outside 8.3 are left out, while the link to a file is listed.
TEST_F(Host, SearchListsEveryMatchOnceInByteOrder)
{
    for (const char* n : {"b.mac", "B.MAC", "a.mac", "C.Mac", "d.asc", "verylongname.mac",
                          ".hid.mac", "x.y.mac"})
        spit(at(n), n);
    ASSERT_EQ(mkdir(at("dir.mac").c_str(), 0755), 0);
    ASSERT_EQ(symlink("a.mac", at("e.mac").c_str()), 0);
    // two searches at once, interleaved
    stepper mac("*.mac"), all("?.*");
    std::vector<std::string> gotmac, gotall;
    bool m = true, a = true;
    // A search that has ended is not stepped again, while the other goes on; if they shared any
    // state, one of the two lists would come out wrong.
    while (m || a) {
        if (m && (m = mac.next(p))) {
            gotmac.push_back(mac.name());
            EXPECT_EQ(mac.last[0], 3);
            EXPECT_EQ(mac.last[12], 0x20);                     // attribute
            EXPECT_EQ(get16(mac.last + 27), 0);  // no cluster
            EXPECT_EQ(std::string(mac.last + 13, mac.last + 23), std::string(10, '\0'));
        }
        if (a && (a = all.next(p)))
            gotall.push_back(all.name());
    }
    EXPECT_EQ(gotmac, (std::vector<std::string>{"B       MAC", "C       MAC", "A       MAC",
                                                "E       MAC"}));
    EXPECT_EQ(gotall, (std::vector<std::string>{"B       MAC", "C       MAC", "A       MAC",
                                                "D       ASC", "E       MAC"}));
    EXPECT_FALSE(mac.next(p));  // stays at the end

    stepper one("b.mac");
    ASSERT_TRUE(one.next(p));
    // The size tells which of the two spellings the entry stands for, and it must be the one an
    // open would take.
    EXPECT_EQ(get32(one.last + 29), 5u);  // the size of "B.MAC", whose text is its name
    EXPECT_FALSE(one.next(p));

    dosfcb fresh = {};
    host::parse("*.*", &fresh);
    uint8_t found[104];
    p->setdta(found);
    EXPECT_EQ(p->srchnext(&fresh), 0xFF);  // never started
}

TEST_F(Host, FoundBlockOpensTheFileFound)
{
    spit(at("Demo.mac"), "first");
    spit(at("demo.mac"), "second");
    dosfcb parsed = {};
    // a parse with another spelling elsewhere does not change what is found
    host::parse("demo.mac", &parsed);
    stepper s("*.mac");
    ASSERT_TRUE(s.next(p));
    dosfcb f;
    // What a search leaves in the DTA starts like an FCB, with drive and name, and can be opened
    // as one. The random record lies past these 33 bytes and has to be cleared separately.
    std::memcpy(&f, s.last, 33);
    std::memset(&f.randrec, 0, 4);
    // Both spellings give the same eleven bytes. The open must take "Demo.mac", the one the search
    // found, and not the "demo.mac" of the earlier parse.
    ASSERT_EQ(p->open(&f), 0);
    EXPECT_EQ(readall(f), "first");
    p->close(&f);
    EXPECT_FALSE(s.next(p));  // one name, one entry
}

// The host file an open fcb holds, as the open reached it (a spelling of
// the name's, a link); none for a closed or forged one.
TEST_F(Host, TheHostFileAnOpenHolds)
{
    spit(at("Demo.Asc"), "x");
    ASSERT_EQ(symlink("Demo.Asc", at("link.asc").c_str()), 0);
    dosfcb f;
    ASSERT_TRUE(openit("DEMO.ASC", f));
    EXPECT_EQ(host::hostfile(&f), at("Demo.Asc"));
    p->close(&f);
    EXPECT_EQ(host::hostfile(&f), "");
    ASSERT_TRUE(openit("link.asc", f));
    EXPECT_EQ(host::hostfile(&f), at("link.asc"));
    p->close(&f);
    dosfcb forged = {};
    p->parse("demo.asc", &forged);
    EXPECT_EQ(host::hostfile(&forged), "");
}

// An opened file is opened again for its first write by its name: only
// while the name still leads to the file opened, so that a file put under
// the name meanwhile is not written.
TEST_F(Host, FileReplacedUnderItsNameIsNotWritten)
{
    struct row {
        const char* what;
        std::function<void()> replace;
        bool written;
    };
    const std::vector<row> rows = {
        {"nothing", [] {}, true},
        {"another file renamed over it", [this] { ASSERT_EQ(rename(at("other.dat").c_str(), at("open.dat").c_str()), 0); }, false},
        {"a link to the same file", [this] {
             ASSERT_EQ(rename(at("open.dat").c_str(), at("moved.dat").c_str()), 0);
             ASSERT_EQ(symlink(at("moved.dat").c_str(), at("open.dat").c_str()), 0);
         }, true},
    };
    for (const row& w : rows) {
        for (const std::string& n : listing(tmp))
            std::remove(at(n).c_str());
        spit(at("open.dat"), "abcd");
        ASSERT_EQ(link(at("open.dat").c_str(), at("first.dat").c_str()), 0);  // the file opened, by another name
        spit(at("other.dat"), "keep");
        dosfcb f;
        ASSERT_TRUE(openit("open.dat", f)) << w.what;
        w.replace();
        EXPECT_EQ(writeat(f, 1, 1, "XY").cx, w.written ? 2 : 0) << w.what;
        p->close(&f);
        EXPECT_EQ(slurp(at("first.dat")), w.written ? "aXYd" : "abcd") << w.what;
        EXPECT_EQ(slurp(at("open.dat")), w.written ? "aXYd" : "keep") << w.what;
    }
}

// A replaced file's attributes, however many: more names than a first
// small read of the list holds are all kept.
TEST_F(Host, ManyAttributesAreAllKept)
{
    spit(at("many.asc"), "old");
    std::vector<std::string> names;
    for (int i = 0; i < 12; i++)
        names.push_back("user.attribute-number-" + std::to_string(i) + "-with-a-long-name");
    for (const std::string& n : names)
        if (setxattr(at("many.asc").c_str(), n.c_str(), n.data(), n.size(), 0) != 0)
            GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    dosfcb f;
    ASSERT_TRUE(createit("many.asc", f));
    EXPECT_EQ(writeat(f, 1, 0, "new").cx, 3);
    EXPECT_EQ(p->close(&f), 0);
    EXPECT_EQ(slurp(at("many.asc")), "new");
    for (const std::string& n : names) {
        char v[128];
        ssize_t k = getxattr(at("many.asc").c_str(), n.c_str(), v, sizeof v);
        EXPECT_EQ(k > 0 ? std::string(v, size_t(k)) : "", n);
    }
}

// What an open or a create holds (a descriptor, a temporary's slot in the
// table the exit walks) is let go at its close: a run may open and make
// many more files than it holds at once.
TEST_F(Host, ClosedFilesHoldNothing)
{
    spit(at("in.dat"), "abcd");
    int r = kit::inchild([this] {
        rlimit rl{32, 32};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return 9;
        dosfcb f;
        for (int i = 0; i < 100; i++) {
            if (!openit("in.dat", f))
                return 1;
            if (p->close(&f) != 0)
                return 2;
        }
        for (int i = 0; i < 100; i++) {
            std::string n = "o" + std::to_string(i) + ".dat";
            if (!createit(n.c_str(), f) || writeat(f, 1, 0, "x").cx != 1)
                return 3;
            if (p->close(&f) != 0)
                return 4;
        }
        return 0;
    }).status;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(listing(tmp).size(), 101u);
    EXPECT_EQ(slurp(at("o99.dat")), "x");
}

// A temporary thrown away (its close failed) lets go of its slot in the
// table the exit walks, as one renamed into place does.
TEST_F(HostFaults, DiscardedTemporariesHoldNothing)
{
    int r = kit::inchild([this] {
        dosfcb f;
        for (int i = 0; i < 100; i++) {
            flt.reset();
            if (!createit("gone.dat", f) || writeat(f, 1, 0, "x").cx != 1)
                return 1;
            flt.countdown(dosfile::opsync, 0);
            if (p->close(&f) != 0xFF)
                return 2;
        }
        flt.reset();
        if (!createit("kept.dat", f) || writeat(f, 1, 0, "y").cx != 1 || p->close(&f) != 0)
            return 3;
        return 0;
    }).status;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(listing(tmp), std::set<std::string>{"kept.dat"});
}

// An access list that cannot be given: the new file would be open to no
// one its folder's default list names, so it is not made.  fsetxattr is
// interposed for that alone; every other call goes through to the kernel.
int refuseacl;  // the errno value it fails with; 0: it does not

}  // namespace

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    if (refuseacl && std::strcmp(name, "system.posix_acl_access") == 0) {
        errno = refuseacl;
        return -1;
    }
    return int(::syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

namespace {

TEST_F(Host, DefaultAccessListThatCannotBeGivenFailsTheCreate)
{
    ASSERT_EQ(mkdir(at("inherit").c_str(), 0755), 0);
    if (std::system(("setfacl -d -m u:nobody:rw " + kit::shq(at("inherit")) + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no default access lists here";
    // a failing call fails the create; a file system that keeps no lists is written as cp writes there
    for (int e : {EIO, EOPNOTSUPP}) {
        ASSERT_TRUE(p->chdir("inherit"));
        dosfcb f;
        std::string err = kit::captured(2, [&] {
            ASSERT_TRUE(createit("new.dat", f));
            EXPECT_EQ(writeat(f, 1, 0, "x").cx, 1);
            refuseacl = e;
            EXPECT_EQ(p->close(&f), e == EIO ? 0xFF : 0);
            refuseacl = 0;
        });
        ASSERT_TRUE(p->chdir(".."));
        EXPECT_EQ(err, e == EIO ? "host_tests: " + at("inherit") + ": its default access list cannot be given: " +
                                      std::strerror(e) + "\n"
                                : "");
        EXPECT_EQ(listing(at("inherit")), e == EIO ? std::set<std::string>{} : std::set<std::string>{"new.dat"});
    }
}

}  // namespace

// a chain of links is followed as far as the kernel follows one, no further
TEST_F(Host, CreateThroughAChainOfLinks)
{
    for (const auto& [links, made] : {std::pair{39, true}, {40, false}}) {
        const std::string dir = "chain" + std::to_string(links);
        ASSERT_EQ(mkdir(at(dir).c_str(), 0755), 0);
        spit(at(dir + "/t"), "old");
        std::string next = "t";
        for (int i = 1; i < links; i++, next = "c" + std::to_string(i - 1))
            ASSERT_EQ(symlink(next.c_str(), at(dir + "/c" + std::to_string(i)).c_str()), 0);
        ASSERT_EQ(symlink((dir + "/" + next).c_str(), at("link.asc").c_str()), 0);
        dosfcb f;
        EXPECT_EQ(createit("link.asc", f), made) << links;
        if (made) {
            EXPECT_EQ(writeat(f, 1, 0, "new").cx, 3);
            EXPECT_EQ(p->close(&f), 0);
        }
        EXPECT_EQ(slurp(at(dir + "/t")), made ? "new" : "old") << links;
        unlink(at("link.asc").c_str());
    }
}

// a default access list with a named entry: the new file gets it, and the
// mode its owner, mask and other entries cut to 0666
TEST_F(Host, DefaultAccessListIsGivenToTheCreate)
{
    ASSERT_EQ(mkdir(at("inherit").c_str(), 0755), 0);
    if (std::system(("setfacl -d -m u:nobody:rw " + kit::shq(at("inherit")) + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no default access lists here";
    ASSERT_TRUE(p->chdir("inherit"));
    dosfcb f;
    ASSERT_TRUE(createit("new.dat", f));
    EXPECT_EQ(writeat(f, 1, 0, "x").cx, 1);
    EXPECT_EQ(p->close(&f), 0);
    ASSERT_TRUE(p->chdir(".."));
    EXPECT_EQ(slurp(at("inherit/new.dat")), "x");
    struct stat st;
    ASSERT_EQ(stat(at("inherit/new.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(kit::popenread("getfacl -c " + kit::shq(at("inherit/new.dat")) + " 2>/dev/null | grep nobody"),
              "user:nobody:rw-\n");
}

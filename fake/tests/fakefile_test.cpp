// The fake drive: the host's name rules in memory, and its controls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake.h"
#include "fake_store.h"

using namespace tolvenka;

namespace {

// The fake's state is global and outlives a test, so each test starts with a reset. Calls under
// test go through the platform table, as in portable code, and the controls are called directly.
class Fake : public testing::Test {
protected:
    const platform* p = fakeplat();
    void SetUp() override { fake::reset(); }
    dosfcb parsed(const char* text)
    {
        dosfcb f = {};
        p->parse(text, &f);
        return f;
    }
};

TEST_F(Fake, ResetEndsEveryFault)
{
    fake::closefail(true);
    fake::cwdfail(true);
    fake::chdirfail(true);
    // With 0 bytes left even the create below would fail, had the reset not lifted the limit.
    fake::diskfull(0);
    fake::reset();
    fake::adddir("/d");
    EXPECT_TRUE(p->chdir("d"));
    std::string cwd;
    EXPECT_TRUE(p->getcwd(0, cwd));
    dosfcb f = parsed("a.dat");
    ASSERT_EQ(p->create(&f), 0);
    p->setdta(const_cast<char*>("xy"));
    // DOS puts its default of 128 in the record size at open and create, so it is set afterwards.
    // With records of 1 byte, cx counts bytes.
    put16(f.recsize, 1);
    EXPECT_EQ(p->blkwrite(&f, 2).cx, 2);
    EXPECT_EQ(p->close(&f), 0);
    // and its counts start again
    fake::reset();
    EXPECT_EQ(fake::faults().calls(dosfile::opany), 0);
}

TEST_F(Fake, CreatedFileAppearsAtClose)
{
    fake::addfile("/out.asc", "old");
    dosfcb f = parsed("Out.Asc");
    ASSERT_EQ(p->create(&f), 0);
    std::string data = "new data";
    p->setdta(data.data());
    put16(f.recsize, 1);
    EXPECT_EQ(p->blkwrite(&f, 8).cx, 8);
    std::string got;
    // The write went to the temporary's buffer, so the old contents stay until the close commits
    // it.
    ASSERT_TRUE(fake::getfile("/out.asc", got));
    EXPECT_EQ(got, "old");
    EXPECT_EQ(p->close(&f), 0);
    ASSERT_TRUE(fake::getfile("/out.asc", got));  // replaced in place
    EXPECT_EQ(got, "new data");
    EXPECT_EQ(fake::listing("/"), std::vector<std::string>{"out.asc"});

    f = parsed("Fresh.Asc");
    ASSERT_EQ(p->create(&f), 0);
    EXPECT_EQ(p->close(&f), 0);
    // Byte order puts "F" (46h) before "o" (6Fh). A new file keeps the spelling it was parsed
    // with, while "Out.Asc" above took over the existing "out.asc".
    EXPECT_EQ(fake::listing("/"), (std::vector<std::string>{"Fresh.Asc", "out.asc"}));
    EXPECT_EQ(p->close(&f), 0xFF);  // closed already
}

TEST_F(Fake, Controls)
{
    dosfcb f = parsed("a.dat");
    ASSERT_EQ(p->create(&f), 0);
    fake::diskfull(5);
    std::string data(8, 'x');
    p->setdta(data.data());
    put16(f.recsize, 2);
    dosres r = p->blkwrite(&f, 4);
    // Four records of 2 bytes want 8, but only 5 fit: two whole records count, and the odd byte
    // uses up the rest of the space.
    EXPECT_EQ(r.al, 1);
    EXPECT_EQ(r.cx, 2);
    dosfcb g = parsed("b.dat");
    EXPECT_EQ(p->create(&g), 0xFF);  // nothing left for a new file
    fake::diskfull(-1);
    fake::closefail(true);
    EXPECT_EQ(p->close(&f), 0xFF);
    // The failed close must not commit the temporary, so no file of that name appears.
    EXPECT_FALSE(fake::exists("/a.dat"));
    fake::closefail(false);

    std::string d;
    fake::adddir("/x/y");
    EXPECT_TRUE(p->chdir("X\\Y"));
    ASSERT_TRUE(p->getcwd(0, d));
    EXPECT_EQ(d, "x\\y");
    fake::cwdfail(true);
    EXPECT_FALSE(p->getcwd(0, d));
    fake::cwdfail(false);
    fake::chdirfail(true);
    EXPECT_FALSE(p->chdir("\\"));
    EXPECT_EQ(fake::cwdof(), "/x/y");
    fake::chdirfail(false);

    EXPECT_FALSE(p->getcwd(1, d));
    dosfcb onA = parsed("a:z.dat");
    EXPECT_EQ(onA.drive, 1);
    // Bits 0 and 2 are A: and C:. A: failed above because a reset leaves only C:.
    fake::drives(1u | 1u << 2);
    EXPECT_TRUE(p->getcwd(1, d));
    EXPECT_EQ(d, "");
    EXPECT_EQ(p->parse("a:z.dat", &onA), 0);

    fake::reset();
    EXPECT_EQ(fake::listing("/"), std::vector<std::string>{});
    EXPECT_EQ(fake::cwdof(), "/");
    EXPECT_FALSE(p->getcwd(1, d));
}

TEST_F(Fake, SearchAndOpenShareOneMapping)
{
    fake::addfile("/demo.mac", "lower");
    fake::addfile("/DEMO.MAC", "upper");
    fake::addfile("/toolongname.mac", "x");
    fake::adddir("/dir.mac");
    dosfcb pat = parsed("*.mac");
    uint8_t found[104] = {};
    p->setdta(found);
    ASSERT_EQ(p->srchfirst(&pat), 0);
    // "DEMO.MAC" and "demo.mac" map to the same 11 bytes, and the first in byte order stands for
    // both. The long name does not fit 8.3 and the directory is no match, so the next search finds
    // nothing.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(found) + 1, 11), "DEMO    MAC");
    // The found block is a drive byte and a directory entry, whose size field is at 28: 1 + 28 =
    // 29. The 5 is the length of "upper".
    EXPECT_EQ(get32(found + 29), 5u);
    EXPECT_NE(p->srchnext(&pat), 0);
    dosfcb f;
    std::memcpy(&f, found, sizeof f);
    // The block starts like an FCB, with drive and name, but the bytes under the random record
    // belong to the directory entry. Left there, they would start the read somewhere else.
    std::memset(f.randrec, 0, 4);
    ASSERT_EQ(p->open(&f), 0);
    std::string buf(5, '\0');
    p->setdta(buf.data());
    put16(f.recsize, 1);
    EXPECT_EQ(p->blkread(&f, 5).cx, 5);
    EXPECT_EQ(buf, "upper");
    p->close(&f);
}


TEST_F(Fake, AnyStoreCallFailsOnACountdown)
{
    // each store call of a replace made to fail in turn: the old file or
    // the new one, never a part, never a second name
    bool done = false;
    // n is the number of store calls that succeed first. The loop ends at the first n the whole
    // replace gets through, and 100 only keeps it from running on if that never happens.
    for (long n = 0; !done && n < 100; n++) {
        fake::reset();
        fake::addfile("/out.asc", "old");
        // Set before the parse, so a store call made by the parse is counted down as well.
        fake::faults().countdown(dosfile::opany, n);
        dosfcb f = parsed("out.asc");
        std::string data = "new data";
        bool ok = p->create(&f) == 0;
        if (ok) {
            p->setdta(data.data());
            put16(f.recsize, 1);
            // a short write ends the run (a fatal report) before the close
            ok = p->blkwrite(&f, 8).cx == 8 && p->close(&f) == 0;
        }
        std::string got;
        ASSERT_TRUE(fake::getfile("/out.asc", got)) << n;
        EXPECT_EQ(got, ok ? data : "old") << n;
        EXPECT_EQ(fake::listing("/"), std::vector<std::string>{"out.asc"}) << n;
        done = ok;
    }
    EXPECT_TRUE(done);

    // one kind of call, the second time
    fake::reset();
    fake::addfile("/in.dat", "abcd");
    dosfcb f = parsed("in.dat");
    ASSERT_EQ(p->open(&f), 0);
    // One read succeeds, the second fails and the third goes through again, as a countdown fires
    // once.
    fake::faults().countdown(dosfile::opread, 1);
    char buf[4];
    p->setdta(buf);
    put16(f.recsize, 1);
    EXPECT_EQ(p->blkread(&f, 2).cx, 2);
    dosres r = p->blkread(&f, 2);
    EXPECT_EQ(r.al, 1);
    EXPECT_EQ(r.cx, 0);
    // The failed read did not move the position: the 4 byte file still has its last 2 bytes to
    // give.
    EXPECT_EQ(p->blkread(&f, 2).cx, 2);
    // The failed call counts too: 1 passed, 1 failed, 1 passed.
    EXPECT_EQ(fake::faults().calls(dosfile::opread), 3);
    p->close(&f);
    long all = 0;
    // opany has the value of nops, so the loop covers the single kinds and leaves out the total
    // they are compared with.
    for (int o = 0; o < dosfile::nops; o++)
        all += fake::faults().calls(dosfile::op(o));
    EXPECT_GT(all, 3);
    EXPECT_EQ(fake::faults().calls(dosfile::opany), all);
}

TEST_F(Fake, ReadOnlyFileIsNotReplaced)
{
    fake::addfile("/ro.asc", "keep");
    fake::setattr("/ro.asc", 0, true);
    dosfcb f = parsed("ro.asc");
    EXPECT_EQ(p->create(&f), 0xFF);
    std::string got;
    ASSERT_TRUE(fake::getfile("/ro.asc", got));
    EXPECT_EQ(got, "keep");
}

TEST_F(Fake, FailedListingFailsTheLookup)
{
    // the name as spelt settles it without a listing; another spelling
    // needs one, and a listing that fails is no "not found"
    fake::addfile("/DEMO.ASC", "upper");
    fake::faults().always(dosfile::oplist, true);
    dosfcb f = parsed("DEMO.ASC");
    ASSERT_EQ(p->open(&f), 0);
    p->close(&f);
    dosfcb g = parsed("demo.asc");
    EXPECT_EQ(p->open(&g), 0xFF);
    EXPECT_EQ(p->create(&g), 0xFF);
    fake::faults().always(dosfile::oplist, false);
    EXPECT_EQ(fake::listing("/"), std::vector<std::string>{"DEMO.ASC"});
    // One for the open and one for the create: a failed listing is not remembered, so the second
    // call tries again. The listing() control just above is not counted.
    EXPECT_EQ(fake::faults().calls(dosfile::oplist), 2);
}


// A folder is read, once, only where a name is not spelt as it stands there; a new output's close reads
// it no more (the store's own look after linking the name settles the spelling).
TEST_F(Fake, AFolderIsReadOnlyForANameNotSpeltAsThere)
{
    fake::addfile("/demo.mac", "macro");
    auto lists = [] { return fake::faults().calls(dosfile::oplist); };
    dosfcb a = parsed("demo.mac");
    ASSERT_EQ(p->open(&a), 0);
    p->close(&a);
    EXPECT_EQ(lists(), 0);
    dosfcb b = parsed("DEMO.MAC");
    ASSERT_EQ(p->open(&b), 0);
    p->close(&b);
    EXPECT_EQ(lists(), 1);
    dosfcb c = parsed("DEMO.ASC");
    ASSERT_EQ(p->create(&c), 0);
    EXPECT_EQ(lists(), 2);
    EXPECT_EQ(p->close(&c), 0);
    EXPECT_EQ(lists(), 2);
    dosfcb e = parsed("DEMO.ASC");  // made above: the exact name settles it
    ASSERT_EQ(p->create(&e), 0);
    EXPECT_EQ(p->close(&e), 0);
    EXPECT_EQ(lists(), 2);
    EXPECT_EQ(fake::listing("/"), (std::vector<std::string>{"DEMO.ASC", "demo.mac"}));
}

// A name ends at any control byte, the last of them (1Fh) too.
TEST_F(Fake, ANameEndsAtEveryControlByte)
{
    for (const char* text : {"ab\x01" "cd.mac", "ab\x1f" "cd.mac", "ab\tcd.mac"}) {
        dosfcb f = parsed(text);
        EXPECT_EQ(std::string(f.name, 8) + std::string(f.ext, 3), "AB         ") << int(uint8_t(text[2]));
    }
}

// Spellings of one name differ in case only, at any byte, the first too.
TEST_F(Fake, ANameApartInItsFirstLetterIsAnotherFile)
{
    fake::addfile("/Demo.asc", "old");
    dosfcb c = parsed("xemo.asc");
    ASSERT_EQ(p->create(&c), 0);
    EXPECT_EQ(p->close(&c), 0);
    EXPECT_EQ(fake::listing("/"), (std::vector<std::string>{"Demo.asc", "xemo.asc"}));
}

// A '?' opens the first match in byte order of the host names, whatever
// else the folder holds; a directory of another spelling made meanwhile is
// no file for a new output to go onto.
TEST_F(Fake, AWildcardOpensTheFirstMatchAndADirectoryIsNoSpelling)
{
    fake::addfile("/b.txt", "not it");
    fake::addfile("/demo.ab2", "second");
    fake::addfile("/demo.ab1", "first");
    dosfcb w = parsed("demo.ab?");
    ASSERT_EQ(p->open(&w), 0);
    p->close(&w);
    EXPECT_EQ(get32(w.fsize), 5u);
    dosfcb c = parsed("new.asc");
    ASSERT_EQ(p->create(&c), 0);
    fake::adddir("/NEW.ASC");
    EXPECT_EQ(p->close(&c), 0);
    EXPECT_EQ(fake::listing("/"),
              (std::vector<std::string>{"NEW.ASC", "b.txt", "demo.ab1", "demo.ab2", "new.asc"}));
}

// What a run beside this one made meanwhile: ours goes onto the other spelling, or (read-only) away.
TEST_F(Fake, ANewNameMadeMeanwhileInAnotherSpellingIsTheOneLeft)
{
    dosfcb c = parsed("demo.asc");
    ASSERT_EQ(p->create(&c), 0);
    fake::addfile("/Demo.asc", "theirs");
    EXPECT_EQ(p->close(&c), 0);
    EXPECT_EQ(fake::listing("/"), std::vector<std::string>{"Demo.asc"});
    dosfcb r = parsed("keep.asc");
    ASSERT_EQ(p->create(&r), 0);
    fake::addfile("/KEEP.ASC", "kept");
    fake::setattr("/KEEP.ASC", 0, true);
    EXPECT_EQ(p->close(&r), 0xFF);
    EXPECT_EQ(fake::listing("/"), (std::vector<std::string>{"Demo.asc", "KEEP.ASC"}));
}

}  // namespace

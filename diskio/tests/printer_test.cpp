// Printer output on the fake keyboard, printer and display: the order of
// keyboard polls, prints and prompts, the pause, the not-ready loop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diskio.h"
#include "fake.h"
#include "rt.h"
#include "scrnio.h"
#include "testkit.h"

using namespace tolvenka;

namespace {

using fake::hitop;
using fake::keyop;
using fake::prnop;

const char pausemsg[] = "Printer Paused.  Press any key (Esc to Stop Printing) ...";
const char waitmsg[] = "Printer not ready.  Press any key ... ";

// Standard output into a scratch file for the length of a test, readable
// while the test runs (a prompt must be there before its key is awaited).
struct outcap {
    int saved = -1;
    FILE* tmp = nullptr;
    outcap()
    {
        std::fflush(stdout);
        tmp = std::tmpfile();
        saved = dup(1);
        dup2(fileno(tmp), 1);
    }
    ~outcap()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        ::close(saved);
        std::fclose(tmp);
    }
    // what the program has sent so far, not what it still holds
    std::string text() const
    {
        std::string s;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(fileno(tmp), buf, sizeof buf, at)) > 0; at += n)
            s.append(buf, size_t(n));
        return s;
    }
};
outcap* cap;

// What a person sees of row 24 on the display.
struct rowview {
    std::string text;     // the 80 characters
    std::string attrs;    // the 80 attribute bytes
    uint8_t crow, ccol;   // the cursor
    std::string out;      // standard output so far
};

rowview look()
{
    rowview v;
    const uint8_t* row = fake::hwimage() + 24 * 160;
    for (int c = 0; c < 80; c++) {
        v.text += char(row[c * 2]);
        v.attrs += char(row[c * 2 + 1]);
    }
    v.crow = fake::hw.row;
    v.ccol = fake::hw.col;
    if (cap)
        v.out = cap->text();
    return v;
}

std::vector<rowview> seen;  // a look at every wait for a key
void atwait() { seen.push_back(look()); }

std::string bar(uint8_t attr) { return std::string(79, char(attr)) + char(7); }

std::string paused()
{
    std::string s(80, ' ');
    s.replace(10, std::strlen(pausemsg), pausemsg);
    return s;
}

class Printer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::kbd.onwait = atwait;
        seen.clear();
    }
    void TearDown() override { cap = nullptr; }
};

int16_t print(const std::string& s)
{
    return prnwrit(reinterpret_cast<const uint8_t*>(s.data()), uint16_t(s.size()));
}

std::string printed() { return std::string(fake::kbd.printed.begin(), fake::kbd.printed.end()); }

TEST_F(Printer, CountZeroSendsAndPollsNothing)
{
    EXPECT_EQ(prnwrit(reinterpret_cast<const uint8_t*>("x"), 0), 0);
    EXPECT_TRUE(fake::kbd.log.empty());
    EXPECT_TRUE(fake::bioslog().empty());
}

TEST_F(Printer, EveryByteValueOnePollAndOnePrintEach)
{
    std::string all;
    for (int b = 0; b < 256; b++)
        all += char(b);
    EXPECT_EQ(print(all), 256);
    EXPECT_EQ(printed(), all);
    std::vector<fake::kbdop> want;
    for (int b = 0; b < 256; b++) {
        want.push_back(hitop(0));
        want.push_back(prnop(uint8_t(b)));
    }
    EXPECT_EQ(fake::kbd.log, want);
    // nothing shown when nothing went wrong
    EXPECT_TRUE(seen.empty());
}

TEST_F(Printer, KeyWhilePrintingPausesAndAnyKeyGoesOn)
{
    outcap c;
    cap = &c;
    fake::type("xy", 2);  // x typed after two bytes; y at the prompt
    EXPECT_EQ(print("abcd"), 4);
    EXPECT_EQ(printed(), "abcd");
    std::vector<fake::kbdop> want = {hitop(0), prnop('a'), hitop(0), prnop('b'), hitop(0xFF), keyop('x'),
                                     keyop('y'), prnop('c'), hitop(0),  prnop('d')};
    EXPECT_EQ(fake::kbd.log, want);
    ASSERT_EQ(seen.size(), 2u);
    // the paused key is read before anything is shown
    EXPECT_EQ(seen[0].attrs, bar(7));
    // at the prompt: the bar, the text, the cursor behind it
    EXPECT_EQ(seen[1].text, paused());
    EXPECT_EQ(seen[1].attrs, bar(15));
    EXPECT_EQ(seen[1].crow, 24);
    EXPECT_EQ(seen[1].ccol, 70);
    // afterwards the row is blank again
    rowview after = look();
    EXPECT_EQ(after.text, std::string(80, ' '));
    EXPECT_EQ(after.attrs, bar(7));
    EXPECT_EQ(after.out, "");
}

TEST_F(Printer, EscTypedWhilePrintingOnlyPauses)
{
    fake::type("\x1b", 1);
    fake::type("n", 1);
    EXPECT_EQ(print("abc"), 3);
    EXPECT_EQ(printed(), "abc");
    std::vector<fake::kbdop> want = {hitop(0), prnop('a'), hitop(0xFF), keyop(27), keyop('n'),
                                     prnop('b'), hitop(0), prnop('c')};
    EXPECT_EQ(fake::kbd.log, want);
}

TEST_F(Printer, TwoCodeKeyPausesAndAnswersThePrompt)
{
    // Alt-f7 arrives as 0 and 110: the 0 pauses, the 110 answers at once
    fake::type(std::string_view("\0\x6E", 2), 1);
    EXPECT_EQ(print("ab"), 2);
    std::vector<fake::kbdop> want = {hitop(0), prnop('a'), hitop(0xFF), keyop(0), keyop(110), prnop('b')};
    EXPECT_EQ(fake::kbd.log, want);
    EXPECT_TRUE(fake::kbd.keys.empty());
}

TEST_F(Printer, EscAtThePromptStopsEvenOnTheLastByte)
{
    fake::type("q\x1b", 2);
    EXPECT_EQ(print("abc"), -1);
    EXPECT_EQ(printed(), "ab");
    std::vector<fake::kbdop> want = {hitop(0), prnop('a'), hitop(0), prnop('b'), hitop(0xFF), keyop('q'), keyop(27)};
    EXPECT_EQ(fake::kbd.log, want);
    EXPECT_EQ(look().attrs, bar(7));
    EXPECT_EQ(look().text, std::string(80, ' '));
}

TEST_F(Printer, NotReadyAsksAndSendsTheSameByteAgain)
{
    outcap c;
    cap = &c;
    fake::prnfail(prnpaper, 2);  // out of paper twice, then ready
    fake::type("ab", 1);
    EXPECT_EQ(print("xy"), 2);
    EXPECT_EQ(printed(), "xy");
    // no pause poll inside the loop
    std::vector<fake::kbdop> want = {hitop(0),   prnop('x', 0x20), keyop('a'), prnop('x', 0x20),
                                     keyop('b'), prnop('x'),       hitop(0),   prnop('y')};
    EXPECT_EQ(fake::kbd.log, want);
    ASSERT_EQ(seen.size(), 2u);
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].attrs, bar(15));
        EXPECT_EQ(seen[i].crow, 24);
        EXPECT_EQ(seen[i].ccol, 20);
    }
    // the prompt is on standard output before each key is awaited
    EXPECT_EQ(seen[0].out, waitmsg);
    EXPECT_EQ(seen[1].out, std::string(waitmsg) + waitmsg);
    EXPECT_EQ(look().attrs, bar(7));
}

TEST_F(Printer, OnlyTheThreeNotReadyBitsCount)
{
    struct {
        uint8_t st;
        bool asks;
    } cases[] = {
        {0x01, true},  {0x08, true},  {0x20, true},  {0x29, true},  {0xB9, true}, {0x00, false},
        {0x02, false}, {0x04, false}, {0x10, false}, {0x40, false}, {0x80, false}, {0xD6, false},
    };
    for (auto& t : cases) {
        fake::reset();
        fake::kbd.onwait = nullptr;
        fake::prnfail(t.st);
        fake::type("k", 1);
        outcap c;
        EXPECT_EQ(print("z"), 1) << int(t.st);
        size_t calls = t.asks ? 4 : 2;  // poll, print [, key, print]
        EXPECT_EQ(fake::kbd.log.size(), calls) << int(t.st);
        EXPECT_EQ(c.text(), t.asks ? waitmsg : "") << int(t.st);
    }
}

TEST_F(Printer, NotReadyRepeatsForeverUntilTaken)
{
    outcap c;
    fake::prnfail(prntimeout, 50);
    fake::type(std::string(50, ' '), 1);
    EXPECT_EQ(print("t"), 1);
    EXPECT_EQ(printed(), "t");
    EXPECT_EQ(fake::kbd.prints, 51u);
}

// Esc at the not-ready prompt ends the run, also when other keys came
// first (the loop asks again after each of them).
TEST_F(Printer, EscAtNotReadyEndsTheRun)
{
    kit::expectdeaths({
        {[] {
             outcap c;
             fake::prnfail(prnioerr);
             fake::type("\x1b", 1);
             print("ab");
         },
         "\nABORT:- Printer not ready\\.  Aborted as requested by Esc\\.\n", exitfatal},
        {[] {
             outcap c;
             fake::prnfail(prnpaper, 5);
             fake::type("ab\x1b", 1);
             print("ab");
         },
         "Aborted as requested by Esc", exitfatal},
    });
}

TEST_F(Printer, BlckwritSendsCountBytesWhateverTheRecordSize)
{
    fcb* f = static_cast<fcb*>(xalloc(sizeof(fcb)));
    std::memcpy(f->d.name, "PRNLIST ", 8);
    std::memcpy(f->d.ext, "ASC", 3);
    fcb before = *f;
    EXPECT_EQ(blckwrit(f, "abcdef", 128, 3, 77), 3);
    EXPECT_EQ(printed(), "abc");
    // no field of the fcb is written
    EXPECT_EQ(std::memcmp(&before, f, sizeof(fcb)), 0);
    xfree(f);
}

// Records to the printer through the file services: a byte it does not
// take fails the write at once, with no prompt (blckwrit's prompt is the
// printer output's, above).
TEST_F(Printer, RandomwritFailsAtAByteNotTaken)
{
    struct {
        uint8_t st;
        int16_t res;
        const char* printed;
    } cases[] = {
        {prnready, 2, "ab"},  {0x10, 2, "ab"},     {prntimeout, -1, ""},
        {prnioerr, -1, ""},   {prnpaper, -1, ""},  {prnnotready, -1, ""},
    };
    for (auto& c : cases) {
        fake::reset();
        fcb* f = blckcreat("PRN", 0, 1, 0);
        ASSERT_NE(f, nullptr);
        fake::prnfail(c.st);
        outcap out;
        EXPECT_EQ(randomwrit(f, "ab", 2, 0), c.res) << int(c.st);
        EXPECT_EQ(printed(), c.printed) << int(c.st);
        EXPECT_EQ(out.text(), "") << int(c.st);
        EXPECT_EQ(blckclose(f), 0);
        xfree(f);
    }
}

}  // namespace

// The spellings remembered for parsed names: a table of a fixed size, in
// which a new block takes the place of the one remembered longest ago.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dosname.h"

using namespace tolvenka;

namespace {

constexpr int slots = 32;  // what the table holds

struct blocks {
    dosfcb f[slots + 2] = {};
    char sp[slots + 2][12] = {};
    blocks()
    {
        for (int i = 0; i < slots + 2; i++) {
            char n[12];
            std::snprintf(n, sizeof n, "N%02d     TXT", i);
            std::memcpy(f[i].name, n, 8);
            std::memcpy(f[i].ext, n + 8, 3);
            std::snprintf(sp[i], sizeof sp[i], "n%02d     txt", i);
        }
    }
    // the spelling remembered for block i, or "" for none
    std::string of(const dosname::spellbook& b, int i) const
    {
        const char* s = b.spelt(&f[i]);
        return s ? std::string(s, 11) : "";
    }
};

TEST(Spellbook, FullTableForgetsTheOldest)
{
    blocks k;
    struct row {
        const char* what;
        int refreshed;  // a block remembered again before the table overflows, or -1
        int forgotten;
    } rows[] = {{"in order", -1, 0}, {"the first again", 0, 1}, {"a middle one again", 1, 0}};
    for (const row& w : rows) {
        dosname::spellbook b;
        for (int i = 0; i < slots; i++)
            b.remember(&k.f[i], k.sp[i]);
        if (w.refreshed >= 0)
            b.remember(&k.f[w.refreshed], k.sp[w.refreshed]);
        b.remember(&k.f[slots], k.sp[slots]);
        for (int i = 0; i <= slots; i++)
            EXPECT_EQ(k.of(b, i), i == w.forgotten ? "" : std::string(k.sp[i])) << w.what << ": block " << i;
    }
    // the next one after that goes too: the table keeps its last 32
    dosname::spellbook b;
    for (int i = 0; i < slots + 2; i++)
        b.remember(&k.f[i], k.sp[i]);
    EXPECT_EQ(k.of(b, 0), "");
    EXPECT_EQ(k.of(b, 1), "");
    EXPECT_EQ(k.of(b, 2), k.sp[2]);
    EXPECT_EQ(k.of(b, slots + 1), k.sp[slots + 1]);
}

}  // namespace

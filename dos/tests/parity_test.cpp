// The fake's name parse against the host's: tests of the portable code
// over the fake hold on the host only while the two agree.
#include <gtest/gtest.h>

#include <cstring>

#include "fake.h"
#include "host.h"

using namespace tolvenka;

TEST(Parity, ParseAgreesWithTheHost)
{
    fake::reset();
    const platform* p = fakeplat();
    for (const char* t : {"demo.mac", " ;\tx*.m?c", "abcdefghijk.mnopq", "C:demo", "b:demo",
                          "::x", ":ABC.TXT", "ABCDEFGHIJ", "", "a/b", "*.*", "de mo", "1:x", "?:*.*"}) {
        dosfcb a, b;
        std::memset(&a, 0x55, sizeof a);
        std::memset(&b, 0x55, sizeof b);
        EXPECT_EQ(p->parse(t, &a), host::parse(t, &b)) << t;
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << t;
    }
}


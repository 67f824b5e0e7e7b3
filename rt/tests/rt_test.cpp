#include <gtest/gtest.h>

#include <cstring>

#include "rt.h"
#include "testkit.h"

TEST(Heap, BlocksAreZeroFilledAndTracked)
{
    unsigned before = heapcount();
    auto* p = static_cast<unsigned char*>(xalloc(300));
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(p[i], 0);
    EXPECT_TRUE(heapowns(p));
    void* z = xalloc(0);  // a valid block of its own
    EXPECT_NE(z, p);
    EXPECT_EQ(heapcount(), before + 2);
    xfree(p);
    xfree(z);
    EXPECT_FALSE(heapowns(p));
    EXPECT_EQ(heapcount(), before);
}

TEST(HeapDeath, AllocFailureStopsWithAlloc)
{
    EXPECT_EXIT(
        {
            heapfail(1);
            xalloc(10);  // this one succeeds
            xalloc(10);
        },
        testing::ExitedWithCode(7), "");
    // heapget answers null where xalloc would stop
    heapfail(0);
    EXPECT_EQ(heapget(10), nullptr);
    heapfail(-1);
}

TEST(HeapDeath, FreeingForeignOrTwiceStopsWithFree)
{
    static char notours[4];
    kit::expectdeaths({
        {[] { xfree(notours); }, "", 136},
        {[] { xfree(nullptr); }, "", 136},
        {[] { void* p = xalloc(8); xfree(p); xfree(p); }, "", 136},
    });
}

TEST(FatalDeath, MessageFormatAndStatus)
{
    EXPECT_EXIT(fatalmsg("blckread: fcb = %u", 0u), testing::ExitedWithCode(255),
                "^\nABORT:- blckread: fcb = 0\n$");
}

// The table in use before any platuse: the first call of each slot reaches
// the host's service of that same slot, not one of the same signature.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drivedir.h"
#include "host.h"

using namespace tolvenka;

namespace {

TEST(UnsetTable, FirstCallReachesItsOwnSlot)
{
    kit::drivedir d;
    ASSERT_TRUE(d.enter(hostplat()));
    dosfcb f;
    std::memset(&f, 0, sizeof f);
    ASSERT_EQ(host::parse("fresh.txt", &f), 0);

    platuse(nullptr);
    EXPECT_EQ(plat->open(&f), 0xFF);  // a missing name: no create made it
    EXPECT_EQ(plat, hostplat());
    EXPECT_FALSE(kit::exists(d / "fresh.txt") || kit::exists(d / "FRESH.TXT"));

    platuse(nullptr);
    ASSERT_EQ(plat->create(&f), 0);
    std::string data = "abc";
    platuse(nullptr);
    plat->setdta(data.data());
    put16(f.recsize, 1);
    platuse(nullptr);
    EXPECT_EQ(plat->blkwrite(&f, 3).cx, 3);  // not a read of the empty file
    platuse(nullptr);
    EXPECT_EQ(plat->close(&f), 0);
    EXPECT_EQ(kit::slurp(d / "fresh.txt"), "abc");

    platuse(nullptr);
    EXPECT_EQ(plat->getdrive(), 2);
    platuse(hostplat());
}

}  // namespace

// The fake drive: the host's name rules in memory, and its controls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake.h"

namespace {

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
    ASSERT_TRUE(fake::getfile("/out.asc", got));
    EXPECT_EQ(got, "old");
    EXPECT_EQ(p->close(&f), 0);
    ASSERT_TRUE(fake::getfile("/out.asc", got));  // replaced in place
    EXPECT_EQ(got, "new data");
    EXPECT_EQ(fake::listing("/"), std::vector<std::string>{"out.asc"});

    f = parsed("Fresh.Asc");
    ASSERT_EQ(p->create(&f), 0);
    EXPECT_EQ(p->close(&f), 0);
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
    EXPECT_EQ(r.al, 1);
    EXPECT_EQ(r.cx, 2);
    dosfcb g = parsed("b.dat");
    EXPECT_EQ(p->create(&g), 0xFF);  // nothing left for a new file
    fake::diskfull(-1);
    fake::closefail(true);
    EXPECT_EQ(p->close(&f), 0xFF);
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
    EXPECT_EQ(std::string(reinterpret_cast<char*>(found) + 1, 11), "DEMO    MAC");
    EXPECT_EQ(get32(found + 29), 5u);
    EXPECT_NE(p->srchnext(&pat), 0);
    dosfcb f;
    std::memcpy(&f, found, sizeof f);
    std::memset(f.randrec, 0, 4);
    ASSERT_EQ(p->open(&f), 0);
    std::string buf(5, '\0');
    p->setdta(buf.data());
    put16(f.recsize, 1);
    EXPECT_EQ(p->blkread(&f, 5).cx, 5);
    EXPECT_EQ(buf, "upper");
    p->close(&f);
}

}  // namespace

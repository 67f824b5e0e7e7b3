// The driver over the fake drive: the order of its file services, and the
// failures a real host rarely gives (a close that fails, a full disk).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "convert.h"
#include "fake.h"
#include "fake_store.h"
#include "host.h"
#include "rt.h"
#include "testkit.h"

using namespace tolvenka;

namespace {

void rundriver(std::vector<std::string> w)
{
    std::vector<char*> v;
    for (auto& s : w)
        v.push_back(s.data());
    v.push_back(nullptr);
    EXPECT_EQ(driver(int(w.size()), v.data()), 0);
}

// The calls other than the name parse, the transfer address and the
// directory bookkeeping around each open, create and close.
std::vector<std::string> filecalls()
{
    std::vector<std::string> v;
    for (const auto& c : fake::filecalls())
        if (c.starts_with("open") || c.starts_with("create") || c.starts_with("close") ||
            c.starts_with("blk"))
            v.push_back(c);
    return v;
}

class DriverFake : public testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        convreset();
    }
    void TearDown() override { platuse(hostplat()); }
};

TEST_F(DriverFake, OneFileAtATimeOutputLast)
{
    fake::addfile("/demo.mac", std::string(100, 'h') + "Hi");
    rundriver({"tolvenka", "M", "demo"});
    std::string asc;
    ASSERT_TRUE(fake::getfile("/DEMO.ASC", asc) || fake::getfile("/demo.asc", asc));
    EXPECT_EQ(asc, std::string(69, 'h') + "\r\n" + std::string(31, 'h') + "Hi");
    const std::vector<std::string> want = {
        "open DEMO    MAC", "blkread 102", "close DEMO    MAC",
        "create DEMO    ASC", "blkwrite 0", "blkwrite 104", "close DEMO    ASC",
    };
    EXPECT_EQ(filecalls(), want);
}

// Run in the child of a death test: after the report, what the drive holds.
void showdrive()
{
    int creates = 0;
    for (const auto& c : fake::filecalls())
        creates += c.starts_with("create");
    std::string asc;
    bool has = fake::getfile("/demo.asc", asc);
    std::fprintf(stderr, "creates=%d asc=%s\n", creates, has ? asc.c_str() : "(none)");
}

void stopped(std::vector<std::string> w)
{
    fatalhook = showdrive;
    rundriver(std::move(w));
}

TEST_F(DriverFake, FailedConversionCreatesNothing)
{
    // with no output file yet, and with an old one
    fake::addfile("/demo.mac", std::string(100, 'h') + std::string(10000, 'a'));
    kit::expectdeaths({
        {[] { stopped({"tolvenka", "M", "demo"}); },
         "\nABORT:- mactoascii convert error 1\ncreates=0 asc=\\(none\\)\n"},
        {[] {
             fake::addfile("/demo.asc", "old");
             stopped({"tolvenka", "M", "demo"});
         },
         "convert error 1\ncreates=0 asc=old\n"},
    });
}

TEST_F(DriverFake, InputCloseFails)
{
    fake::addfile("/demo.mac", "x");
    fake::closefail(true);
    EXPECT_EXIT(rundriver({"tolvenka", "M", "demo"}), testing::ExitedWithCode(255),
                "\nABORT:- blckclose error on demo.mac\n");
}

TEST_F(DriverFake, OutputCloseFails)
{
    fake::addfile("/demo.mac", "x");
    fake::faults().countdown(dosfile::opclose, 1);  // the input's close goes through
    EXPECT_EXIT(rundriver({"tolvenka", "M", "demo"}), testing::ExitedWithCode(255),
                "\nABORT:- blckclose error on demo.asc\n");
}

TEST_F(DriverFake, DiskFull)
{
    fake::addfile("/demo.mac", std::string(300, 'x'));
    fake::addfile("/demo.asc", "old");
    fake::diskfull(100);
    EXPECT_EXIT(stopped({"tolvenka", "M", "demo"}), testing::ExitedWithCode(255),
                "\nABORT:- blckwrit write error\ncreates=1 asc=old\n");
}

}  // namespace

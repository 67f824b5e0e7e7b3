// A program that never calls platuse: with the host linked it runs on the
// host; with no back end linked it stops with a report at the first
// operation, never calling through null.
#include <gtest/gtest.h>

#include <string>

#include "runbin.h"
#include "testkit.h"

namespace {

struct ran {
    int status;
    std::string out, err;
};

ran runin(const std::string& dir, const std::string& prog, const std::string& arg)
{
    testbin::scratch cap;
    std::string out = cap.path("out"), err = cap.path("err");
    std::string cmd = "cd " + testkit::shq(dir) + " && " + testkit::shq(prog) + " " + testkit::shq(arg) +
                      " </dev/null >" + testkit::shq(out) + " 2>" + testkit::shq(err) + "; echo $?";
    ran r;
    r.status = std::stoi(testkit::popenread(cmd));
    r.out = testkit::slurp(out);
    r.err = testkit::slurp(err);
    return r;
}

TEST(DefaultPlatform, HostLinkedServesWithoutPlatuse)
{
    testbin::scratch d;
    testkit::spit(d.path("DATA.TXT"), "hello");
    ran r = runin(d.dir, HOSTDEFAULT, "data.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "data.txt: 5 bytes\nvideo mode 3\n");
    EXPECT_EQ(r.err, "");
}

TEST(DefaultPlatform, NoBackEndStopsWithReport)
{
    testbin::scratch d;
    testkit::spit(d.path("DATA.TXT"), "hello");
    ran r = runin(d.dir, NOBACK, "data.txt");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, testbin::abort("platform: no back end linked (link the host or call platuse)"));
}

}  // namespace

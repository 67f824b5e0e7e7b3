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
    kit::scratch cap;
    std::string out = cap / "out", err = cap / "err";
    std::string cmd = "cd " + kit::shq(dir) + " && " + kit::shq(prog) + " " + kit::shq(arg) +
                      " </dev/null >" + kit::shq(out) + " 2>" + kit::shq(err) + "; echo $?";
    ran r;
    r.status = std::stoi(kit::popenread(cmd));
    r.out = kit::slurp(out);
    r.err = kit::slurp(err);
    return r;
}

TEST(DefaultPlatform, HostLinkedServesWithoutPlatuse)
{
    kit::scratch d;
    kit::spit(d / "DATA.TXT", "hello");
    ran r = runin(d.path, HOSTDEFAULT, "data.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "data.txt: 5 bytes\nvideo mode 3\n");
    EXPECT_EQ(r.err, "");
}

TEST(DefaultPlatform, NoBackEndStopsWithReport)
{
    kit::scratch d;
    kit::spit(d / "DATA.TXT", "hello");
    ran r = runin(d.path, NOBACK, "data.txt");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kit::abortmsg("platform: no back end linked (link the host or call platuse)"));
}

}  // namespace

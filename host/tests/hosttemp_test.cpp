// The host's temporaries and locks over a scratch folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "childrun.h"
#include "host.h"
#include "host_temp.h"
#include "testkit.h"

using namespace tolvenka;

namespace {

using kit::listing;
using kit::slurp;
using kit::spit;

struct Temp : testing::Test {
    kit::scratch d;
    std::string at(const std::string& n) { return d.path + "/" + n; }
    void SetUp() override { ASSERT_EQ(setenv("TMPDIR", d.path.c_str(), 1), 0); }
};

TEST_F(Temp, BesideHasNoNameUntilLinkedAndNeverReplaces)
{
    host::tempfile t;
    ASSERT_EQ(host::tmpbeside(t, at("new.mac")), 0);
    ASSERT_EQ(write(t.fd, "data", 4), 4);
    EXPECT_EQ(listing(d.path), std::set<std::string>{});  // unnamed (O_TMPFILE)
    spit(at("taken.mac"), "theirs");
    EXPECT_EQ(host::tmplink(t, at("taken.mac")), EEXIST);
    EXPECT_EQ(slurp(at("taken.mac")), "theirs");
    EXPECT_EQ(host::tmplink(t, at("new.mac")), 0);
    EXPECT_EQ(t.fd, -1);
    EXPECT_EQ(slurp(at("new.mac")), "data");
    struct stat s;
    ASSERT_EQ(stat(at("new.mac").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"new.mac", "taken.mac"}));
}

// the brief name between the link and the rename fits however long the name
TEST_F(Temp, RenameOverLongNamesLeavesNoName)
{
    for (size_t len : {size_t(1), size_t(200), size_t(240), size_t(255)}) {
        std::string nm(len, 'n');
        spit(at(nm), "old");
        host::tempfile t;
        ASSERT_EQ(host::tmpbeside(t, at(nm)), 0) << len;
        ASSERT_EQ(write(t.fd, "new", 3), 3);
        EXPECT_EQ(host::tmprename(t, at(nm)), 0) << len;
        EXPECT_EQ(slurp(at(nm)), "new");
        EXPECT_EQ(listing(d.path), std::set<std::string>{nm});
        unlink(at(nm).c_str());
    }
}

// the file looked up where the swap is to go (its dev and ino)
host::swapping lookedup(const std::string& path, const host::fileid* expect = nullptr)
{
    struct stat s;
    EXPECT_EQ(lstat(path.c_str(), &s), 0);
    host::swapping sw;
    sw.dev = s.st_dev;
    sw.ino = s.st_ino;
    sw.expect = expect;
    return sw;
}

// two runs replacing one file at once, each looking it up first: the first
// swaps, the second finds the first's file taken out, puts it back and
// fails; nothing is left
TEST_F(Temp, RunsAtOnceSwapOnlyWhatTheyLookedUp)
{
    spit(at("out.mac"), "old");
    host::tempfile a, b;
    ASSERT_EQ(host::tmpbeside(a, at("out.mac")), 0);
    ASSERT_EQ(host::tmpbeside(b, at("out.mac")), 0);
    ASSERT_EQ(write(a.fd, "a", 1), 1);
    ASSERT_EQ(write(b.fd, "b", 1), 1);
    host::swapping sa = lookedup(at("out.mac")), sb = sa;
    host::fileid made;
    sa.made = &made;
    EXPECT_EQ(host::tmpswap(a, at("out.mac"), sa), 0);
    EXPECT_EQ(host::tmpswap(b, at("out.mac"), sb), ESTALE);
    EXPECT_EQ(slurp(at("out.mac")), "a");
    EXPECT_TRUE(sb.left.empty());
    host::tmpdiscard(b);
    EXPECT_EQ(listing(d.path), std::set<std::string>{"out.mac"});
    // the identity told is the file as named, bytes and all
    int fd = open(at("out.mac").c_str(), O_RDONLY);
    host::fileid now;
    ASSERT_EQ(host::idread(fd, now), 0);
    close(fd);
    EXPECT_EQ(made, now);
    EXPECT_EQ(made.hash, host::idhash(reinterpret_cast<const uint8_t*>("a"), 1));
    // where the file went meanwhile, a swap makes no new name
    ASSERT_EQ(host::tmpbeside(a, at("gone.mac")), 0);
    EXPECT_EQ(host::tmpswap(a, at("gone.mac"), sa), ENOENT);
    EXPECT_EQ(host::tmplink(a, at("gone.mac")), 0);
    EXPECT_EQ(listing(d.path), (std::set<std::string>{"gone.mac", "out.mac"}));
}

// the identity's hash tells a same-size write with its time set back
TEST_F(Temp, SwapRefusesAChangedByteUnderTheSameTime)
{
    spit(at("out.mac"), "old1");
    int fd = open(at("out.mac").c_str(), O_RDONLY);
    host::fileid was;
    ASSERT_EQ(host::idread(fd, was), 0);
    close(fd);
    spit(at("out.mac"), "old2");
    struct timespec t[2] = {{was.sec, was.nsec}, {was.sec, was.nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, at("out.mac").c_str(), t, 0), 0);
    host::tempfile a;
    ASSERT_EQ(host::tmpbeside(a, at("out.mac")), 0);
    host::swapping sw = lookedup(at("out.mac"), &was);
    EXPECT_EQ(host::tmpswap(a, at("out.mac"), sw), ESTALE);
    host::tmpdiscard(a);
    EXPECT_EQ(slurp(at("out.mac")), "old2");
    EXPECT_EQ(listing(d.path), std::set<std::string>{"out.mac"});
}

TEST_F(Temp, PrivateFolderKeptOrGone)
{
    host::tempfile t;
    ASSERT_EQ(host::tmpprivate(t, "tolvenka-edit", std::string(251, 'x') + ".asc"), 0);
    struct stat s;
    ASSERT_EQ(stat(t.dir.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(t.path.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    EXPECT_EQ(t.dir.rfind(d.path + "/tolvenka-edit.", 0), 0u) << t.dir;
    std::string dir = t.dir, path = t.path;
    host::tmpdiscard(t);
    EXPECT_NE(access(dir.c_str(), F_OK), 0);
    // kept: the file and its folder stay, at a discard as at the end of the run
    ASSERT_EQ(host::tmpprivate(t, "tolvenka-edit", "k.asc"), 0);
    path = t.path;
    host::tmpkeep(t);
    host::tmpdiscard(t);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(host::tmpprivate(t, "tolvenka-edit", "a/b"), ENAMETOOLONG);
}

// the cleanup at a child's end removes its own temporaries only, and
// keeps the kept ones
TEST_F(Temp, CleanupRemovesOnlyItsOwnProcesssUnkept)
{
    host::tempfile mine;
    ASSERT_EQ(host::tmpprivate(mine, "p", "mine.asc"), 0);
    auto r = kit::inchild([&] {
        host::tempfile a, b;
        if (host::tmpprivate(a, "c", "gone.asc") || host::tmpprivate(b, "c", "kept.asc"))
            return 1;
        host::tmpkeep(b);
        spit(d.path + "/child", a.path + "\n" + b.path);
        return 0;  // exit: the cleanup runs in the child, as at a signal
    });
    ASSERT_EQ(r.status, 0);
    std::string both = slurp(at("child"));
    std::string gone = both.substr(0, both.find('\n')), kept = both.substr(both.find('\n') + 1);
    EXPECT_NE(access(gone.c_str(), F_OK), 0);
    EXPECT_EQ(access(kept.c_str(), F_OK), 0);
    EXPECT_EQ(access(mine.path.c_str(), F_OK), 0);  // the parent's, after the child's cleanup
    host::tmpdiscard(mine);
}

TEST_F(Temp, SweepTakesOnlyKilledRunsOwnPlainFiles)
{
    spit(at(".Out.Mac.tolvenka-9-dead"), "");        // another spelling, no lock
    spit(at(".out.mac.tolvenka-9-live"), "");        // locked by a live run
    spit(at(".other.mac.tolvenka-9-dead"), "");      // another output's
    ASSERT_EQ(mkfifo(at(".out.mac.tolvenka-9-fifo").c_str(), 0600), 0);
    int live = open(at(".out.mac.tolvenka-9-live").c_str(), O_RDONLY);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    host::tmpsweep(d.path, "out.mac", nullptr);
    EXPECT_EQ(listing(d.path), (std::set<std::string>{".out.mac.tolvenka-9-live", ".other.mac.tolvenka-9-dead",
                                                       ".out.mac.tolvenka-9-fifo"}));
    close(live);
}

TEST_F(Temp, WriteLockNeedsWritingAndSurvivesOtherCloses)
{
    spit(at("m.mac"), "x");
    int ro = open(at("m.mac").c_str(), O_RDONLY);
    EXPECT_EQ(host::lockwrite(ro), EBADF);
    int a = open(at("m.mac").c_str(), O_RDWR);
    ASSERT_EQ(host::lockwrite(a), 0);
    int b = open(at("m.mac").c_str(), O_RDWR);
    EXPECT_EQ(host::lockwrite(b), EWOULDBLOCK);
    close(b);  // a close of another descriptor of the file leaves a's lock
    close(ro);
    int c = open(at("m.mac").c_str(), O_RDWR);
    EXPECT_EQ(host::lockwrite(c), EWOULDBLOCK);
    close(a);
    EXPECT_EQ(host::lockwrite(c), 0);
    close(c);
}

TEST(TempId, TextRoundTrip)
{
    host::fileid id{1, 2, 3, 1700000000, 5, 0xfedcba9876543210u};
    EXPECT_EQ(host::idtext(id), "1:2:3:1700000000.000000005:fedcba9876543210");
    host::fileid back;
    ASSERT_TRUE(host::idparse(host::idtext(id), back));
    EXPECT_EQ(back, id);
    ASSERT_TRUE(host::idparse("18446744073709551615:0:0:-86400.999999999:0000000000000001", back));
    EXPECT_EQ(back, (host::fileid{~uint64_t(0), 0, 0, -86400, 999999999, 1}));
    for (const char* bad : {"", "1:2:3", "1:2:3:4.5", "1:2:3:4.5x:0000000000000000", "1:2:3:4.1000000000:0000000000000000",
                            "a:2:3:4.5:0000000000000000", " 1:2:3:4.5:0000000000000000", "-1:2:3:4.5:0000000000000000",
                            "+1:2:3:4.5:0000000000000000", "1:2:3:4.-5:0000000000000000", "1:2:3:4.:0000000000000000",
                            "1:2:3:4.5:0000000000000000\n", "1:2:3:4.5:000000000000000", "1:2:3:4.5:00000000000000000",
                            "1:2:3:4.5:-000000000000000", "1:2:3:4.5:000000000000000g",
                            "18446744073709551616:2:3:4.5:0000000000000000"})
        EXPECT_FALSE(host::idparse(bad, back)) << bad;
}

// the hash is of the bytes alone, and one bit of them changes it
TEST(TempId, HashOfAFileIsTheHashOfItsBytes)
{
    kit::scratch d;
    std::string big(70000, 'x');
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(16384), size_t(16391), big.size()}) {
        std::string p = d.path + "/f";
        spit(p, big.substr(0, n));
        int fd = open(p.c_str(), O_RDONLY);
        host::fileid id;
        ASSERT_EQ(host::idread(fd, id), 0);
        close(fd);
        EXPECT_EQ(id.hash, host::idhash(reinterpret_cast<const uint8_t*>(big.data()), n)) << n;
        EXPECT_EQ(id.size, n);
    }
    std::string a = "abcdefghij", b = a;
    b[9] ^= 1;
    EXPECT_NE(host::idhash(reinterpret_cast<const uint8_t*>(a.data()), a.size()),
              host::idhash(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    EXPECT_NE(host::idhash(reinterpret_cast<const uint8_t*>("\0"), 1), host::idhash(nullptr, 0));
}

TEST_F(Temp, FolderSyncSaysItsOwnReason)
{
    EXPECT_EQ(host::syncdir(d.path), 0);
    EXPECT_EQ(host::syncdir(at("none")), ENOENT);
    spit(at("f"), "");
    EXPECT_EQ(host::syncdir(at("f")), ENOTDIR);
}

}  // namespace

// a cut stem is a temporary's only where the name fills what a cut leaves
TEST_F(Temp, SweepTakesCutNamesOnlyAtFullLength)
{
    const std::string base(240, 'b'), tail = ".tolvenka-9-dead";
    const struct {
        size_t len;
        bool swept;
    } cases[] = {{230, false}, {231, true}, {232, true}};
    for (const auto& c : cases) {
        const std::string nm = "." + base.substr(0, c.len - 1 - tail.size()) + tail;
        spit(at(nm), "");
        host::tmpsweep(d.path, base, nullptr);
        EXPECT_EQ(listing(d.path).count(nm), c.swept ? 0u : 1u) << c.len;
        unlink(at(nm).c_str());
    }
}

// where renameat2 is unknown, a named temporary is linked in and its own
// name goes (run where the call is made to fail so)
TEST_F(Temp, LinkWithoutRenameNoreplaceLeavesNoTemporary)
{
    const std::string to = at("linked.mac");
    kit::childres r = kit::inchild([&] {
        sock_filter f[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog = {sizeof f / sizeof f[0], f};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            return 10;
        host::tempfile t;
        if (host::tmpprivate(t, "tolvenka-edit", "k.asc") != 0 || write(t.fd, "new", 3) != 3)
            return 11;
        const std::string was = t.path;
        if (host::tmplink(t, to) != 0)
            return 12;
        return access(was.c_str(), F_OK) == 0 ? 13 : 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(to), "new");
}

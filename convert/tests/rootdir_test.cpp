// A file in the root folder converts: the host's parent of a first-level
// name is "/", the folder its output is made, renamed and synced in.  The
// run is in a mount namespace of its own, chrooted into a tmpfs, so that
// nothing is written into the machine's own root.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "childrun.h"
#include "convert.h"
#include "host.h"
#include "testkit.h"

namespace {

// The folders fsync was given while watching: the call passes through
// whatever happens, so that the rest of the program's tests see the real one.
bool watching;
std::vector<std::pair<dev_t, ino_t>> synced;

bool syncedfolder(const char* path)
{
    struct stat s;
    if (::stat(path, &s) != 0)
        return false;
    for (auto& [dev, ino] : synced)
        if (dev == s.st_dev && ino == s.st_ino)
            return true;
    return false;
}

}  // namespace

extern "C" int fsync(int fd)
{
    struct stat s;
    if (watching && ::fstat(fd, &s) == 0 && S_ISDIR(s.st_mode))
        synced.emplace_back(s.st_dev, s.st_ino);
    return int(::syscall(SYS_fsync, fd));
}

namespace {

using kit::scratch;

// The macro file of the test: a header of 'h', mode manual, three keys.
std::string probe()
{
    std::string m(100, 'h');
    m[61] = 0;
    return m + "abc";
}

TEST(RootFolder, FileInTheRootConvertsAndTheRootIsSynced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a mount namespace and a chroot need root";
    scratch d;
    const std::string root = d / "root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    // a name of this run's own (an 8.3 one): another suite on the machine cannot make it
    const std::string top = "r" + std::to_string(::getpid() % 10000000);
    struct row {
        const char* cwd;
        std::vector<std::string> words;
    } rows[] = {
        {"/", {"M", top}},
        {"/sub", {"M", "/" + top}},
        {"/sub", {"M", "..\\" + top}},
    };
    for (const row& w : rows) {
        const std::string what = std::string(w.cwd) + " " + w.words[1];
        // the child ends by _Exit: the leak check at exit needs a /proc
        // that the new root has not
        auto inroot = [&] {
            // the namespace's mounts are its own, and the new root a tmpfs
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tolvenka-test", root.c_str(), "tmpfs", 0, "mode=0755,size=1m") != 0)
                return 10;
            if (::mkdir((root + "/sub").c_str(), 0755) != 0)
                return 11;
            kit::spit(root + "/" + top + ".mac", probe());
            if (::chroot(root.c_str()) != 0 || ::chdir(w.cwd) != 0)
                return 12;
            tolvenka::platuse(tolvenka::hostplat());
            if (!tolvenka::hostplat()->chdir(w.cwd))
                return 13;
            convreset();
            std::vector<std::string> words = {"tolvenka"};
            words.insert(words.end(), w.words.begin(), w.words.end());
            std::vector<char*> argv;
            for (auto& s : words)
                argv.push_back(s.data());
            argv.push_back(nullptr);
            watching = true;
            driver(int(words.size()), argv.data());
            watching = false;
            std::fflush(nullptr);
            if (kit::listing("/") != std::set<std::string>{"sub", top + ".asc", top + ".mac"})
                return 14;
            if (!kit::listing("/sub").empty())
                return 15;
            std::string asc = kit::slurp("/" + top + ".asc");
            if (asc.size() < 100 || asc.substr(asc.size() - 3) != "abc")
                return 16;
            return syncedfolder("/") ? 0 : 17;
        };
        auto r = kit::inchild([&] {
            int st = inroot();
            std::fflush(nullptr);
            std::_Exit(st);
            return st;
        });
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
        EXPECT_EQ(r.sig, 0) << what;
    }
    // nothing of this run's in the machine's root, and the scratch root empty again
    EXPECT_FALSE(kit::exists("/" + top + ".asc"));
    EXPECT_FALSE(kit::exists("/" + top + ".mac"));
    EXPECT_EQ(kit::listing(root), std::set<std::string>{});
}

}  // namespace

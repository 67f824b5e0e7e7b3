// Printing through the real spooler: a cupsd of the test's own (its own
// configuration, spool and socket) with a raw queue whose backend, a script
// of the test's, writes each job to a file; the program's lp talks to it
// through CUPS_SERVER.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runbin.h"

namespace {

using kit::slurp;
using kit::spit;
using kit::scratch;

const char* const cupsdpaths[] = {"/usr/sbin/cupsd", "/usr/local/sbin/cupsd"};

struct cupsd {
    scratch d;
    pid_t pid = -1;
    std::string sock, why;

    bool reachable() const
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
        bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    // Starts it; false with why set when it cannot run here.
    bool start()
    {
        std::string bin;
        for (const char* p : cupsdpaths)
            if (kit::exists(p))
                bin = p;
        if (bin.empty())
            return why = "no cupsd (Debian's cups package)", false;
        if (kit::popenread("command -v lp").empty())
            return why = "no lp (Debian's cups-client package)", false;
        sock = d / "cups.sock";
        for (const char* sub : {"root", "bin", "bin/backend", "spool", "cache", "state", "log", "tmp"})
            mkdir((d / sub).c_str(), 0755);
        // cupsd runs its helpers from ServerBin: the system's, beside our backend
        for (const char* sub : {"daemon", "filter", "cgi-bin", "notifier", "monitor", "driver"})
            if (symlink(("/usr/lib/cups/" + std::string(sub)).c_str(), (d / "bin/" + sub).c_str()) != 0)
                return why = std::string("no link to cups's ") + sub, false;
        spit(d / "bin/backend/jobfile",
             "#!/bin/sh\n"
             "if [ $# -eq 0 ]; then echo 'direct jobfile \"Unknown\" \"test\"'; exit 0; fi\n"
             "out=${DEVICE_URI#jobfile:}\n"
             "if [ $# -ge 6 ]; then cat \"$6\"; else cat; fi > \"$out.$1.part\" || exit 1\n"
             "mv \"$out.$1.part\" \"$out.$1\"\n");
        // owner only: cupsd then runs it as its own user, who owns d
        chmod((d / "bin/backend/jobfile").c_str(), 0700);
        spit(d / "root/cupsd.conf",
             "Listen " + sock + "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
             "DefaultAuthType None\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n");
        spit(d / "root/cups-files.conf",
             "ServerRoot " + (d / "root") + "\nServerBin " + (d / "bin") +
                 "\nDataDir /usr/share/cups\nRequestRoot " + (d / "spool") + "\nTempDir " + (d / "tmp") +
                 "\nCacheDir " + (d / "cache") + "\nStateDir " + (d / "state") + "\nErrorLog " +
                 (d / "log/error_log") + "\nAccessLog " + (d / "log/access_log") + "\nPageLog " +
                 (d / "log/page_log") + "\nFileDevice No\n");
        spit(d / "root/printers.conf",
             "<DefaultPrinter jobs>\nDeviceURI jobfile:" + (d / "job") +
                 "\nState Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n"
                 "<Printer closed>\nDeviceURI jobfile:" + (d / "closed") +
                 "\nState Idle\nAccepting No\nShared No\n</Printer>\n");
        pid = fork();
        if (pid == 0) {
            int log = ::open((d / "log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null = ::open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(log, 1);
            dup2(log, 2);
            execl(bin.c_str(), "cupsd", "-f", "-c", (d / "root/cupsd.conf").c_str(), "-s",
                  (d / "root/cups-files.conf").c_str(), (char*)nullptr);
            _exit(127);
        }
        if (pid > 0 && kit::waituntil([&] { return reachable() || waitpid(pid, nullptr, WNOHANG) == pid; }, 20) &&
            reachable())
            return true;
        why = "cupsd did not start: " + slurp(d / "log/cupsd.out") + slurp(d / "log/error_log");
        return false;
    }

    // The jobs the backend wrote, in the order made.
    std::vector<std::string> jobs() const
    {
        std::vector<std::string> out;
        for (int id = 1; id < 100; id++)
            if (kit::exists(d / ("job." + std::to_string(id))))
                out.push_back(slurp(d / ("job." + std::to_string(id))));
        return out;
    }

    std::vector<std::string> env(const char* queue) const
    {
        return {"CUPS_SERVER=" + sock, "HOME=" + d.path, std::string("PRINTER=") + queue,
                "LPDEST=" + std::string(queue)};
    }

    ~cupsd()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

class CupsRun : public ::testing::Test {
protected:
    scratch w;
    cupsd spooler;
    void SetUp() override
    {
        if (!kit::exists(kit::bin()))
            GTEST_SKIP() << "program not built";
        if (!spooler.start())
            GTEST_SKIP() << spooler.why;
    }
};

// The job holds exactly the text form; standard output holds only the
// banner (no "request id is ..." from lp).
TEST_F(CupsRun, TextFormPrintsAsOneJob)
{
    std::string mac = kit::macfile(700);
    spit(w / "OTHER.mac", mac);
    auto plain = kit::run(w.path, {"M", "OTHER"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::string want = slurp(w / "OTHER.asc");
    spit(w / "PRN.mac", mac);
    auto r = kit::run(w.path, {"M", "PRN"}, {.env = spooler.env("jobs")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(kit::waituntil([&] { return !spooler.jobs().empty(); })) << slurp(spooler.d / "log/error_log");
    EXPECT_EQ(spooler.jobs(), std::vector<std::string>{want});
}

// A queue that takes no jobs: lp's own error on standard error, then the
// run's failure.
TEST_F(CupsRun, RefusedJobFailsTheRun)
{
    spit(w / "PRN.mac", kit::macfile(50));
    auto r = kit::run(w.path, {"M", "PRN"}, {.env = spooler.env("closed")});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("not accepting jobs"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nABORT:- Print job failed: lp exit status 1\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("request id"), std::string::npos) << r.out;
    EXPECT_FALSE(kit::exists(spooler.d / "closed.1"));
}

}  // namespace

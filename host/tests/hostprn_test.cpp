// The host printer: the destination named by TOLVENKA_PRINTER or the
// spooler, the status of each byte, and printing through the built
// program (to a file, to a destination that cannot be written, and at a
// terminal with a slow reader, where a key pauses).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "childrun.h"
#include "host.h"
#include "runbin.h"
#include "tmuxterm.h"

using namespace tolvenka;

namespace {

using kit::inchild;
using kit::inchildpiped;
using kit::scratch;
using kit::slurp;
using kit::spit;

std::string allbytes()
{
    std::string s;
    for (int b = 0; b < 256; b++)
        s += char(b);
    return s;
}

// Prints the bytes of s in a child with the given destination (null: none
// set), and answers the statuses, one a byte.  meanwhile runs in the parent
// while the child prints, before the statuses are read.
std::string statuses(const char* dest, const std::string& s, uint16_t dx = 0,
                     const std::function<void()>& meanwhile = {})
{
    std::string got;
    inchildpiped(
        [&](int res) {
            if (dest)
                setenv("TOLVENKA_PRINTER", dest, 1);
            else
                unsetenv("TOLVENKA_PRINTER");
            std::string st;
            for (char c : s)
                st += char(host::prnchar(uint8_t(c), dx));
            return write(res, st.data(), st.size()) == ssize_t(st.size()) ? 0 : 1;
        },
        [&](pid_t, int res) {
            if (meanwhile)
                meanwhile();
            char buf[8192];
            ssize_t n;
            while ((n = read(res, buf, sizeof buf)) > 0)
                got.append(buf, size_t(n));
        });
    return got;
}

// A FIFO made at path with a reader that never blocks, rd; with size, the
// FIFO holds one page and size says how much that is.
void readfifo(const std::string& path, int& rd, int* size = nullptr)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    rd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    if (size) {
        *size = fcntl(rd, F_SETPIPE_SZ, 4096);
        ASSERT_GT(*size, 0);
    }
}

// Whether the FIFO read at rd holds size bytes or more.
bool fifofull(int rd, int size)
{
    int n = 0;
    return ioctl(rd, FIONREAD, &n) == 0 && n >= size;
}

TEST(HostPrn, FileIsAppendedEveryByteValue)
{
    scratch d;
    spit(d / "out.prn", "kept\n");
    std::string all = allbytes();
    EXPECT_EQ(statuses((d / "out.prn").c_str(), all), std::string(256, '\x90'));
    EXPECT_EQ(slurp(d / "out.prn"), "kept\n" + all);
    // a new file is made
    EXPECT_EQ(statuses((d / "new.prn").c_str(), "ab"), "\x90\x90");
    EXPECT_EQ(slurp(d / "new.prn"), "ab");
}

TEST(HostPrn, FailingDestinationsReportTheirStatus)
{
    scratch d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    struct {
        std::string dest;
        uint8_t st;
    } cases[] = {
        {d / "nodir/out.prn", 0x08},  // cannot be opened
        {d.path, 0x08},               // a directory
        {"", 0x08},                   // names nothing
        {d / "fifo", 0x08},           // a FIFO nobody reads
        {"/dev/full", 0x20},          // a full disk: out of paper
    };
    for (auto& c : cases)
        EXPECT_EQ(statuses(c.dest.c_str(), "xy"), std::string(2, char(c.st))) << c.dest;
    // only printer 0 exists
    EXPECT_EQ(statuses((d / "p0").c_str(), "z", 1), "\x08");
    EXPECT_FALSE(kit::exists(d / "p0"));
}

TEST(HostPrn, DestinationThatAppearsIsTakenOnRetry)
{
    scratch d;
    std::string dest = d / "later/out.prn";
    std::string got;
    inchildpiped(
        [&](int res) {
            setenv("TOLVENKA_PRINTER", dest.c_str(), 1);
            uint8_t a = host::prnchar('a', 0);
            mkdir((d / "later").c_str(), 0700);
            uint8_t b = host::prnchar('a', 0);
            uint8_t r[2] = {a, b};
            return write(res, r, 2) == 2 ? 0 : 1;
        },
        [&](pid_t, int res) {
            char buf[2];
            if (read(res, buf, 2) == 2)
                got.assign(buf, 2);
        });
    EXPECT_EQ(got, "\x08\x90");
    EXPECT_EQ(slurp(dest), "a");
}

TEST(HostPrn, ReaderThatGoesAwayGivesIoErrorNotSigpipe)
{
    scratch d;
    std::string fifo = d / "fifo";
    int rd = -1;
    ASSERT_NO_FATAL_FAILURE(readfifo(fifo, rd));
    int go[2], res[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(res), 0);
    std::string got, taken;
    auto kid = inchild(
        [&] {
            ::close(res[0]);
            ::close(go[1]);
            ::close(rd);
            setenv("TOLVENKA_PRINTER", fifo.c_str(), 1);
            uint8_t r[3];
            r[0] = host::prnchar('p', 0);
            char c;
            if (write(res[1], r, 1) != 1 || read(go[0], &c, 1) < 0)
                return 1;
            r[1] = host::prnchar('q', 0);
            r[2] = host::prnchar('r', 0);
            return write(res[1], r + 1, 2) == 2 ? 0 : 1;
        },
        {.parent = [&](pid_t) {
            ::close(res[1]);
            ::close(go[0]);
            char buf[8];
            if (read(res[0], buf, 1) == 1)
                got.assign(buf, 1);
            ssize_t n = read(rd, buf, sizeof buf);
            if (n > 0)
                taken.assign(buf, size_t(n));
            ::close(rd);  // the reader goes
            ::close(go[1]);
            if (read(res[0], buf, 2) == 2)
                got.append(buf, 2);
            ::close(res[0]);
        }});
    EXPECT_EQ(kid.status, 0);
    EXPECT_EQ(taken, "p");
    EXPECT_EQ(got, "\x90\x08\x08");
}

TEST(HostPrn, ReaderThatStopsReadingGivesTimeout)
{
    scratch d;
    std::string fifo = d / "fifo";
    int rd = -1, size = 0;
    ASSERT_NO_FATAL_FAILURE(readfifo(fifo, rd, &size));
    // the FIFO takes size bytes; the next would block
    std::string st = statuses(fifo.c_str(), std::string(size_t(size) + 1, 'f'));
    ::close(rd);
    EXPECT_EQ(st, std::string(size_t(size), '\x90') + '\x01');
}

TEST(HostPrn, ReaderThatGoesOnInTimeGivesReady)
{
    scratch d;
    std::string fifo = d / "fifo";
    int rd = -1, size = 0;
    ASSERT_NO_FATAL_FAILURE(readfifo(fifo, rd, &size));
    std::string data(size_t(size) + 10, 'g');
    std::string taken;
    std::string st = statuses(fifo.c_str(), data, 0, [&] {
        // the FIFO fills and the printer waits; then the reader goes on
        kit::waituntil([&] { return fifofull(rd, size); });
        char buf[8192];
        while (taken.size() < data.size()) {
            pollfd p = {rd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            ssize_t n = read(rd, buf, sizeof buf);
            if (n <= 0)
                break;
            taken.append(buf, size_t(n));
        }
    });
    ::close(rd);
    EXPECT_EQ(taken, data);
    EXPECT_EQ(st, std::string(data.size(), '\x90'));
}

// A stand-in for the system's spooler on PATH: it keeps what it reads and
// the number of its arguments.
void fakelp(const scratch& d)
{
    spit(d / "bin/lp", "#!/bin/sh\necho $# > \"$LPOUT.args\"\nexec /bin/cat > \"$LPOUT\"\n");
    chmod((d / "bin/lp").c_str(), 0755);
}

TEST(HostPrn, SpoolerIsFedAndWaitedForAtExit)
{
    scratch d;
    mkdir((d / "bin").c_str(), 0755);
    fakelp(d);
    std::string all = allbytes();
    auto kid = inchild([&] {
        setenv("PATH", (d / "bin").c_str(), 1);
        setenv("LPOUT", (d / "job").c_str(), 1);
        unsetenv("TOLVENKA_PRINTER");
        for (char c : all)
            if (host::prnchar(uint8_t(c), 0) != prnready)
                return 1;
        return 0;
    });
    EXPECT_EQ(kid.status, 0);
    // the job was complete when the program ended
    EXPECT_EQ(slurp(d / "job"), all);
    EXPECT_EQ(slurp(d / "job.args"), "0\n");
}

TEST(HostPrn, NoSpoolerIsIoError)
{
    scratch d;
    auto kid = inchild([&] {
        setenv("PATH", d.path.c_str(), 1);
        unsetenv("TOLVENKA_PRINTER");
        return host::prnchar('x', 0) == prnioerr && host::prnchar('x', 0) == prnioerr ? 0 : 1;
    });
    EXPECT_EQ(kid.status, 0);
}

// ---- through the program

class PrinterRun : public ::testing::Test {
protected:
    scratch d;
    void SetUp() override
    {
        if (!kit::exists(kit::bin()))
            GTEST_SKIP() << "program not built";
    }
    // the text form of mac as the program writes it to a file
    std::string textform(const std::string& mac)
    {
        spit(d / "OTHER.mac", mac);
        auto r = kit::run(d.path, {"M", "OTHER"});
        EXPECT_EQ(r.status, 0) << r.err;
        return slurp(d / "OTHER.asc");
    }
};

TEST_F(PrinterRun, TextFormGoesToThePrinterFile)
{
    std::string mac = kit::macfile(500);
    std::string want = textform(mac);
    ASSERT_FALSE(want.empty());
    spit(d / "PRN.mac", mac);
    spit(d / "out.prn", "before\n");
    auto r = kit::run(d.path, {"M", "PRN"}, {.env = {"TOLVENKA_PRINTER=out.prn"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(d / "out.prn"), "before\n" + want);
    // a name that only begins with PRN is the printer too
    spit(d / "PRNLIST.mac", mac);
    r = kit::run(d.path, {"M", "PRNLIST"}, {.env = {"TOLVENKA_PRINTER=list.prn"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(d / "list.prn"), want);
}

// PRN is the printer device: printing through it neither leaves an empty
// file of that name nor empties one that is there, in either direction.
TEST_F(PrinterRun, PrintingMakesNoDiskFileOfTheDevicesName)
{
    // the files of the directory named PRN.something, in any case
    auto prnfiles = [&] {
        std::set<std::string> out;
        for (const auto& n : kit::listing(d.path))
            if (n.size() > 4 && std::toupper(n[0]) == 'P' && std::toupper(n[1]) == 'R' &&
                std::toupper(n[2]) == 'N' && n[3] == '.')
                out.insert(n);
        return out;
    };
    std::string mac = kit::macfile(100);
    std::string asc = textform(mac);
    spit(d / "PRN.mac", mac);
    auto r = kit::run(d.path, {"M", "PRN"}, {.env = {"TOLVENKA_PRINTER=out.prn"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(d / "out.prn"), asc);
    EXPECT_EQ(prnfiles(), (std::set<std::string>{"PRN.mac"}));

    spit(d / "prn.asc", asc);
    r = kit::run(d.path, {"A", "prn"}, {.env = {"TOLVENKA_PRINTER=mac.prn"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(d / "mac.prn"), mac);
    EXPECT_EQ(slurp(d / "PRN.mac"), mac);  // the macro file it came from is kept
    EXPECT_EQ(prnfiles(), (std::set<std::string>{"PRN.mac", "prn.asc"}));
}

TEST_F(PrinterRun, UnwritableDestinationWithoutATerminalEndsTheRun)
{
    spit(d / "PRN.mac", kit::macfile(50));
    auto r = kit::run(d.path, {"M", "PRN"}, {.env = {"TOLVENKA_PRINTER=nodir/out.prn"}});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Printer not ready.  Press any key ... "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("\nABORT:- Printer not ready.  Aborted as requested by Esc.\n"), std::string::npos) << r.err;
}

TEST_F(PrinterRun, KeyWhilePrintingToASlowReaderPausesAndEscStops)
{
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    // more than two pipe pages of text: the program stalls on a full FIFO
    // while its reader takes a page at a time
    std::string mac = kit::macfile(8400);
    spit(d / "PRN.mac", mac);
    std::string fifo = d / "fifo";
    int rd = -1, size = 0;
    ASSERT_NO_FATAL_FAILURE(readfifo(fifo, rd, &size));
    kit::term t;
    ASSERT_TRUE(t.start("TOLVENKA_PRINTER=" + kit::shq(fifo) + " " + kit::shq(kit::bin()) + " M PRN\necho $? > rc\n", d.path));
    auto full = [&] { return fifofull(rd, size); };
    std::string taken;
    auto drain = [&] {
        char buf[8192];
        ssize_t n;
        while ((n = read(rd, buf, sizeof buf)) > 0)
            taken.append(buf, size_t(n));
    };
    const std::string msg = "Printer Paused.  Press any key (Esc to Stop Printing) ...";
    auto paused = [&] { return t.row(24).find(msg) != std::string::npos; };
    ASSERT_TRUE(kit::waituntil(full)) << t.screen();
    t.keys("x");
    // the key is noticed before the next byte once the reader goes on
    bool seen = false;
    for (int page = 0; page < 4 && !seen; page++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        drain();
        seen = kit::waituntil([&] { return paused() || full(); }) && paused();
    }
    ASSERT_TRUE(seen) << t.screen();
    EXPECT_EQ(t.row(24).substr(0, 10 + msg.size()), std::string(10, ' ') + msg);
    EXPECT_EQ(t.cursor(), "70 24");
    EXPECT_FALSE(t.ended());
    drain();
    size_t sofar = taken.size();
    EXPECT_GT(sofar, size_t(size));
    t.keys("Escape");
    EXPECT_TRUE(t.showing("ABORT:- blckwrit write error")) << t.screen();
    EXPECT_TRUE(kit::waituntil([&] { return kit::slurp(d / "rc") == "255\n"; })) << kit::slurp(d / "rc");
    // nothing more was printed after the stop, and the bar is gone
    drain();
    ::close(rd);
    EXPECT_EQ(taken.size(), sofar);
    EXPECT_EQ(t.row(24).find(msg), std::string::npos);
}

// ---- the spooler's verdict and a signal while it works

// A stand-in for lp in d/bin made of the shell text body, with the
// system's tools behind it on PATH.
std::vector<std::string> withlp(const scratch& d, const std::string& body)
{
    mkdir((d / "bin").c_str(), 0755);
    spit(d / "bin/lp", "#!/bin/sh\n" + body);
    chmod((d / "bin/lp").c_str(), 0755);
    return {"PATH=" + (d / "bin") + ":/usr/bin:/bin", "LPOUT=" + (d / "job")};
}

// A job lp refuses, by its status or by dying, fails the run, saying so;
// its chatter on standard output never reaches ours, its errors do.
TEST_F(PrinterRun, RefusedJobFailsTheRun)
{
    std::string mac = kit::macfile(300);
    std::string want = textform(mac);
    auto banner = kit::run(d.path, {"M", "OTHER"}).out;
    spit(d / "PRN.mac", mac);
    struct {
        const char* lp;
        int code;
        const char* says;
    } cases[] = {
        {"echo 'request id is q-1 (0 file(s))'\necho 'lp: warning' >&2\ncat > \"$LPOUT\"\n", 0, ""},
        {"echo 'request id is q-2 (0 file(s))'\ncat > \"$LPOUT\"\nexit 3\n", 255,
         "\nABORT:- Print job failed: lp exit status 3\n"},
        {"cat > \"$LPOUT\"\nkill -9 $$\n", 255, "\nABORT:- Print job failed: lp killed by signal 9\n"},
    };
    for (auto& c : cases) {
        auto r = kit::run(d.path, {"M", "PRN"}, {.env = withlp(d, c.lp)});
        EXPECT_EQ(r.status, c.code) << c.lp << r.err;
        EXPECT_EQ(r.out, banner) << c.lp;
        EXPECT_EQ(slurp(d / "job"), want) << c.lp;
        if (c.code == 0)
            EXPECT_EQ(r.err, "lp: warning\n");
        else
            EXPECT_EQ(r.err, c.says);
    }
}

// An interrupt or termination while the spooler is still at work ends the
// run at once by that signal, and the spooler is killed before it could
// take its input for a whole job.
TEST_F(PrinterRun, SignalKillsTheSpoolerAndEndsAtOnce)
{
    spit(d / "PRN.mac", kit::macfile(300));
    // slow to start reading, deaf to the signals itself
    auto env = withlp(d, "trap '' INT TERM\necho $$ > \"$LPOUT.pid\"\n"
                         "i=0; while [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                         "cat > \"$LPOUT\"\n");
    for (int sig : {SIGINT, SIGTERM}) {
        ::unlink((d / "job.pid").c_str());
        pid_t lp = 0;
        std::chrono::steady_clock::duration took{};
        auto r = kit::run(d.path, {"M", "PRN"}, {.env = env, .during = [&](pid_t pid) {
            if (!kit::waituntil([&] { return slurp(d / "job.pid") != ""; })) {
                kill(pid, SIGKILL);
                return;
            }
            lp = std::atoi(slurp(d / "job.pid").c_str());
            // the text is in the pipe and the program at its end, waiting
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            auto t0 = std::chrono::steady_clock::now();
            kill(pid, sig);
            siginfo_t end;
            waitid(P_PID, id_t(pid), &end, WEXITED | WNOWAIT);  // the run reaps it
            took = std::chrono::steady_clock::now() - t0;
        }});
        ASSERT_NE(lp, 0) << "lp never started";
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_LT(took, std::chrono::seconds(5));  // lp would take 30 s
        // lp dies (its death may take a moment under load; a zombie no one
        // has reaped yet counts) and made no job
        std::string stat;
        EXPECT_TRUE(kit::waituntil([&] {
            stat = slurp("/proc/" + std::to_string(lp) + "/stat");
            return stat.empty() || stat.find(") Z ") != std::string::npos;
        })) << stat;
        EXPECT_FALSE(kit::exists(d / "job"));
    }
}

}  // namespace

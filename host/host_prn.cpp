// Printer 0: the file or device TOLVENKA_PRINTER names (appended), else lp
// through a pipe, one job a run.  A job lp refuses fails the run; a signal
// kills lp so that no partial job prints.
#include "host.h"
#include "host_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace tolvenka {

namespace host {

namespace {

constexpr int prnwait = 2000;  // ms a printer may take a byte before time-out

int prnfd = -1;
volatile std::sig_atomic_t lppid = -1;  // the spooler, until waited for
int lpstatus;  // wait status of the first job lp refused, 0 none

// The job ends as the run ends normally: the destination closed, then the
// spooler waited for, its verdict kept.
void jobend()
{
    if (prnfd >= 0) {
        ::close(prnfd);
        prnfd = -1;
    }
    if (lppid > 0) {
        int st = 0;
        while (waitpid(lppid, &st, 0) < 0 && errno == EINTR) {
        }
        lppid = -1;
        if (st != 0 && lpstatus == 0)
            lpstatus = st;
    }
}

// Any other end (a signal, from onquit): the spooler is killed before its
// input closes, so that it never takes what it has for a whole job, and is
// not waited for.  Async-signal-safe.
void prnstop()
{
    int e = errno;
    if (lppid > 0)
        kill(lppid, SIGKILL);
    if (prnfd >= 0) {
        ::close(prnfd);
        prnfd = -1;
    }
    errno = e;
}

// At exit, ahead of the onquit work: the job ended, and a job that lp
// refused (a failing status, or its death) fails the run as a fatal report
// does, the rest of the cleanup done first.
void prnexit()
{
    jobend();
    if (lpstatus == 0)
        return;
    std::fflush(nullptr);
    bool sig = WIFSIGNALED(lpstatus);
    char msg[96];
    int n = std::snprintf(msg, sizeof msg, "\nABORT:- Print job failed: lp %s %d\n",
                          sig ? "killed by signal" : "exit status",
                          sig ? WTERMSIG(lpstatus) : WEXITSTATUS(lpstatus));
    writeall(2, msg, n > 0 ? std::min(size_t(n), sizeof msg - 1) : 0);
    quit();
    _exit(255);  // as fatalmsg ends a run
}

// A descriptor above the standard three, so the spooler's file actions
// never act on one of them.
int highfd(int fd)
{
    if (fd > 2)
        return fd;
    int h = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return h;
}

// Starts lp reading the write end we keep.  No shell: the command and its
// arguments are fixed.
bool startlp()
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return false;
    p[0] = highfd(p[0]);
    p[1] = highfd(p[1]);
    if (p[0] < 0 || p[1] < 0) {
        if (p[0] >= 0)
            ::close(p[0]);
        if (p[1] >= 0)
            ::close(p[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], 0);
    // its request-id line is not the program's output; its errors are
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_init(&at);
    sigset_t none, dfl;
    sigemptyset(&none);
    sigemptyset(&dfl);
    sigaddset(&dfl, SIGPIPE);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &dfl);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char lp[] = "lp";
    char* argv[] = {lp, nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, lp, &fa, &at, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    ::close(p[0]);
    if (rc != 0) {
        ::close(p[1]);
        return false;
    }
    // a spooler that stops reading gives time-out, not a hang
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    prnfd = p[1];
    lppid = pid;
    return true;
}

bool prnopen()
{
    if (prnfd >= 0)
        return true;
    onquit(prnstop);
    static bool atexitdone;
    // registered after onquit's own exit handler, so it runs before it
    if (!atexitdone && std::atexit(prnexit) == 0)
        atexitdone = true;
    if (const char* dest = std::getenv("TOLVENKA_PRINTER")) {
        // non-blocking, so that a FIFO or device that is slow to take the
        // bytes times out instead of holding the program; a FIFO nobody
        // reads cannot be opened at all (ENXIO)
        prnfd = ::open(dest, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        return prnfd >= 0;
    }
    return startlp();
}

long msleft(const timespec& end)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (end.tv_sec - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000;
}

// One byte to the open destination: 0 or the errno of the failure.  A
// reader that went away gives EPIPE without the signal that would end us.
int prnput(uint8_t b)
{
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigpending(&pending);
    bool had = sigismember(&pending, SIGPIPE);

    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += prnwait / 1000;
    int err = 0;
    for (;;) {
        ssize_t n = write(prnfd, &b, 1);
        if (n == 1) {
            err = 0;
            break;
        }
        err = n < 0 ? errno : EIO;
        if (err == EINTR)
            continue;
        if (err != EAGAIN && err != EWOULDBLOCK)
            break;
        long ms = msleft(end);
        if (ms <= 0) {
            err = EAGAIN;
            break;
        }
        pollfd p = {prnfd, POLLOUT, 0};
        poll(&p, 1, int(ms));
    }
    if (err == EPIPE && !had) {
        timespec zero = {0, 0};
        while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
}

}  // namespace

uint8_t prnchar(uint8_t al, uint16_t dx)
{
    vidsync();
    if (dx != 0)
        return prnioerr;  // printer 0 is the only one
    if (!prnopen())
        return prnioerr;
    int err = prnput(al);
    switch (err) {
    case 0:
        return prnready;
    case ENOSPC:
    case EDQUOT:
        return prnpaper;
    case EAGAIN:
        return prntimeout;
    case EPIPE:
        // the reader is gone: the next try opens or starts it anew
        jobend();
        return prnioerr;
    default:
        return prnioerr;
    }
}

}  // namespace host

}  // namespace tolvenka

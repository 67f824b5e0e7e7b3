// A function run in a child process, so that what the host decides at first
// use (is there a terminal? which printer?) is decided afresh, the test's
// own terminal is left alone, and a fatal end ends only the child.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

namespace kit {

struct childio {
    int in = -1;                             // the child's standard input; -1: the test's
    std::function<void()> before = {};       // run in the child first (setsid, a terminal)
    std::function<void(pid_t)> parent = {};  // run in the parent while the child runs
};

struct childres {
    int status = -1;  // exit status, or -1 when it did not exit
    int sig = 0;      // the signal that ended it, or 0
    std::string out;  // what it wrote to standard output
};

// Runs fn in a child whose standard output is kept in memory (never a
// terminal, and never full however long the parent takes) and read back
// when the child has ended.  The child ends through exit, not _exit, so the
// cleanup given to host::onquit runs.
inline childres inchild(const std::function<int()>& fn, const childio& io = {})
{
    childres r;
    int out = memfd_create("childout", MFD_CLOEXEC);
    if (out < 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        if (io.in >= 0)
            dup2(io.in, 0);
        if (io.before)
            io.before();
        dup2(out, 1);
        close(out);
        std::exit(fn());
    }
    if (pid > 0 && io.parent)
        io.parent(pid);
    int st = 0;
    pid_t w;
    while ((w = pid > 0 ? waitpid(pid, &st, 0) : -1) < 0 && errno == EINTR) {
    }
    if (w == pid && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (w == pid && WIFSIGNALED(st))
        r.sig = WTERMSIG(st);
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(out, buf, sizeof buf, at)) > 0; at += n)
        r.out.append(buf, size_t(n));
    close(out);
    return r;
}

// inchild with a pipe for answers as the child goes: fn writes them to the
// fd it is given, and parent, while the child runs, reads them from its own.
inline childres inchildpiped(const std::function<int(int)>& fn, const std::function<void(pid_t, int)>& parent,
                             childio io = {})
{
    int res[2];
    if (pipe(res) != 0)
        return {};
    io.parent = [&](pid_t pid) {
        close(res[1]);
        parent(pid, res[0]);
        close(res[0]);
    };
    return inchild(
        [&] {
            close(res[0]);
            return fn(res[1]);
        },
        io);
}

}  // namespace kit

// Runs a function in a child process whose standard output is a pipe, so
// that what the host implementation decides at first use (is there a
// terminal?) is decided afresh and nothing reaches the test's own terminal.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

struct childres {
    int status = -1;  // exit status, or -1 when it did not exit
    std::string out;  // what it wrote to standard output
};

inline childres inchild(const std::function<int()>& fn, const std::function<void()>& before = {})
{
    childres r;
    int fd[2];
    if (pipe(fd) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        if (before)
            before();
        dup2(fd[1], 1);
        close(fd[1]);
        // exit, not _exit: the cleanup registered with host::onquit runs
        std::exit(fn());
    }
    close(fd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0)
        r.out.append(buf, size_t(n));
    close(fd[0]);
    int st;
    if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    return r;
}

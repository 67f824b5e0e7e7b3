// Shared by the host keyboard and printer tests: scratch directories, a
// child process for host calls, the built program run with its own
// environment, a macro file to print, and a tmux terminal.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace kit {

using testkit::exists;
using testkit::popenread;
using testkit::shq;
using testkit::slurp;
using testkit::spit;

struct tempdir {
    std::string path;
    tempdir()
    {
        char t[] = "/tmp/tolvenka-kbd-XXXXXX";
        if (mkdtemp(t))
            path = t;
    }
    ~tempdir()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Runs fn in a child whose standard output goes nowhere (the host's display
// is then not drawn) and whose standard input is in (or stays the test's
// when in is -1).  exit, not _exit: the cleanup given to host::onquit runs.
// The child's wait status.
inline int inchild(const std::function<int()>& fn, int in = -1, const std::function<void()>& parent = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 1);
        if (in >= 0)
            dup2(in, 0);
        std::exit(fn());
    }
    if (parent)
        parent();
    int st = -1;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}

inline int exitcode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : -1; }

struct runres {
    int code = -1;
    std::string out, err;
};

inline std::string bin()
{
    const char* b = std::getenv("TOLVENKA_BIN");
    return b ? b : "";
}

// The built program in dir with the given arguments and extra environment,
// standard input from /dev/null.
inline runres runbin(const std::string& dir, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {})
{
    runres r;
    std::string out = dir + "/.stdout", err = dir + "/.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (auto& v : env)
            putenv(const_cast<char*>(v.c_str()));
        std::vector<char*> argv;
        std::string b = bin();
        argv.push_back(b.data());
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(b.c_str(), argv.data());
        _exit(127);
    }
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.code = exitcode(st);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// A macro file whose text form is about size bytes long: a header of
// letters (manual CR) and a key stream of lower-case letters.
inline std::string macfile(size_t keys)
{
    std::string m(100, 'H');
    m[61] = 0;
    for (size_t i = 0; i < keys; i++)
        m += char('a' + i % 26);
    return m;
}

// Polls cond every 20 ms for up to limit seconds.
inline bool waituntil(const std::function<bool()>& cond, int limit = 15)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// A detached tmux server of its own with one 80 x 25 pane running a shell
// script; the pane stays when the script ends.
struct tmux {
    std::string sock, conf;
    bool up = false;

    static bool present() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

    std::string cmd(const std::string& args) const
    {
        return popenread("tmux -L " + sock + " " + args + " 2>/dev/null");
    }

    bool start(const tempdir& d, const std::string& script)
    {
        static int n;
        sock = "tolvenka-kbd-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        conf = d / ".tmux.conf";
        spit(conf, "set -g remain-on-exit on\nset -g status off\n");
        spit(d / "run.sh", script);
        std::string c = "tmux -L " + sock + " -f " + shq(conf) + " new-session -d -x 80 -y 25 -c " + shq(d.path) +
                        " 'sh " + d.path + "/run.sh'";
        up = std::system(c.c_str()) == 0;
        return up;
    }

    ~tmux()
    {
        if (up)
            cmd("kill-server");
    }

    std::vector<std::string> rows() const
    {
        std::vector<std::string> r;
        std::stringstream s(cmd("capture-pane -p"));
        std::string line;
        while (std::getline(s, line))
            r.push_back(line);
        return r;
    }
    std::string screen() const { return cmd("capture-pane -p"); }
    std::string row(size_t i) const
    {
        auto r = rows();
        return i < r.size() ? r[i] : "";
    }
    std::string show(const std::string& fmt) const
    {
        std::string s = cmd("display -p " + shq(fmt));
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    bool dead() const { return show("#{pane_dead}") == "1"; }
    void keys(const std::string& k) const { cmd("send-keys " + k); }
    bool showing(const std::string& text, int limit = 15) const
    {
        return waituntil([&] { return screen().find(text) != std::string::npos; }, limit);
    }
};

}  // namespace kit

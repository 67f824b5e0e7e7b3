// The built programs run as a user runs them: in a directory, with their
// own arguments and environment, standard input from /dev/null, output to a
// file, a pipe or a terminal.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace kit {

// A program of the build (the converter, examples/scrndemo).
inline std::string bin(const std::string& name = "tolvenka") { return std::string(TOLVENKA_BINARY_DIR) + "/" + name; }

// Whether user (a uid, no groups) may search every folder of path and
// run it: the bits for others decide, as the user owns none of them.
inline bool othersrun(const std::string& path)
{
    struct stat st;
    for (std::string p = path; !p.empty(); p = p.substr(0, p.find_last_of('/'))) {
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
        if (p.find('/') == std::string::npos)
            break;
    }
    return true;
}

// The program for a run as another user: the build's own where that user
// can reach it, else a copy under the same name in a scratch folder open
// to all (a clone in a private folder such as /root or a mktemp -d), kept
// while the test runs.  "" where no copy can be made.
inline std::string userbin(const std::string& name = "tolvenka")
{
    const std::string b = bin(name);
    if (othersrun(b))
        return b;
    // removed at the test's exit, not at a forked child's (a death test's)
    static struct holder {
        scratch* s = new scratch;
        pid_t pid = getpid();
        ~holder()
        {
            if (getpid() == pid)
                delete s;
        }
    } shared;
    static const bool open = ::chmod(shared.s->path.c_str(), 0755) == 0;
    const std::string c = *shared.s / name;
    std::error_code ec;
    if (open && !kit::exists(c) &&
        !std::filesystem::copy_file(b, c, std::filesystem::copy_options::overwrite_existing, ec))
        return "";
    return open && ::chmod(c.c_str(), 0755) == 0 && othersrun(c) ? c : "";
}

// Where the program's standard output goes.
enum class outto {
    file,      // a file, read back when the run has ended
    pipe,      // a pipe the test drains while the program runs
    gonepipe,  // a pipe whose reader closed before the run
    full,      // /dev/full: every write fails with ENOSPC
    terminal,  // a pseudo-terminal that is also its standard error and its
               // controlling terminal; out is all the terminal received
};

struct runopts {
    std::vector<std::string> env = {};  // NAME=value, added to the test's
    rlim_t fsize = 0;                   // nonzero: the most a file written may hold
    outto out = outto::file;
    int limit = 0;                      // nonzero: seconds before the run is killed
    std::string prog = "tolvenka";      // which program of the build
    std::function<void(pid_t)> during = {};  // run in the test while the program runs
    rlim_t mem = 0;                     // nonzero: the most address space it may map
    uid_t user = 0;                     // nonzero, when the test is root: the run is this
                                        // user's (its uid as gid too, no other groups), as
                                        // permissions bind only another user than root
};

struct runres {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs the program with args in dir.  SIGXFSZ and SIGPIPE are left at their
// defaults, as a shell leaves them, so that a nonzero fsize (RLIMIT_FSIZE)
// and a reader gone test what the program itself does about them.
inline runres run(const std::string& dir, const std::vector<std::string>& args, const runopts& o = {})
{
    scratch cap;
    std::string outf = cap / "out", errf = cap / "err";
    // another user runs a copy it can reach (userbin); 121 where none can be made
    std::string b = o.user && geteuid() == 0 ? userbin(o.prog) : bin(o.prog);
    std::vector<std::string> words{b};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    runres r;
    int rd = -1, wr = -1;  // the test's end, the program's end
    std::string slave;
    if (o.out == outto::terminal) {
        rd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (rd < 0 || grantpt(rd) != 0 || unlockpt(rd) != 0)
            return r;
        slave = ptsname(rd);
    } else if (o.out != outto::file && o.out != outto::full) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return r;
        rd = p[0], wr = p[1];
        if (o.out == outto::gonepipe) {
            close(rd);
            rd = -1;
        }
    }

    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = wr;
        if (o.out == outto::terminal) {
            setsid();
            out = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
        } else if (o.out == outto::file) {
            out = open(outf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else if (o.out == outto::full) {
            out = open("/dev/full", O_WRONLY);
        }
        int err = o.out == outto::terminal ? out : open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0)
            _exit(120);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (auto& v : o.env)
            putenv(const_cast<char*>(v.c_str()));
        std::signal(SIGXFSZ, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        if (o.fsize) {
            rlimit rl{o.fsize, o.fsize};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        if (o.mem) {
            rlimit rl{o.mem, o.mem};
            setrlimit(RLIMIT_AS, &rl);
        }
        if (o.user && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(o.user) != 0 || setuid(o.user) != 0))
            _exit(122);
        execv(b.c_str(), argv.data());
        _exit(121);
    }
    if (wr >= 0)
        close(wr);
    if (pid > 0 && o.during)
        o.during(pid);
    // a run past its limit is killed: status 128 + SIGKILL
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.limit);
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        return o.limit ? std::max(0, int(ms.count())) : -1;
    };
    char buf[4096];
    ssize_t n = 1;
    // until the last writer is gone (a terminal then reads as EIO)
    for (pollfd p = {rd, POLLIN, 0}; rd >= 0 && n > 0 && poll(&p, 1, left()) > 0;)
        if ((n = read(rd, buf, sizeof buf)) > 0)
            r.out.append(buf, size_t(n));
    int st = 0;
    pid_t w = 0;
    while (pid > 0 && o.limit && left() > 0 && (w = waitpid(pid, &st, WNOHANG)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid > 0 && o.limit && w == 0)
        kill(pid, SIGKILL);
    while (pid > 0 && w <= 0 && ((w = waitpid(pid, &st, 0)) > 0 || errno == EINTR)) {
    }
    if (rd >= 0)
        close(rd);
    if (w == pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (o.out == outto::file)
        r.out = slurp(outf);
    r.err = slurp(errf);
    return r;
}

// What a fatal report looks like on standard error.
inline std::string abortmsg(const std::string& msg) { return "\nABORT:- " + msg + "\n"; }

// A macro file: a header of letters (manual CR), then a key stream of that
// many lower-case letters.
inline std::string macfile(size_t keys)
{
    std::string m(100, 'H');
    m[61] = 0;
    for (size_t i = 0; i < keys; i++)
        m += char('a' + i % 26);
    return m;
}

}  // namespace kit

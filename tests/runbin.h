// The built programs run as a user runs them: in a directory, with their
// own arguments and environment, standard input from /dev/null.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "testkit.h"

namespace kit {

// A program of the build (the converter, examples/scrndemo).
inline std::string bin(const std::string& name = "tolvenka") { return std::string(TOLVENKA_BINARY_DIR) + "/" + name; }

struct runopts {
    std::vector<std::string> env = {};  // NAME=value, added to the test's
    rlim_t fsize = 0;                   // nonzero: the most a file written may hold
};

struct runres {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs the program with args in dir.  A nonzero fsize limits the size of
// the files it may write (RLIMIT_FSIZE, SIGXFSZ ignored), so that a write
// fails as on a full disk.
inline runres run(const std::string& dir, const std::vector<std::string>& args, const runopts& o = {})
{
    scratch cap;
    std::string outf = cap / "out", errf = cap / "err";
    std::string b = bin();
    std::vector<std::string> words{b};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0)
            _exit(120);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (auto& v : o.env)
            putenv(const_cast<char*>(v.c_str()));
        if (o.fsize) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit rl{o.fsize, o.fsize};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        execv(b.c_str(), argv.data());
        _exit(121);
    }
    runres r;
    int st = 0;
    pid_t w;
    while ((w = pid > 0 ? waitpid(pid, &st, 0) : -1) < 0 && errno == EINTR) {
    }
    if (w == pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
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

// Test helpers: scratch directories and runs of the built program.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "testkit.h"

namespace testbin {

using testkit::exists;
using testkit::listing;
using testkit::slurp;
using testkit::spit;

namespace fs = std::filesystem;

// A fresh directory under /tmp, removed with everything in it.  Its name
// has no point in it, so that an absolute path to a file in it keeps its
// base name.
class scratch {
public:
    scratch()
    {
        char tmpl[] = "/tmp/mtoaXXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        dir = tmpl;
    }
    ~scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

inline std::string binpath()
{
    if (const char* b = std::getenv("TOLVENKA_BIN"); b && *b)
        return b;
    return std::string(TOLVENKA_BINARY_DIR) + "/tolvenka";
}

struct result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs the program with args in dir, standard input from /dev/null.  A
// nonzero fsize limits the size of the files it may write (RLIMIT_FSIZE,
// SIGXFSZ ignored), so that a write fails as on a full disk.
inline result run(const std::string& dir, const std::vector<std::string>& args,
                  rlim_t fsize = 0)
{
    scratch cap;
    std::string outf = cap.path("out"), errf = cap.path("err");
    std::string bin = binpath();
    std::vector<std::string> words{bin};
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
        if (fsize) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit rl{fsize, fsize};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        execv(bin.c_str(), argv.data());
        _exit(121);
    }
    result r;
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, 0) == pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(outf);
    r.err = slurp(errf);
    return r;
}

// What a fatal report looks like on standard error.
inline std::string abort(const std::string& msg) { return "\nABORT:- " + msg + "\n"; }

}  // namespace testbin

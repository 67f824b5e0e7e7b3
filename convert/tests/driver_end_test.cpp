// The program as an unlucky or hostile run meets it: a terminal that must
// not obey the names a file holds, a file-size limit, a reader that went
// away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "runbin.h"

namespace {

using namespace testbin;

// A text form whose key stream holds one unresolved token: a title-setting
// escape sequence.
const std::string hostile = "\x1b]0;owned\x07";
std::string hostileasc() { return std::string(100, 'h') + "ab{" + hostile + "}cd"; }

// Runs the program in dir with standard output and standard error on a
// pseudo-terminal that is its controlling terminal (TERM=dumb, so that only
// what the program prints arrives); everything the terminal received.
std::string atterminal(const std::string& dir, const std::vector<std::string>& args, int& status)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
        return "<no pty>";
    std::string slave = ptsname(m);
    std::string bin = binpath();
    std::vector<std::string> words{bin};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int s = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
        int in = open("/dev/null", O_RDONLY);
        if (s < 0 || in < 0 || chdir(dir.c_str()) != 0)
            _exit(120);
        dup2(in, 0);
        dup2(s, 1);
        dup2(s, 2);
        close(m);
        setenv("TERM", "dumb", 1);
        execv(bin.c_str(), argv.data());
        _exit(121);
    }
    std::string got;
    char b[512];
    for (;;) {
        pollfd p = {m, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        ssize_t n = read(m, b, sizeof b);
        if (n <= 0)
            break;  // EIO once the child and its terminal are gone
        got.append(b, size_t(n));
    }
    int st = 0;
    waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    close(m);
    return got;
}

TEST(DriverEnd, EchoedNamesAreShownAtATerminal)
{
    scratch d;
    spit(d.path("demo.asc"), hostileasc());
    int st = -1;
    std::string got = atterminal(d.dir, {"A", "demo"}, st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(got.find("Key value not found for ^[]0;owned^G\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
    EXPECT_EQ(slurp(d.path("demo.mac")), std::string(100, 'h') + "ab{" + hostile + "}cd");

    got = atterminal(d.dir, {"M", "\x1b[2J\x1b]52;c;aGk=\x07"}, st);
    EXPECT_EQ(st, 255);
    EXPECT_NE(got.find("ABORT:- Error opening ^[[2J^[]52;c;aGk=^G.mac \r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
}

TEST(DriverEnd, EchoedNamesStayExactInFiles)
{
    scratch d;
    spit(d.path("demo.asc"), hostileasc());
    result r = run(d.dir, {"A", "demo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Key value not found for " + hostile + "\n"), std::string::npos) << r.out;

    r = run(d.dir, {"M", "\x1b[2J"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, testbin::abort("Error opening \x1b[2J.mac "));
}

// A run with the file-size limit set and SIGXFSZ as a shell leaves it; out
// is the read end's fate: kept open (drained) or closed before the run.
struct ended {
    int status = -1;
    std::string err;
};
ended limited(const std::string& dir, const std::vector<std::string>& args, rlim_t fsize, bool readergone)
{
    scratch cap;
    std::string errf = cap.path("err");
    std::string bin = binpath();
    std::vector<std::string> words{bin};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0)
        return {};
    if (readergone) {
        close(p[0]);
        p[0] = -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int err = open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0 || chdir(dir.c_str()) != 0)
            _exit(120);
        dup2(in, 0);
        dup2(p[1], 1);
        dup2(err, 2);
        std::signal(SIGXFSZ, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        rlimit rl{fsize, fsize};
        setrlimit(RLIMIT_FSIZE, &rl);
        execv(bin.c_str(), argv.data());
        _exit(121);
    }
    close(p[1]);
    if (p[0] >= 0) {
        char b[256];
        while (read(p[0], b, sizeof b) > 0) {
        }
        close(p[0]);
    }
    ended e;
    int st = 0;
    if (waitpid(pid, &st, 0) == pid)
        e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    e.err = slurp(errf);
    return e;
}

// 3,100 bytes of macro: a text form of over 3 KiB, past a limit of 1 KiB.
std::string bigmac() { return std::string(100, ' ') + std::string(3000, 'q'); }

TEST(DriverEnd, FileSizeLimitIsAFullDisk)
{
    scratch d;
    spit(d.path("big.mac"), bigmac());
    spit(d.path("big.asc"), "old");
    auto before = listing(d.dir);
    ended e = limited(d.dir, {"M", "big"}, 1024, false);
    EXPECT_EQ(e.status, 255);
    EXPECT_EQ(e.err, testbin::abort("blckwrit write error"));
    EXPECT_EQ(listing(d.dir), before);
    EXPECT_EQ(slurp(d.path("big.asc")), "old");
}

TEST(DriverEnd, GoneReaderAndFailedWriteStillCleanUp)
{
    scratch d;
    spit(d.path("big.mac"), bigmac());
    spit(d.path("big.asc"), "old");
    auto before = listing(d.dir);
    ended e = limited(d.dir, {"M", "big"}, 1024, true);
    EXPECT_EQ(e.status, 255);
    EXPECT_EQ(e.err, testbin::abort("blckwrit write error"));
    EXPECT_EQ(listing(d.dir), before);
    EXPECT_EQ(slurp(d.path("big.asc")), "old");

    // with room to write, the conversion is done and says so
    e = limited(d.dir, {"M", "big"}, 1 << 20, true);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(listing(d.dir), before);
    scratch plain;
    spit(plain.path("big.mac"), bigmac());
    ASSERT_EQ(run(plain.dir, {"M", "big"}).status, 0);
    EXPECT_EQ(slurp(d.path("big.asc")), slurp(plain.path("big.asc")));
}

}  // namespace

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "childrun.h"
#include "host.h"
#include "runbin.h"

using namespace tolvenka;

namespace {

// the order of one tone as the screen library's spkrtone makes it
void tone(uint16_t divisor, uint16_t count)
{
    host::spkoutp(0x43, 0xB6);
    host::spkoutp(0x42, uint8_t(divisor));
    host::spkoutp(0x42, uint8_t(divisor >> 8));
    uint8_t v = host::spkinp(0x61);
    host::spkoutp(0x61, uint8_t(v | 3));
    host::spin(count);
    host::spkoutp(0x61, v);
}

// ports read back as written; a half-set gate (bit 0 or 1 alone) sounds
// nothing; setting both again while sounding is the same tone
int ports()
{
    int bad = 0;
    auto check = [&](bool ok) { bad = bad * 2 + !ok; };
    host::spkoutp(0x61, 0xB4);
    check(host::spkinp(0x61) == 0xB4);
    tone(2411, 5000);
    check(host::spkinp(0x61) == 0xB4);
    host::spkoutp(0x61, 0xB5);
    host::spkoutp(0x61, 0xB6);
    host::spkoutp(0x61, 0xB4);
    host::spkoutp(0x43, 0xB6);
    host::spkoutp(0x42, 0x6B);
    check(host::spkinp(0x42) == 0x6B);
    host::spkoutp(0x42, 0x09);
    host::spkoutp(0x61, 0x03);
    host::spkoutp(0x61, 0x03);
    host::spkoutp(0x61, 0x00);
    tone(3011, 0);
    return bad;
}

TEST(hostspkr, noterminalsoundsnothing)
{
    childres r = inchild(ports, [] { setsid(); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

std::string drain(int fd)
{
    std::string s;
    pollfd p = {fd, POLLIN, 0};
    char buf[256];
    while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        s.append(buf, size_t(n));
    }
    return s;
}

// On a terminal that is not a virtual console each tone is one BEL on the
// controlling terminal, never on standard output.
TEST(hostspkr, belpertoneoncontrollingterminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    childres r = inchild(ports, [&] {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
        if (fd < 0)
            _exit(99);
        close(master);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // three tones started: the two of ports() and the one of the doubled 03h
    EXPECT_EQ(drain(master), "\a\a\a");
    close(master);
}

// ---- a plain conversion at a terminal

// The built program run with a pseudo-terminal as its controlling terminal
// and as its standard output and error; everything the terminal received,
// or "timed out" when the run takes longer than limit seconds.
struct ptyrun {
    int status = -1;
    std::string got;
};

ptyrun atpty(const std::string& dir, const std::vector<std::string>& args, int limit)
{
    ptyrun r;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return r;
    std::string slave = ptsname(master);
    std::string bin = testbin::binpath();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        int in = open("/dev/null", O_RDONLY);
        if (fd < 0 || in < 0 || chdir(dir.c_str()) != 0)
            _exit(99);
        dup2(in, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("TERM", "xterm", 1);
        std::vector<char*> argv = {bin.data()};
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p = {master, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
            kill(pid, SIGKILL);
            r.got = "timed out";
            break;
        }
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;  // EIO: the last holder of the terminal is gone
        r.got.append(buf, size_t(n));
    }
    int st;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    close(master);
    return r;
}

size_t count(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size()))
        n++;
    return n;
}

// A text form with 250 unresolved tokens, converted at an ordinary
// terminal: the terminal receives the banner, the notices and two bells a
// token, and nothing that moves the cursor or waits out a bell (at 20 ms a
// tone that would be 10 s).
TEST(hostspkr, plainconversionatterminaldrawsnothingandwaitsnot)
{
    testbin::scratch d;
    // the text form of a macro of plain letters, with the tokens after it
    std::string mac(100, 'H');
    mac[61] = 0;
    mac += "letters";
    testkit::spit(d.path("demo.mac"), mac);
    ASSERT_EQ(testbin::run(d.dir, {"M", "demo"}).status, 0);
    std::string text = testkit::slurp(d.path("demo.asc"));
    ASSERT_FALSE(text.empty());
    for (int i = 0; i < 250; i++)
        text += "{braces}";
    testkit::spit(d.path("demo.asc"), text);
    ptyrun r = atpty(d.dir, {"A", "demo"}, 5);
    ASSERT_NE(r.got, "timed out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.got.find('\x1b'), std::string::npos) << r.got.substr(0, 200);
    EXPECT_EQ(count(r.got, "Key value not found for braces\r\n"), 250u);
    EXPECT_EQ(count(r.got, "\a"), 500u);
    // the banner first, then only notices and bells
    size_t first = r.got.find("\a");
    std::string rest = r.got.substr(first);
    EXPECT_EQ(rest.size(), 250 * std::string("\a\aKey value not found for braces\r\n").size());
    EXPECT_NE(r.got.substr(0, first).find("Ver"), std::string::npos) << r.got.substr(0, first);
}

}  // namespace

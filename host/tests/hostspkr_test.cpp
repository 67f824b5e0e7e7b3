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

TEST(HostSpeaker, NoTerminalSoundsNothing)
{
    kit::childres r = kit::inchild(ports, {.before = [] { setsid(); }});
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
TEST(HostSpeaker, BelPerToneOnControllingTerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    kit::childres r = kit::inchild(ports, {.before = [&] {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
        if (fd < 0)
            _exit(99);
        close(master);
    }});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // three tones started: the two of ports() and the one of the doubled 03h
    EXPECT_EQ(drain(master), "\a\a\a");
    close(master);
}

// ---- a plain conversion at a terminal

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
TEST(HostSpeaker, PlainConversionAtTerminalDrawsNothingAndWaitsNot)
{
    kit::scratch d;
    // the text form of a macro of plain letters, with the tokens after it
    std::string mac(100, 'H');
    mac[61] = 0;
    mac += "letters";
    kit::spit(d / "demo.mac", mac);
    ASSERT_EQ(kit::run(d.path, {"M", "demo"}).status, 0);
    std::string text = kit::slurp(d / "demo.asc");
    ASSERT_FALSE(text.empty());
    for (int i = 0; i < 250; i++)
        text += "{braces}";
    kit::spit(d / "demo.asc", text);
    // within 5 s, at a terminal of the kind most users have, and at one
    // that takes every colour
    for (auto env : {std::vector<std::string>{"TERM=xterm"}, {"TERM=xterm-256color", "COLORTERM=truecolor"}}) {
        SCOPED_TRACE(env.back());
        kit::runres r = kit::run(d.path, {"A", "demo"}, {.env = env, .out = kit::outto::terminal, .limit = 5});
        ASSERT_NE(r.status, 128 + SIGKILL) << "timed out";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out.substr(0, 200);
        EXPECT_EQ(count(r.out, "Key value not found for braces\r\n"), 250u);
        EXPECT_EQ(count(r.out, "\a"), 500u);
        // the banner first, then only notices and bells
        size_t first = r.out.find("\a");
        std::string rest = r.out.substr(first);
        EXPECT_EQ(rest.size(), 250 * std::string("\a\aKey value not found for braces\r\n").size());
        EXPECT_NE(r.out.substr(0, first).find("Ver"), std::string::npos) << r.out.substr(0, first);
    }
}

}  // namespace

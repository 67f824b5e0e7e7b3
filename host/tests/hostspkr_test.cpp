#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "childrun.h"
#include "host.h"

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
TEST(hostspkr, belpertoneoncontrollingterminal)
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

}  // namespace

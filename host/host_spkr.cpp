// The speaker: timer channel 2 and port 61h as a model.  A tone sounds
// while port 61h has bits 0 and 1 set: on a Linux virtual console by its
// sound ioctl, elsewhere as one BEL on the controlling terminal.
#include "host.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tolvenka {

namespace host {

namespace {

struct {
    uint8_t ctl;       // last command written to 43h
    bool high;         // next 42h byte is the divisor's high byte
    uint16_t divisor;  // channel 2's count (0 counts as 65536)
    uint8_t p61;
    uint8_t latch;     // what 42h reads back
} t;

enum { undecided, silent, console, bell } how = undecided;
int ttyfd = -1;
bool sounding;

void hush()
{
    if (how == console && sounding)
        ioctl(ttyfd, KIOCSOUND, 0);
    sounding = false;
}

void decide()
{
    if (how != undecided)
        return;
    how = silent;
    ttyfd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (ttyfd < 0)
        return;
    // the sound ioctl answers only on a virtual console; 0 sounds nothing
    how = ioctl(ttyfd, KIOCSOUND, 0) == 0 ? console : bell;
    if (how == console)
        onquit(hush);
}

void start()
{
    decide();
    if (how == console) {
        // the console takes the timer divisor itself (0 would mean off)
        ioctl(ttyfd, KIOCSOUND, t.divisor ? t.divisor : 0xFFFF);
        sounding = true;
    } else if (how == bell) {
        while (::write(ttyfd, "\a", 1) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

uint8_t spkinp(uint16_t port)
{
    vidsync();
    switch (port) {
    case 0x61:
        return t.p61;
    case 0x42:
        return t.latch;
    default:
        return 0xFF;  // 43h cannot be read
    }
}

void spkoutp(uint16_t port, uint8_t val)
{
    vidsync();
    switch (port) {
    case 0x43:
        t.ctl = val;
        t.high = false;
        break;
    case 0x42:
        // the access mode of the last command: 1 low only, 2 high only, 3 both
        if ((t.ctl >> 6) != 2)
            break;  // only channel 2 is here
        switch (t.ctl >> 4 & 3) {
        case 1:
            t.divisor = val;
            break;
        case 2:
            t.divisor = uint16_t(val << 8);
            break;
        case 3:
            t.divisor = t.high ? uint16_t((t.divisor & 0xFF) | val << 8) : val;
            t.high = !t.high;
            break;
        }
        t.latch = val;
        break;
    case 0x61: {
        bool was = (t.p61 & 3) == 3, now = (val & 3) == 3;
        t.p61 = val;
        if (now && !was)
            start();
        else if (was && !now)
            hush();
        break;
    }
    }
}

// A countdown of 5000 is about 20 ms where the console speaker sounds the
// tone.  A bell has no length to wait out, and silence none either.
void spin(uint16_t count)
{
    vidsync();
    decide();
    if (how != console || count == 0)
        return;
    long ns = long(count) * 4000;
    timespec ts = {ns / 1000000000, ns % 1000000000};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

}  // namespace host

}  // namespace tolvenka

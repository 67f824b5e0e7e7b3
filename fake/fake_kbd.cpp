/*
 * Plays a queue of keys and a queue of printer statuses from one shared state, where the count of
 * print calls decides when a key shows.
 */
#include "fake_kbd.h"

namespace fake {

fakekbd kbd;

uint8_t kbhit()
{
    uint8_t v = !kbd.keys.empty() && kbd.keys.front().after <= kbd.prints ? 0xFF : 0;
    kbd.log.push_back(hitop(v));
    return v;
}

uint8_t getkey()
{
    if (kbd.onwait)
        kbd.onwait();
    uint8_t v = 27;
    if (!kbd.keys.empty()) {
        v = kbd.keys.front().key;
        kbd.keys.pop_front();
    }
    kbd.log.push_back(keyop(v));
    return v;
}

uint8_t prnchar(uint8_t al, uint16_t dx)
{
    // Counted before the status is known, so failed prints also bring a key nearer.
    kbd.prints++;
    uint8_t st = prnready;
    if (!kbd.prnstat.empty()) {
        st = kbd.prnstat.front();
        kbd.prnstat.pop_front();
    }
    // Overrides a scripted status, which has been used up all the same.
    if (dx != 0)
        st = prnioerr;  // only printer 0 exists
    if (!(st & prnnotready))
        kbd.printed.push_back(al);
    kbd.log.push_back(prnop(al, st, dx));
    return st;
}

void type(std::string_view keys, uint32_t after)
{
    for (char c : keys)
        kbd.keys.push_back({uint8_t(c), after});
}

void prnfail(uint8_t st, unsigned n)
{
    while (n-- > 0)
        kbd.prnstat.push_back(st);
}

void kbdreset() { kbd = fakekbd{}; }

}  // namespace fake

// Fake keyboard, console and printer: keys typed at chosen moments, a
// printer whose status is scripted byte by byte, and a log of every call in
// the order made.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "platform.h"

namespace tolvenka {

namespace fake {

// The table's console and printer slots over kbd below: status FFh once a
// queued key has been typed, the next key (Esc when none is left), the
// next scripted printer status.
uint8_t kbhit();
uint8_t getkey();
uint8_t prnchar(uint8_t al, uint16_t dx);

// One recorded call:
//   'H' console status, answered v (FFh or 0)
//   'K' console input, answered v
//   'P' print character v on printer dx, answered status st
struct kbdop {
    char kind;
    uint8_t v;
    uint8_t st;
    uint16_t dx;
    bool operator==(const kbdop&) const = default;
};

// Log entries to compare with.
inline kbdop hitop(uint8_t v) { return {'H', v, 0, 0}; }
inline kbdop keyop(uint8_t v) { return {'K', v, 0, 0}; }
inline kbdop prnop(uint8_t v, uint8_t st = prnready, uint16_t dx = 0) { return {'P', v, st, dx}; }

// A key, typed after that many print calls: console status sees it only then, console input takes it
// at once (its wait lets the time pass), and Esc once none is left, as the host does.
struct typed {
    uint8_t key;
    uint32_t after;
};

// The keyboard, the printer and their log.
struct fakekbd {
    std::deque<typed> keys;
    // statuses for the coming print calls, front first; ready once empty
    std::deque<uint8_t> prnstat;
    // bytes the printer took (calls answered without 01h, 08h or 20h)
    std::vector<uint8_t> printed;
    uint32_t prints = 0;  // print calls made
    std::vector<kbdop> log;
    // when set, called on entry to console input, before the key is taken:
    // tests look at the screen and the output there, as a person would
    void (*onwait)() = nullptr;
};
extern fakekbd kbd;  // the fake's keyboard and printer

// Queue the bytes of keys, typed after the given number of print calls.
void type(std::string_view keys, uint32_t after = 0);
// Queue n print calls answered st.
void prnfail(uint8_t st, unsigned n = 1);

// No keys, a ready printer, nothing printed, the log empty.
void kbdreset();

}  // namespace fake

}  // namespace tolvenka

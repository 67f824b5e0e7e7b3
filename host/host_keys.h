// Terminal bytes to console input codes: a byte is its own code (DEL is BS); a cursor or function key,
// or Alt+letter/digit, is 0 and its scan code.  Reads a bytesource, so that tests feed it too.
#pragma once

#include <cstdint>

namespace tolvenka {

namespace host {

struct bytesource {
    // The next byte; waits up to ms (-1: without limit).  -1 at the end of
    // the input, -2 when the time passed.
    virtual int get(int ms) = 0;
    // Gives back the last n bytes got, to be got again, first, in order.
    virtual void unget(const uint8_t* b, int n) = 0;
    virtual ~bytesource() = default;
};

// ms within which the rest of a sequence follows its Esc
constexpr int escwait = 100;

// The next key from in as 1 or 2 codes, or 0 (none yet, or the input ended).  wait: until one comes.
// tty: DEL is Backspace.  A whole unknown sequence is dropped; a cut one is Esc and its bytes.
int nextkey(bytesource& in, bool wait, bool tty, uint8_t codes[2]);

}  // namespace host

}  // namespace tolvenka

// Placeholder until the fake keyboard and printer land.
#include "fake_kbd.h"

namespace fake {
uint8_t kbhit() { return 0; }
uint8_t getkey() { return 27; }
uint8_t prnchar(uint8_t, uint16_t) { return 0x90; }
void kbdreset() {}
}  // namespace fake

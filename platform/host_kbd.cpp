// Placeholder until the host keyboard and printer land.
#include "host.h"

namespace host {
uint8_t kbhit() { return 0; }
uint8_t getkey() { return 27; }
uint8_t prnchar(uint8_t, uint16_t) { return 0x08; }
}  // namespace host

// Placeholder until the host speaker lands.
#include "host.h"

namespace host {
uint8_t spkinp(uint16_t) { return 0; }
void spkoutp(uint16_t, uint8_t) {}
void spin(uint16_t) {}
}  // namespace host

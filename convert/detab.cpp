// Placeholder until the tab expansion lands.
#include "convert.h"

uint16_t tabwidth = 8, keepctlz = 0;
uint16_t detablen(const uint8_t*, uint16_t n) { return n; }
uint16_t detabcopy(const uint8_t*, uint16_t n, uint8_t*, uint16_t) { return n; }
uint8_t* detab(const uint8_t*, uint16_t*) { return nullptr; }

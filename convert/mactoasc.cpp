// Placeholder until the macro-to-text converter lands.
#include "convert.h"

uint16_t trigkey = 110, incommand, numleft;
int16_t mactoascii(const uint8_t*, char*, uint16_t, uint16_t) { return -1; }

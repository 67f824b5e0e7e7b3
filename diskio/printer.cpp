// Placeholder until the printer output lands.
#include "diskio.h"

int16_t prnwrit(const uint8_t*, uint16_t) { return -1; }

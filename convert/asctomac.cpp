// Placeholder until the text-to-macro converter lands.
#include "convert.h"

uint16_t ctlindex(std::string_view) { return 0; }
uint16_t extindex(std::string_view) { return 0; }
int16_t asciitomac(uint8_t**, uint8_t*, uint16_t, uint16_t) { return -1; }

// Fake keyboard, console and printer.
#pragma once

#include "platform.h"

namespace fake {

uint8_t kbhit();
uint8_t getkey();
uint8_t prnchar(uint8_t al, uint16_t dx);

void kbdreset();

}  // namespace fake

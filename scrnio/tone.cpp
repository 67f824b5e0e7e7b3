// The speaker: one tone through interval timer channel 2, and the two-tone
// error signal.
#include "platform.h"
#include "scrnio.h"

using namespace tolvenka;

void spkrtone(uint16_t divisor, uint16_t count)
{
    plat->outp(0x43, 0xB6);  // channel 2, low then high byte, square wave, binary
    plat->outp(0x42, uint8_t(divisor));
    plat->outp(0x42, uint8_t(divisor >> 8));
    uint8_t v = plat->inp(0x61);
    plat->outp(0x61, uint8_t(v | 3));  // gate the timer onto the speaker
    plat->spin(count);
    plat->outp(0x61, v);
}

void errtone()
{
    spkrtone(2411, 5000);
    spkrtone(3011, 5000);
}

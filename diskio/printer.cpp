// Printer 0 through the BIOS.  A key pauses (Esc stops); a printer not ready is asked about until it
// takes the byte or Esc ends the run.  Bar and prompt show on the display too, for a person.
#include <cstdio>

#include "diskio.h"
#include "rt.h"
#include "scrnio.h"

using namespace tolvenka;

namespace {

constexpr uint8_t esc = 27;
constexpr int16_t barrow = 24;
constexpr int16_t barlen = 79;
constexpr int16_t barup = 15;
constexpr int16_t bardown = 7;

const char pausemsg[] = "Printer Paused.  Press any key (Esc to Stop Printing) ...";
const char waitmsg[] = "Printer not ready.  Press any key ... ";

}  // namespace

int16_t tolvenka::prnwrit(const uint8_t* buf, uint16_t count)
{
    for (uint16_t i = 0; i < count; i++) {
        if (plat->kbhit()) {
            plat->getkey();  // the key that paused; not looked at
            dualattr(barrow, 0, barlen, barup);
            dualout(barrow, 10, pausemsg);
            scrncurs(barrow, 70);
            uint8_t k = plat->getkey();
            dualattr(barrow, 0, barlen, bardown);
            if (k == esc)
                return -1;
        }
        uint8_t st = plat->prnchar(buf[i], 0);
        while (st & prnnotready) {
            dualattr(barrow, 0, barlen, barup);
            scrncurs(barrow, 20);
            std::fputs(waitmsg, stdout);
            std::fflush(stdout);
            uint8_t k = plat->getkey();
            dualattr(barrow, 0, barlen, bardown);
            if (k == esc)
                fatalmsg("Printer not ready.  Aborted as requested by Esc.");
            st = plat->prnchar(buf[i], 0);
        }
    }
    return int16_t(count);
}

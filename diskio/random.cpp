// Placeholder until record access lands.
#include "diskio.h"

int16_t randomread(fcb*, void*, uint16_t, uint32_t) { return -1; }
int16_t randomwrit(fcb*, const void*, uint16_t, uint32_t) { return -1; }
uint32_t blckflen(fcb* f) { return get32(f->d.fsize); }

// Placeholder until directory search lands.
#include "diskio.h"

fcb* makefcb(const char*) { return nullptr; }
fcb* findfile(fcb*) { return nullptr; }
fcb* nextfile(fcb*) { return nullptr; }
fcb* findopen(fcb*) { return nullptr; }

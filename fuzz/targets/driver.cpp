// placeholder, filled in below
#include "targets.h"
int fz_driver(const uint8_t*, size_t) { return 0; }

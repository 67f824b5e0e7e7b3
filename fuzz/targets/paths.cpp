#include "targets.h"
int fz_paths(const uint8_t*, size_t) { return 0; }

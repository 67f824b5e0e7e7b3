// Placeholder until the driver lands.
#include "convert.h"

int driver(int, char**) { return 1; }

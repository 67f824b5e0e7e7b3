#include "platform.h"

const platform* plat = nullptr;

void platuse(const platform* p) { plat = p; }

// The libFuzzer entry of one target, chosen at build time (FZ_TARGET).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FZ_TARGET(data, size);
}

// The fault wrapper between the fake's services and its memory store, for
// tests that make any store call fail on a countdown (they link dos).
#pragma once

#include "faults.h"

namespace fake {

dosfile::faults& faults();

}  // namespace fake

// The test implementation of the platform: an in-memory model that records
// calls and can be told what to answer.  Each area has its own header with
// its controls; fake::reset() puts every area back to its starting state.
#pragma once

#include "platform.h"
#include "fake_file.h"
#include "fake_kbd.h"
#include "fake_hw.h"

namespace tolvenka {

// The fake's table.
const platform* fakeplat();

namespace fake {

// Every area back to its starting state (and the fake made current).
void reset();

}  // namespace fake

}  // namespace tolvenka

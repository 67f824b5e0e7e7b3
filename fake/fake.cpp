#include "fake.h"

namespace fake {

void reset()
{
    filereset();
    kbdreset();
    hwreset();
    platuse(fakeplat());
}

}  // namespace fake

// Every slot named, from the one list (PLATSLOTS).
const platform* fakeplat()
{
    static const platform p = PLATTABLE(fake);
    return &p;
}

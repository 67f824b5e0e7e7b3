#include "fake.h"

namespace tolvenka {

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

}  // namespace tolvenka

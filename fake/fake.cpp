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

const platform* fakeplat()
{
    static const platform p = {
        fake::parse,     fake::open,     fake::create,    fake::close,    fake::setdta,
        fake::blkread,   fake::blkwrite, fake::recread,   fake::recwrite, fake::srchfirst,
        fake::srchnext,  fake::getdrive, fake::getcwd,    fake::chdir,    fake::kbhit,
        fake::getkey,    fake::prnchar,  fake::vgetmode,  fake::vsetmode, fake::vsetshape,
        fake::vsetcurs,  fake::vgetcurs, fake::vscroll,   fake::vidmem,   fake::peek,
        fake::inp,       fake::outp,     fake::spin,
    };
    return &p;
}

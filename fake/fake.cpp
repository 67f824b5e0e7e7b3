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

// Every slot named: a slot left out stops the build.
#pragma GCC diagnostic error "-Wmissing-field-initializers"
const platform* fakeplat()
{
    static const platform p = {
        .parse = fake::parse,
        .open = fake::open,
        .create = fake::create,
        .close = fake::close,
        .setdta = fake::setdta,
        .blkread = fake::blkread,
        .blkwrite = fake::blkwrite,
        .recread = fake::recread,
        .recwrite = fake::recwrite,
        .srchfirst = fake::srchfirst,
        .srchnext = fake::srchnext,
        .getdrive = fake::getdrive,
        .getcwd = fake::getcwd,
        .chdir = fake::chdir,
        .kbhit = fake::kbhit,
        .getkey = fake::getkey,
        .prnchar = fake::prnchar,
        .vgetmode = fake::vgetmode,
        .vsetmode = fake::vsetmode,
        .vsetshape = fake::vsetshape,
        .vsetcurs = fake::vsetcurs,
        .vgetcurs = fake::vgetcurs,
        .vscroll = fake::vscroll,
        .vidmem = fake::vidmem,
        .peek = fake::peek,
        .inp = fake::inp,
        .outp = fake::outp,
        .spin = fake::spin,
    };
    return &p;
}

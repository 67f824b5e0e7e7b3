/*
 * Gathers the host's services into one constant table and runs registered clean-up functions at
 * exit. Port calls are split here between speaker and video by port number; the other slots point
 * straight at their services.
 */
#include "host.h"

#include <cstdlib>

namespace host {

namespace {

constexpr int maxquit = 16;
void (*quitfns[maxquit])();
int nquit;

void atend() { quit(); }

uint8_t inp(uint16_t port)
{
    if (port == 0x42 || port == 0x43 || port == 0x61)
        return spkinp(port);
    return vidinp(port);
}

void outp(uint16_t port, uint8_t v)
{
    if (port == 0x42 || port == 0x43 || port == 0x61)
        spkoutp(port, v);
    else
        vidoutp(port, v);
}

}  // namespace

void onquit(void (*fn)())
{
    // nquit is zero only before the first registration, so atexit is called once.
    if (nquit == 0)
        std::atexit(atend);
    // A repeat is dropped, so tmpadd can register tmpclean for every file.
    for (int i = 0; i < nquit; i++)
        if (quitfns[i] == fn)
            return;
    if (nquit < maxquit)
        quitfns[nquit++] = fn;
}

void quit()
{
    // Last registered runs first.
    for (int i = nquit; i-- > 0;)
        quitfns[i]();
}

}  // namespace host

const platform* hostplat()
{
    static const platform p = {
        host::parse,     host::open,     host::create,    host::close,    host::setdta,
        host::blkread,   host::blkwrite, host::recread,   host::recwrite, host::srchfirst,
        host::srchnext,  host::getdrive, host::getcwd,    host::chdir,    host::kbhit,
        host::getkey,    host::prnchar,  host::vgetmode,  host::vsetmode, host::vsetshape,
        host::vsetcurs,  host::vgetcurs, host::vscroll,   host::vidmem,   host::peek,
        host::inp,       host::outp,     host::spin,
    };
    return &p;
}

#include "platform.h"

#include "rt.h"

namespace tolvenka {

// The host's table, when the host is linked.  A weak reference pulls in
// nothing by itself: the host target's link options name the symbol (-u) so
// that linking the host brings its table, and a program that links no back
// end still links, with hostplat null.
const platform* hostplat() __attribute__((weak));

namespace {

extern const platform unset;

// The back end a program gets when it never called platuse: the host when
// it is linked, else a stop with a report, never a call through null.
const platform* pick()
{
    if (plat == &unset) {
        if (!hostplat)
            fatalmsg("platform: no back end linked (link the host or call platuse)");
        plat = hostplat();
    }
    return plat;
}

// Each operation of the unset table picks the back end, then makes the call
// there, so code that reaches plat before any platuse finds the host.
template <auto op>
struct relay;
template <class R, class... A, R (*platform::*op)(A...)>
struct relay<op> {
    static R call(A... a) { return (pick()->*op)(a...); }
};

// Constant-initialised: valid before any static constructor runs.
constinit const platform unset = {
    relay<&platform::parse>::call,     relay<&platform::open>::call,
    relay<&platform::create>::call,    relay<&platform::close>::call,
    relay<&platform::setdta>::call,    relay<&platform::blkread>::call,
    relay<&platform::blkwrite>::call,  relay<&platform::recread>::call,
    relay<&platform::recwrite>::call,  relay<&platform::srchfirst>::call,
    relay<&platform::srchnext>::call,  relay<&platform::getdrive>::call,
    relay<&platform::getcwd>::call,    relay<&platform::chdir>::call,
    relay<&platform::kbhit>::call,     relay<&platform::getkey>::call,
    relay<&platform::prnchar>::call,   relay<&platform::vgetmode>::call,
    relay<&platform::vsetmode>::call,  relay<&platform::vsetshape>::call,
    relay<&platform::vsetcurs>::call,  relay<&platform::vgetcurs>::call,
    relay<&platform::vscroll>::call,   relay<&platform::vidmem>::call,
    relay<&platform::peek>::call,      relay<&platform::inp>::call,
    relay<&platform::outp>::call,      relay<&platform::spin>::call,
};

}  // namespace

constinit const platform* plat = &unset;

void platuse(const platform* p) { plat = p ? p : &unset; }

}  // namespace tolvenka

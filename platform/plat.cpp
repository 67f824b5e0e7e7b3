#include "platform.h"

#include "rt.h"

namespace tolvenka {

// The host's table, when the host is linked.  A weak reference pulls in
// nothing: the host target's link options name the symbol (-u), so a
// program that links no back end still links, with hostplat null.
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

// Constant-initialised: valid before any static constructor runs.  Named
// from the one list, as the back ends' tables are, so a slot moved in the
// struct still reaches its own service.
#define PLATRELAY(a, s) .s = relay<&platform::s>::call,
constinit const platform unset = {PLATSLOTS(PLATRELAY, 0)};
#undef PLATRELAY

}  // namespace

constinit const platform* plat = &unset;

void platuse(const platform* p) { plat = p ? p : &unset; }

}  // namespace tolvenka

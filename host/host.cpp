#include "host.h"

#include <signal.h>

#include <csignal>
#include <cstdlib>

namespace tolvenka {

namespace host {

namespace {

constexpr int maxquit = 16;
void (*quitfns[maxquit])();
int nquit;

volatile std::sig_atomic_t quitting;

void atend() { quit(); }

// Set while catchsigs puts a handler in: a signal that comes before the
// old disposition is known is held, and dropped if it was to be ignored.
volatile std::sig_atomic_t installing, held;

// An interrupt or termination cleans up as an exit does, then ends the
// process by the same signal, so the parent sees the usual status (128 + n
// in a shell).
void onsig(int sig)
{
    if (installing) {
        held = sig;
        return;
    }
    quit();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// One call per signal: each handler goes in with the old disposition read
// back, and a signal that whoever started us ignored is put back to ignored
// (the rare case that costs a second call).
void catchsigs()
{
    struct sigaction sa = {};
    sa.sa_handler = onsig;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        installing = 1;
        held = 0;
        bool ign = sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN;
        if (ign)
            sigaction(sig, &old, nullptr);
        installing = 0;
        // What was held may be a signal caught before this one, already
        // handled; only this one's is dropped when it was to be ignored.
        int h = held;
        if (h && !(h == sig && ign))
            std::raise(h);
    }
    quietsigs();
}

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

// A file-size limit is a full disk: the write fails with EFBIG and the run
// reports it.  A gone reader of standard output fails that write only, so
// a fatal report still reaches standard error and the cleanup runs.
void quietsigs()
{
    static bool done;
    if (done)
        return;
    done = true;
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGXFSZ, &ign, nullptr);
    sigaction(SIGPIPE, &ign, nullptr);
}

void onquit(void (*fn)())
{
    if (nquit == 0) {
        std::atexit(atend);
        catchsigs();
    }
    for (int i = 0; i < nquit; i++)
        if (quitfns[i] == fn)
            return;
    if (nquit < maxquit)
        quitfns[nquit++] = fn;
}

void quit()
{
    // once only: a signal during the exit handlers must not run them again
    if (quitting)
        return;
    quitting = 1;
    for (int i = nquit; i-- > 0;)
        quitfns[i]();
}

}  // namespace host

// Every slot named, from the one list (PLATSLOTS).
const platform* hostplat()
{
    static const platform p = PLATTABLE(host);
    return &p;
}

}  // namespace tolvenka

// Console input: standard input through the decoder (host_keys.h).  A
// terminal is raw only while a key is awaited or polled; past the input's
// end a read answers Esc and a poll no key, so a run with no keyboard ends.
#include "host.h"
#include "host_keys.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace tolvenka {

namespace host {

namespace {

// ---- the terminal's mode

termios saved;                     // the mode to put back
volatile std::sig_atomic_t rawon;  // saved holds it and the terminal is changed

termios rawmode;  // the mode while a key is awaited
// Set on resuming from a stop: the shell that continued the job may set its
// own mode on the terminal just after, so a wait puts ours back a few times.
volatile std::sig_atomic_t resumed;

// tcsetattr that never stops the process: from the background (a stop
// racing the shell for the terminal) it would otherwise raise SIGTTOU.
void setmode(const termios& t)
{
    sigset_t tou, old;
    sigemptyset(&tou);
    sigaddset(&tou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &tou, &old);
    tcsetattr(0, TCSANOW, &t);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Idempotent and async-signal-safe: runs after every wait and from onquit.
void kbdrestore()
{
    if (rawon) {
        int e = errno;
        setmode(saved);
        rawon = 0;
        errno = e;
    }
}

// Key-at-a-time mode again after a stop, once the terminal is ours.
void retake()
{
    if (rawon && tcgetpgrp(0) == getpgrp())
        setmode(rawmode);
}

// Ctrl-Z while a key is awaited: the shell gets the terminal back as it
// was, and the wait goes on in key-at-a-time mode when the job resumes.
void ontstp(int)
{
    int e = errno;
    bool was = rawon;
    kbdrestore();
    struct sigaction dfl = {}, mine;
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &dfl, &mine);
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    raise(SIGTSTP);  // pending: stops the process once unblocked
    pthread_sigmask(SIG_UNBLOCK, &set, &old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);  // continued
    sigaction(SIGTSTP, &mine, nullptr);
    if (was) {
        rawon = 1;
        retake();
        resumed = 5;
    }
    errno = e;
}

void catchtstp()
{
    static bool done;
    if (done)
        return;
    done = true;
    struct sigaction sa = {}, old;
    if (sigaction(SIGTSTP, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
        return;
    sa.sa_handler = ontstp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
}

// Puts a terminal on standard input into key-at-a-time mode; false when
// standard input is not a terminal.
bool kbdraw()
{
    termios t;
    if (!isatty(0) || tcgetattr(0, &t) != 0)
        return false;
    onquit(kbdrestore);
    catchtstp();
    saved = t;
    // Enter gives CR and Ctrl-V and Ctrl-O reach the program, as at a PC
    // keyboard; the interrupt keys keep their signals.
    t.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    t.c_iflag &= ~(ICRNL | INLCR | IGNCR);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    rawmode = t;
    rawon = 1;  // before the change, so a signal in between puts it back
    tcsetattr(0, TCSANOW, &t);
    return true;
}

// A job in the background cannot have keys typed for it, and touching the
// terminal's mode would stop it (SIGTTOU): its status is "no key waiting".
bool background()
{
    pid_t fg = tcgetpgrp(0);
    return fg != -1 && fg != getpgrp();
}

// ---- bytes of standard input

// Read and not yet decoded.  A read takes at most inread bytes; the rest
// is room for a sequence given back in front of a fresh read.
constexpr int inread = 64;
uint8_t inbuf[inread + 32];
int inpos, inlen;
bool ateof;

// The next input byte; waits up to ms (-1: without limit).  -1 at the end
// of the input, -2 when the time passed.
int rdbyte(int ms)
{
    if (inpos < inlen)
        return inbuf[inpos++];
    if (ateof)
        return -1;
    for (;;) {
        pollfd p = {0, POLLIN, 0};
        int wait = ms < 0 && resumed ? 100 : ms;
        int n = poll(&p, 1, wait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && wait != ms) {
            resumed = resumed - 1;
            retake();
            continue;
        }
        if (n == 0)
            return -2;
        // an error of poll itself (a closed descriptor answers POLLNVAL)
        // counts as the end of the input
        ssize_t r = n < 0 || (p.revents & POLLNVAL) ? -1 : read(0, inbuf, inread);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return -2;
        if (r <= 0) {
            ateof = true;
            return -1;
        }
        inpos = 1;
        inlen = int(r);
        return inbuf[0];
    }
}

// Gives back the bytes of a sequence that turned out to be no key, to be
// read again as keys of their own.
void unread(const uint8_t* b, int n)
{
    if (n <= 0)
        return;
    int left = inlen - inpos;
    // without a read in between, the n bytes lie just in front
    if (inpos >= n) {
        inpos -= n;
        std::memcpy(inbuf + inpos, b, size_t(n));
        return;
    }
    uint8_t rest[sizeof inbuf];
    std::memcpy(rest, inbuf + inpos, size_t(left));
    std::memcpy(inbuf, b, size_t(n));
    std::memcpy(inbuf + n, rest, size_t(left));
    inpos = 0;
    inlen = n + left;
}

// ---- keys

uint8_t keyq[2];  // codes decoded and not yet answered
int keyn;

void keyput(uint8_t a) { keyq[keyn++] = a; }

uint8_t keytake()
{
    uint8_t a = keyq[0];
    keyq[0] = keyq[1];
    keyn--;
    return a;
}

// Standard input as the decoder's source.
struct stdinbytes : bytesource {
    int get(int ms) override { return rdbyte(ms); }
    void unget(const uint8_t* b, int n) override { unread(b, n); }
};

// Decodes the next key into keyq.  False: no key (not waiting) or end of
// input (waiting).
bool decode(bool wait, bool tty)
{
    stdinbytes in;
    uint8_t codes[2];
    int n = nextkey(in, wait, tty, codes);
    for (int i = 0; i < n; i++)
        keyput(codes[i]);
    return n > 0;
}

}  // namespace

uint8_t kbhit()
{
    vidsync();
    if (keyn > 0)
        return 0xFF;
    bool tty = isatty(0);
    if (tty && background())
        return 0;
    if (tty)
        kbdraw();
    bool got = decode(false, tty);
    kbdrestore();
    return got ? 0xFF : 0;
}

uint8_t getkey()
{
    vidsync();
    if (keyn == 0) {
        bool tty = kbdraw();
        bool got = decode(true, tty);
        kbdrestore();
        if (!got)
            return 27;  // end of input: Esc, so no prompt waits for ever
    }
    return keytake();
}

}  // namespace host

}  // namespace tolvenka

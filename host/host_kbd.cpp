// Console input on the host.
//
// Keys come from standard input.  A terminal is put in non-canonical,
// no-echo mode only while a key is awaited or polled, and put back at once
// (and on any end of the run, through onquit).  The escape sequences of
// cursor and function keys become a 0 and the key's PC scan code, the
// second code kept for the next call; Esc alone is 27.  At the end of the
// input a key read answers Esc and the status "no key waiting", so that a
// run without a keyboard never waits for ever.
#include "host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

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

constexpr int escwait = 100;  // ms within which the rest of a sequence follows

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

// PC scan codes of the keys the terminal sends as sequences: plain, with
// Shift, with Ctrl, with Alt.
enum { kup, kdown, kright, kleft, khome, kend, kpgup, kpgdn, kins, kdel, kf1 };
const uint8_t scans[][4] = {
    {72, 72, 141, 152},   {80, 80, 145, 160},   {77, 77, 116, 157},  {75, 75, 115, 155},
    {71, 71, 119, 151},   {79, 79, 117, 159},   {73, 73, 132, 153},  {81, 81, 118, 161},
    {82, 82, 146, 162},   {83, 83, 147, 163},   {59, 84, 94, 104},   {60, 85, 95, 105},
    {61, 86, 96, 106},    {62, 87, 97, 107},    {63, 88, 98, 108},   {64, 89, 99, 109},
    {65, 90, 100, 110},   {66, 91, 101, 111},   {67, 92, 102, 112},  {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
};
constexpr int nkeys = int(sizeof scans / sizeof scans[0]);

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4); Alt wins, then
// Ctrl, as at the PC keyboard.
int scanof(int key, int mod)
{
    if (key < 0 || key >= nkeys)
        return -1;
    int m = mod > 1 ? mod - 1 : 0;
    return scans[key][m & 2 ? 3 : m & 4 ? 2 : m & 1 ? 1 : 0];
}

// The key of a final byte of "ESC [ ... x" or "ESC O x" without a number.
int letterkey(int c)
{
    switch (c) {
    case 'A': return kup;
    case 'B': return kdown;
    case 'C': return kright;
    case 'D': return kleft;
    case 'H': return khome;
    case 'F': return kend;
    case 'P': case 'Q': case 'R': case 'S': return kf1 + (c - 'P');
    default: return -1;
    }
}

// The key of "ESC [ n ~" (vt220 and xterm numbering; 1 and 4 are rxvt's and
// the Linux console's Home and End, 7 and 8 rxvt's).
int tildekey(int n)
{
    switch (n) {
    case 1: case 7: return khome;
    case 4: case 8: return kend;
    case 2: return kins;
    case 3: return kdel;
    case 5: return kpgup;
    case 6: return kpgdn;
    case 11: case 12: case 13: case 14: case 15: return kf1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kf1 + 5 + (n - 17);
    case 23: case 24: return kf1 + 10 + (n - 23);
    default: return -1;
    }
}

// Alt with a letter or digit, which terminals send as ESC and the key.
int altscan(int c)
{
    static const char rows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
    if (c >= 'a' && c <= 'z')
        for (int i = 0; i < int(sizeof rows); i++)
            if (rows[i] == c)
                return 16 + i;
    if (c >= '1' && c <= '9')
        return 120 + (c - '1');
    if (c == '0')
        return 129;
    return -1;
}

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

// The rest of "ESC [ ..." or "ESC O ...", whose bytes after the Esc are
// kept in got: the scan code, -1 for a complete sequence of no key we know
// (dropped), -2 for one that did not come whole (its bytes are given back).
int sequence(uint8_t* got, int& ngot)
{
    uint8_t intro = got[0];
    int par[4] = {0, 0, 0, 0};
    int npar = 0;
    constexpr int keepmax = 16;
    bool over = false;
    for (;;) {
        int c = rdbyte(escwait);
        if (c < 0)
            return -2;
        if (ngot <= keepmax)
            got[ngot++] = uint8_t(c);
        else
            over = true;  // too long for any key of ours; read to its end
        if (c < 0x20 || c == 0x7F)
            return -2;  // keys typed after Esc and [ or O: not a sequence
        if (intro == 'O') {
            // SS3: an optional modifier digit, then the final letter
            if (c >= '0' && c <= '9') {
                if (par[1] < 1000)
                    par[1] = par[1] * 10 + (c - '0');
                continue;
            }
            return over ? -1 : scanof(letterkey(c), par[1]);
        }
        if (ngot == 2 && c == '[') {
            // the Linux console's F1 to F5: ESC [ [ A .. E
            int d = rdbyte(escwait);
            if (d < 0)
                return -2;
            got[ngot++] = uint8_t(d);
            return d >= 'A' && d <= 'E' ? scanof(kf1 + (d - 'A'), 0) : -1;
        }
        if (c >= '0' && c <= '9') {
            if (npar < 4 && par[npar] < 1000)
                par[npar] = par[npar] * 10 + (c - '0');
        } else if (c == ';') {
            npar++;
        } else if (c >= 0x20 && c <= 0x3F) {
            // other parameter and intermediate bytes: no key of ours
            npar = 4;
        } else {
            if (c < 0x40 || c > 0x7E || npar >= 4 || over)
                return -1;
            int p1 = par[0] > 0 ? par[0] : 1;
            int mod = npar >= 1 ? par[1] : 0;
            if (c == '~')
                return scanof(tildekey(p1), mod);
            if (c == 'Z' && p1 == 1)
                return 15;  // Shift-Tab
            if (p1 != 1)
                return -1;
            return scanof(letterkey(c), mod);
        }
    }
}

// Decodes the next key into keyq.  wait: block until there is one; else
// look only at what has arrived.  False: no key (not waiting) or end of
// input (waiting).
bool nextkey(bool wait, bool tty)
{
    for (;;) {
        int c = rdbyte(wait ? -1 : 0);
        if (c < 0)
            return false;
        if (c != 27) {
            // a terminal's Backspace sends DEL where the PC key gives BS
            keyput(tty && c == 127 ? 8 : uint8_t(c));
            return true;
        }
        int d = rdbyte(escwait);
        if (d < 0) {
            keyput(27);
            return true;
        }
        if (d == '[' || d == 'O') {
            uint8_t got[24] = {uint8_t(d)};
            int ngot = 1;
            int s = sequence(got, ngot);
            if (s >= 0) {
                keyput(0);
                keyput(uint8_t(s));
                return true;
            }
            if (s == -1)
                continue;  // a key we cannot name: as if not pressed
            unread(got, ngot);
        } else if (int s = altscan(d); s >= 0) {
            keyput(0);
            keyput(uint8_t(s));
            return true;
        } else {
            uint8_t b = uint8_t(d);
            unread(&b, 1);
        }
        // Esc, then what followed it as keys of their own
        keyput(27);
        return true;
    }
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
    bool got = nextkey(false, tty);
    kbdrestore();
    return got ? 0xFF : 0;
}

uint8_t getkey()
{
    vidsync();
    if (keyn == 0) {
        bool tty = kbdraw();
        bool got = nextkey(true, tty);
        kbdrestore();
        if (!got)
            return 27;  // end of input: Esc, so no prompt waits for ever
    }
    return keytake();
}

}  // namespace host

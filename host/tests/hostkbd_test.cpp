// The host keyboard: keys and escape sequences from a pseudo-terminal, the
// terminal's mode while a key is awaited and after, the end of the input.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "childrun.h"
#include "host.h"
#include "runbin.h"
#include "tmuxterm.h"

using namespace tolvenka;

namespace {

using kit::inchild;
using kit::inchildpiped;

struct pty {
    int m = -1, s = -1;
    pty()
    {
        m = posix_openpt(O_RDWR | O_NOCTTY);
        if (m >= 0 && grantpt(m) == 0 && unlockpt(m) == 0)
            s = ::open(ptsname(m), O_RDWR | O_NOCTTY);
    }
    ~pty()
    {
        if (s >= 0)
            ::close(s);
        if (m >= 0)
            ::close(m);
    }
    void put(const std::string& b) const { ASSERT_EQ(write(m, b.data(), b.size()), ssize_t(b.size())); }
    termios mode() const
    {
        termios t{};
        tcgetattr(s, &t);
        return t;
    }
};

bool same(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Codes from the child, up to n of them, each within a few seconds.
std::vector<int> codes(int fd, size_t n)
{
    std::vector<int> got;
    while (got.size() < n) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        uint8_t c;
        if (read(fd, &c, 1) != 1)
            break;
        got.push_back(c);
    }
    return got;
}

// Types input at a pseudo-terminal and answers the first n codes that
// console input gives.
std::vector<int> keysfor(const std::string& input, size_t n)
{
    pty t;
    std::vector<int> got;
    inchildpiped(
        [&](int res) {
            ::close(t.m);
            for (size_t i = 0; i < n; i++) {
                uint8_t c = host::getkey();
                if (write(res, &c, 1) != 1)
                    return 1;
            }
            return 0;
        },
        [&](pid_t, int res) {
            // typed once the key is awaited: before, the line discipline
            // would still edit and translate it
            EXPECT_TRUE(kit::waituntil([&] { return !(t.mode().c_lflag & ICANON); }));
            t.put(input);
            got = codes(res, n);
            // a child still waiting sees the line hang up and ends
            ::close(t.m);
            t.m = -1;
        },
        {.in = t.s});
    return got;
}

std::string show(const std::string& s)
{
    std::ostringstream o;
    for (unsigned char c : s)
        if (c < 32 || c > 126)
            o << "\\x" << std::hex << int(c);
        else
            o << c;
    return o.str();
}

TEST(HostKbd, SequencesBecomeZeroAndTheScanCode)
{
    struct {
        std::string in;
        std::vector<int> want;
    } cases[] = {
        // cursor keys, normal and application mode
        {"\x1b[A", {0, 72}}, {"\x1b[B", {0, 80}}, {"\x1b[C", {0, 77}}, {"\x1b[D", {0, 75}},
        {"\x1bOA", {0, 72}}, {"\x1bOB", {0, 80}}, {"\x1bOC", {0, 77}}, {"\x1bOD", {0, 75}},
        // Home and End as xterm, vt220, rxvt and the Linux console send them
        {"\x1b[H", {0, 71}}, {"\x1b[F", {0, 79}}, {"\x1bOH", {0, 71}}, {"\x1bOF", {0, 79}},
        {"\x1b[1~", {0, 71}}, {"\x1b[4~", {0, 79}}, {"\x1b[7~", {0, 71}}, {"\x1b[8~", {0, 79}},
        {"\x1b[5~", {0, 73}}, {"\x1b[6~", {0, 81}}, {"\x1b[2~", {0, 82}}, {"\x1b[3~", {0, 83}},
        // F1 to F10 (and F11, F12)
        {"\x1bOP", {0, 59}}, {"\x1bOQ", {0, 60}}, {"\x1bOR", {0, 61}}, {"\x1bOS", {0, 62}},
        {"\x1b[11~", {0, 59}}, {"\x1b[12~", {0, 60}}, {"\x1b[13~", {0, 61}}, {"\x1b[14~", {0, 62}},
        {"\x1b[15~", {0, 63}}, {"\x1b[17~", {0, 64}}, {"\x1b[18~", {0, 65}}, {"\x1b[19~", {0, 66}},
        {"\x1b[20~", {0, 67}}, {"\x1b[21~", {0, 68}}, {"\x1b[23~", {0, 133}}, {"\x1b[24~", {0, 134}},
        {"\x1b[[A", {0, 59}}, {"\x1b[[E", {0, 63}},
        // with Shift, Ctrl, Alt
        {"\x1b[1;5D", {0, 115}}, {"\x1b[1;5C", {0, 116}}, {"\x1b[1;3A", {0, 152}}, {"\x1b[1;2A", {0, 72}},
        {"\x1b[1;2P", {0, 84}}, {"\x1b[15;5~", {0, 98}}, {"\x1b[21;3~", {0, 113}}, {"\x1b[3;5~", {0, 147}},
        {"\x1b[5;5~", {0, 132}}, {"\x1b[1;5H", {0, 119}}, {"\x1b[Z", {0, 15}},
        // Alt with a letter or digit
        {"\x1bx", {0, 45}}, {"\x1bq", {0, 16}}, {"\x1b" "A", {0, 30}}, {"\x1bm", {0, 50}}, {"\x1b" "1", {0, 120}},
        {"\x1b" "0", {0, 129}},
        // plain keys: Enter is CR, Backspace is BS, the rest as they come
        {"a", {'a'}}, {"\r", {13}}, {"\x7f", {8}}, {"\x01", {1}}, {"\xe9", {0xE9}},
        // several keys at once
        {"\x1b[Aq\x1bOP", {0, 72, 'q', 0, 59}},
        {"\x1b\x1b[B", {27, 0, 80}},
        // sequences of no key we know are dropped whole
        {"\x1b[200~z", {'z'}}, {"\x1b[99X" "y", {'y'}}, {"\x1b[1;5;7;9;11A" "w", {'w'}},
        // Esc and then keys that make no sequence
        {"\x1b[\r", {27, '[', 13}}, {"\x1b-", {27, '-'}},
    };
    for (auto& c : cases)
        EXPECT_EQ(keysfor(c.in, c.want.size()), c.want) << show(c.in);
}

TEST(HostKbd, LoneEscIsEscAfterAShortWait)
{
    EXPECT_EQ(keysfor("\x1b", 1), std::vector<int>{27});
    EXPECT_EQ(keysfor("a\x1b", 2), (std::vector<int>{'a', 27}));
    // the start of a sequence that never completes gives its bytes back
    EXPECT_EQ(keysfor("\x1b[", 2), (std::vector<int>{27, '['}));
    EXPECT_EQ(keysfor("\x1bO", 2), (std::vector<int>{27, 'O'}));
}

TEST(HostKbd, StatusSeesAKeyAndTheSecondCode)
{
    pty t;
    std::vector<int> got;
    inchildpiped(
        [&](int res) {
            ::close(t.m);
            uint8_t first = host::kbhit();
            if (write(res, &first, 1) != 1)
                return 1;
            // the parent types now; status sees the key without taking it
            std::vector<uint8_t> r;
            r.push_back(kit::waituntil([] { return host::kbhit() == 0xFF; }) ? 0xFF : 0);
            r.push_back(host::kbhit());
            r.push_back(host::getkey());
            r.push_back(host::kbhit());
            r.push_back(host::getkey());
            r.push_back(host::kbhit());
            return write(res, r.data(), r.size()) == ssize_t(r.size()) ? 0 : 1;
        },
        [&](pid_t, int res) {
            got = codes(res, 1);
            t.put("\x1b[D");
            auto rest = codes(res, 6);
            got.insert(got.end(), rest.begin(), rest.end());
        },
        {.in = t.s});
    EXPECT_EQ(got, (std::vector<int>{0, 0xFF, 0xFF, 0, 0xFF, 75, 0}));
}

TEST(HostKbd, RawOnlyWhileAwaitedAndRestoredAfter)
{
    pty t;
    termios before = t.mode();
    ASSERT_TRUE(before.c_lflag & ICANON);
    std::vector<int> got;
    bool rawseen = false;
    std::string echoed;
    auto kid = inchildpiped(
        [&](int res) {
            ::close(t.m);
            uint8_t c = host::getkey();
            return write(res, &c, 1) == 1 ? 0 : 1;
        },
        [&](pid_t, int res) {
            rawseen = kit::waituntil([&] {
                termios m = t.mode();
                return !(m.c_lflag & ICANON) && !(m.c_lflag & ECHO);
            });
            t.put("k");
            got = codes(res, 1);
            // an echo would have been made as the key arrived
            char buf[64];
            pollfd p = {t.m, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                ssize_t n = read(t.m, buf, sizeof buf);
                if (n <= 0)
                    break;
                echoed.append(buf, size_t(n));
            }
        },
        {.in = t.s});
    EXPECT_EQ(kid.status, 0);
    EXPECT_TRUE(rawseen);
    EXPECT_EQ(got, std::vector<int>{'k'});
    EXPECT_EQ(echoed, "");
    EXPECT_TRUE(same(t.mode(), before));
}

TEST(HostKbd, SignalWhileAwaitedRestoresTheMode)
{
    pty t;
    termios before = t.mode();
    bool rawseen = false;
    kit::childres r = inchild([] { return host::getkey(); }, {.in = t.s, .parent = [&](pid_t pid) {
        rawseen = kit::waituntil([&] { return !(t.mode().c_lflag & ICANON); });
        kill(pid, SIGTERM);
    }});
    EXPECT_TRUE(rawseen);
    EXPECT_EQ(r.sig, SIGTERM);
    EXPECT_TRUE(same(t.mode(), before));
}

// What console input and status answer once the input is over: Esc and "no
// key waiting", however often asked.
std::vector<int> atend(int in, size_t keys)
{
    std::vector<int> got;
    inchildpiped(
        [&](int res) {
            if (in == -2)
                ::close(0);
            std::vector<uint8_t> r;
            for (size_t i = 0; i < keys; i++)
                r.push_back(host::getkey());
            for (int i = 0; i < 2; i++) {
                r.push_back(host::kbhit());
                r.push_back(host::getkey());
            }
            return write(res, r.data(), r.size()) == ssize_t(r.size()) ? 0 : 1;
        },
        [&](pid_t, int res) { got = codes(res, keys + 4); }, {.in = in});
    return got;
}

TEST(HostKbd, EndOfInputAnswersEscAndNoKey)
{
    std::vector<int> tail = {0, 27, 0, 27};
    int null = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(atend(null, 0), tail);
    ::close(null);
    // no standard input at all
    EXPECT_EQ(atend(-2, 0), tail);
    // keys from a pipe, then its end
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "ab\x1b[A", 5), 5);
    ::close(p[1]);
    std::vector<int> want = {'a', 'b', 0, 72};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(atend(p[0], 4), want);
    ::close(p[0]);
    // a file ending in a lone Esc
    kit::scratch d;
    kit::spit(d / "keys", "x\x1b");
    int f = ::open((d / "keys").c_str(), O_RDONLY);
    want = {'x', 27};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(atend(f, 2), want);
    ::close(f);
}

TEST(HostKbd, HungUpTerminalAnswersEsc)
{
    pty* t = new pty;
    std::vector<int> got;
    inchildpiped(
        [&](int res) {
            ::close(t->m);
            uint8_t r[2];
            r[0] = host::getkey();
            r[1] = host::kbhit();
            return write(res, r, 2) == 2 ? 0 : 1;
        },
        [&](pid_t, int res) {
            kit::waituntil([&] { return !(t->mode().c_lflag & ICANON); });
            delete t;  // both ends closed in the parent: the child's line hangs up
            got = codes(res, 2);
        },
        {.in = t->s});
    EXPECT_EQ(got, (std::vector<int>{27, 0}));
}

// At a real terminal: the mode while the not-ready prompt waits, and the
// mode after Esc there has ended the run.
TEST(HostKbd, TerminalModeAfterAFatalEnd)
{
    if (!kit::exists(kit::bin()))
        GTEST_SKIP() << "program not built";
    if (!kit::term::present())
        GTEST_SKIP() << "no tmux";
    kit::scratch d;
    kit::spit(d / "PRN.mac", kit::macfile(20));
    kit::term t;
    ASSERT_TRUE(t.start("stty -g > before\nTOLVENKA_PRINTER=nodir/out.prn " + kit::shq(kit::bin()) +
                            " M PRN\necho $? > rc\nstty -g > after\n", d.path));
    ASSERT_TRUE(t.showing("Printer not ready.  Press any key ...")) << t.screen();
    std::string tty = t.show("#{pane_tty}");
    auto flags = [&] {
        std::stringstream s(kit::popenread("stty -F " + kit::shq(tty) + " -a 2>/dev/null"));
        std::vector<std::string> w;
        std::string x;
        while (s >> x)
            w.push_back(x);
        return w;
    };
    auto has = [](const std::vector<std::string>& w, const char* f) {
        return std::find(w.begin(), w.end(), f) != w.end();
    };
    // the prompt waits with the terminal in key-at-a-time mode
    EXPECT_TRUE(kit::waituntil([&] {
        auto w = flags();
        return has(w, "-icanon") && has(w, "-echo");
    })) << kit::popenread("stty -F " + kit::shq(tty) + " -a");
    t.keys("Escape");
    // the script ended: "after" is there, still empty, once its shell opens it
    ASSERT_TRUE(t.waitend()) << t.screen();
    EXPECT_EQ(kit::slurp(d / "rc"), "255\n");
    EXPECT_NE(t.screen().find("ABORT:- Printer not ready.  Aborted as requested by Esc."), std::string::npos)
        << t.screen();
    EXPECT_FALSE(kit::slurp(d / "before").empty());
    EXPECT_EQ(kit::slurp(d / "after"), kit::slurp(d / "before"));
}

// Ctrl-Z while the prompt waits gives the shell the terminal's mode back;
// after fg the wait goes on in key-at-a-time mode.
TEST(HostKbd, StopAndContinueWhileAwaited)
{
    if (!kit::exists(kit::bin()))
        GTEST_SKIP() << "program not built";
    if (!kit::term::present() || std::system("bash -c true") != 0)
        GTEST_SKIP() << "no tmux or bash";
    kit::scratch d;
    kit::spit(d / "PRN.mac", kit::macfile(20));
    kit::term t;
    // an interactive shell with job control, reading lines in canonical mode
    ASSERT_TRUE(t.start("exec env PS1='$ ' bash --norc --noprofile --noediting -i\n", d.path));
    std::string tty = t.show("#{pane_tty}");
    auto raw = [&] {
        std::string a = kit::popenread("stty -F " + kit::shq(tty) + " -a 2>/dev/null");
        return a.find("-icanon") != std::string::npos && a.find("-echo ") != std::string::npos;
    };
    // the shell's prompt, and the shell back in its read of the terminal,
    // its own mode set (which may flush what was typed before)
    std::string reading = "/proc/" + t.show("#{pane_pid}") + "/syscall";
    auto prompt = [&] {
        return kit::waituntil([&] {
            auto r = t.rows();
            while (!r.empty() && r.back().empty())
                r.pop_back();
            return !r.empty() && r.back().rfind("$", 0) == 0;  // capture-pane drops the blank
        }) && kit::waituntil([&] { return kit::slurp(reading).rfind(std::to_string(SYS_read) + " 0x0 ", 0) == 0; });
    };
    ASSERT_TRUE(prompt()) << t.screen();
    ASSERT_FALSE(raw());
    // a subshell, so that the stop holds the whole job back
    t.keys(kit::shq("(TOLVENKA_PRINTER=nodir/out.prn " + kit::shq(kit::bin()) +
                    " M PRN; echo $? > rc; stty -g > after)") + " Enter");
    ASSERT_TRUE(t.showing("Printer not ready.  Press any key ...")) << t.screen();
    ASSERT_TRUE(kit::waituntil(raw));
    t.keys("C-z");
    EXPECT_TRUE(t.showing("Stopped")) << t.screen();
    EXPECT_TRUE(kit::waituntil([&] { return !raw(); })) << "mode not given back while stopped";
    EXPECT_TRUE(prompt()) << t.screen();
    t.keys("fg Enter");
    EXPECT_TRUE(kit::waituntil(raw)) << "key-at-a-time mode not taken again";
    t.keys("Escape");
    ASSERT_TRUE(kit::waituntil([&] { return !kit::slurp(d / "after").empty(); })) << t.screen();
    EXPECT_EQ(kit::slurp(d / "rc"), "255\n");
    EXPECT_FALSE(raw());
}

}  // namespace

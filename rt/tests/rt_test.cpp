#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "childrun.h"
#include "rt.h"
#include "testkit.h"

using namespace tolvenka;

TEST(Heap, BlocksAreZeroFilledAndTracked)
{
    unsigned before = heapcount();
    auto* p = static_cast<unsigned char*>(xalloc(300));
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(p[i], 0);
    EXPECT_TRUE(heapowns(p));
    void* z = xalloc(0);  // a valid block of its own
    EXPECT_NE(z, p);
    EXPECT_EQ(heapcount(), before + 2);
    xfree(p);
    xfree(z);
    EXPECT_FALSE(heapowns(p));
    EXPECT_EQ(heapcount(), before);
}

// Blocks written to the last byte and given back, many times the largest
// block over: each new one, wherever it comes from, is zero-filled, and no
// two blocks held at once overlap.
TEST(Heap, EveryBlockIsZeroFilledAfterOthersWereWrittenAndGivenBack)
{
    for (uint16_t size : {uint16_t(65535), uint16_t(10000), uint16_t(1), uint16_t(0), uint16_t(4097)}) {
        for (int round = 0; round < 12; round++) {
            auto* a = static_cast<unsigned char*>(xalloc(size));
            auto* b = static_cast<unsigned char*>(xalloc(size));
            for (size_t i = 0; i < size; i++)
                ASSERT_EQ(a[i] | b[i], 0) << size << " bytes, round " << round << ", byte " << i;
            ASSERT_TRUE(a + size <= b || b + size <= a || size == 0) << size;
            std::memset(a, 0xA5, size);
            std::memset(b, 0x5A, size);
            xfree(a);
            xfree(b);
        }
    }
}

// The first blocks of a run, small and of 0 bytes among them: each aligned
// for any type, writable to its end, and apart from every other.
TEST(Heap, SmallBlocksAreAlignedAndApart)
{
    const uint16_t sizes[] = {0, 1, 300, 0, 17, 15, 16, 4097, 2, 0, 31};
    unsigned char* got[std::size(sizes)];
    for (size_t i = 0; i < std::size(sizes); i++) {
        got[i] = static_cast<unsigned char*>(xalloc(sizes[i]));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(got[i]) % alignof(std::max_align_t), 0u) << "block " << i;
        std::memset(got[i], int(i + 1), sizes[i]);
    }
    for (size_t i = 0; i < std::size(sizes); i++) {
        for (size_t j = 0; j < i; j++)
            ASSERT_NE(got[i], got[j]) << "blocks " << j << " and " << i;
        for (size_t k = 0; k < sizes[i]; k++)
            ASSERT_EQ(got[i][k], i + 1) << "block " << i << " overwritten at " << k;
    }
    for (auto* p : got)
        xfree(p);
}

// A block given back is memory given back: a run that takes and gives back
// 64 KiB blocks many times over stays within a small address space.
TEST(HeapDeath, GivenBackBlocksDoNotAddUp)
{
#ifdef TOLVENKA_ASAN
    GTEST_SKIP() << "the sanitizer holds given back blocks and maps terabytes";
#else
    auto churn = [] {
        rlimit as = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &as);
        for (int i = 0; i < 20000; i++)  // 1.3 GB in all
            xfree(xalloc(65535));
        std::exit(0);
    };
    EXPECT_EXIT(churn(), testing::ExitedWithCode(0), "");
#endif
}

TEST(HeapDeath, AllocFailureStopsWithAlloc)
{
    EXPECT_EXIT(
        {
            heapfail(1);
            xalloc(10);  // this one succeeds
            xalloc(10);
        },
        testing::ExitedWithCode(7), "");
    // heapget answers null where xalloc would stop
    heapfail(0);
    EXPECT_EQ(heapget(10), nullptr);
    heapfail(-1);
}

TEST(HeapDeath, FreeingForeignOrTwiceStopsWithFree)
{
    static char notours[4];
    kit::expectdeaths({
        {[] { xfree(notours); }, "", 136},
        {[] { xfree(nullptr); }, "", 136},
        {[] { void* p = xalloc(8); xfree(p); xfree(p); }, "", 136},
    });
}

TEST(FatalDeath, MessageFormatAndStatus)
{
    EXPECT_EXIT(fatalmsg("blckread: fcb = %u", 0u), testing::ExitedWithCode(255),
                "^\nABORT:- blckread: fcb = 0\n$");
}

// putshown at a terminal and into a pipe: the same bytes, shown or kept.
namespace {

std::string drain(int fd)
{
    std::string got;
    char b[256];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            break;
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0)
            break;
        got.append(b, size_t(n));
    }
    return got;
}

std::string through(int wfd, int rfd, const std::string& s)
{
    FILE* f = fdopen(dup(wfd), "w");
    if (!f)
        return "<no stream>";
    putshown(f, s.data(), s.size());
    std::fclose(f);
    return drain(rfd);
}

// A pseudo-terminal, m its master and s its raw slave: the bytes as
// written, no output processing.
void rawpty(int& m, int& s)
{
    m = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(m, 0);
    ASSERT_EQ(grantpt(m), 0);
    ASSERT_EQ(unlockpt(m), 0);
    s = open(ptsname(m), O_RDWR | O_NOCTTY);
    ASSERT_GE(s, 0);
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
}

// LC_ALL as the test found it, again at the end of the scope
struct locale {
    const char* was = std::getenv("LC_ALL");
    std::string keep = was ? was : "";
    ~locale() { was ? setenv("LC_ALL", keep.c_str(), 1) : unsetenv("LC_ALL"); }
};

// the locale each row is shown in (LC_ALL)
const struct {
    const char* locale;
    std::string in, shown;
} showcases[] = {
    {"C", "plain", "plain"},
    {"C", "\x1b]0;title\x07", "^[]0;title^G"},
    {"C", "\x1b[2J", "^[[2J"},
    {"C", std::string("a\0b", 3), "a^@b"},
    {"C", "\t\r\x7f\x1f", "^I^M^?^_"},
    // the 8-bit controls by the locale, every other byte from 128 as it is
    {"C", "\x9b\xc3\xa9~ \x80\x9f\xa0", "\\x9B\xc3\xa9~ \\x80\\x9F\xa0"},
    {"C.UTF-8", "\x9b\xc3\xa9~ ", "\x9b\xc3\xa9~ "},
    {"C.UTF-8", "\xc2\x9d" "0;t\xc2\x80\xc2\x9f\xc2\xa0\xc2", "\\u009D0;t\\u0080\\u009F\xc2\xa0\xc2"},
    {"en_GB.utf8", "\xc2\x9b" "2J", "\\u009B2J"},
};

}  // namespace

TEST(Putshown, ShowsControlBytesAtATerminal)
{
    int m = -1, s = -1;
    ASSERT_NO_FATAL_FAILURE(rawpty(m, s));
    locale keep;
    for (const auto& c : showcases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(through(s, m, c.in), c.shown) << c.locale << ": " << c.shown;
    }
    close(s);
    close(m);
}

TEST(Putshown, KeepsEveryByteInAPipe)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    locale keep;
    for (const auto& c : showcases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(through(p[1], p[0], c.in), c.in) << c.shown;
    }
    close(p[0]);
    close(p[1]);
}

TEST(PutshownDeath, FatalReportShowsItsNameAtATerminal)
{
    int m = -1, s = -1;
    ASSERT_NO_FATAL_FAILURE(rawpty(m, s));
    kit::childres r = kit::inchild(
        [] {
            fatalmsg("Error opening %s ", "\x1b[2Jx.mac");
            return 0;
        },
        {.before = [s] { dup2(s, 2); }});
    EXPECT_EQ(r.status, exitfatal);
    EXPECT_EQ(drain(m), "\nABORT:- Error opening ^[[2Jx.mac \n");
    close(s);
    close(m);
}

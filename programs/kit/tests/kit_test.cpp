// The program kit: the option table, the bounded whole read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "kit.h"
#include "testkit.h"

namespace {

const char* const forms[] = {"text", "macro"};
const progkit::option out = {"-o", "write FILE\ninstead of standard output", progkit::nextarg, "FILE"};
const progkit::option form = {"--form", "read as FORM", progkit::eqarg, "FORM", forms};
const progkit::option colour = {"--color", "colour", progkit::maybearg, "WHEN", forms, "text"};
const progkit::option table[] = {progkit::qkey, out, form, colour};
const progkit::program prog = {.name = "t", .operands = "[FILE]", .about = "About.\n", .opts = table,
                           .tail = "Tail.\n", .most = 1};

struct parsed {
    int status;
    std::string got;  // "name=value " for each option given, then the files
    std::string err;
};

parsed parse(std::vector<const char*> argv)
{
    argv.insert(argv.begin(), "t");
    std::vector<char*> a;
    for (const char* s : argv)
        a.push_back(const_cast<char*>(s));
    parsed p{};
    progkit::args r;
    p.err = kit::captured(2, [&] { p.status = progkit::parse(prog, int(a.size()), a.data(), r); });
    for (const progkit::given& g : r.opts)
        p.got += std::string(g.opt->name) + "=" + (g.value ? g.value : "") + " ";
    for (const char* f : r.files)
        p.got += f;
    return p;
}

}  // namespace

TEST(KitOptions, ParseByTheTable)
{
    const struct {
        std::vector<const char*> argv;
        parsed want;
    } cases[] = {
        {{"-qkey", "f"}, {-1, "-qkey= f", ""}},
        {{"-o", "x", "-oy", "f"}, {-1, "-o=x -o=y f", ""}},
        {{"-o", "--", "-"}, {-1, "-o=-- -", ""}},
        {{"--", "-qkey"}, {-1, "-qkey", ""}},
        {{"--form=macro", "--color", "--color=text"}, {-1, "--form=macro --color=text --color=text ", ""}},
        {{"--form", "text", "f"}, {-1, "--form=text f", ""}},
        {{"--form", "asc"}, {2, "", "t: --form takes text or macro, not 'asc'\nTry 't --help'.\n"}},
        {{"--form"}, {2, "", "t: option requires an argument '--form'\nTry 't --help'.\n"}},
        {{"--formx=text"}, {2, "", "t: unknown option '--formx=text'\nTry 't --help'.\n"}},
        {{"-qkeys"}, {2, "", "t: unknown option '-qkeys'\nTry 't --help'.\n"}},
        {{"--form=asc"}, {2, "", "t: --form takes text or macro, not 'asc'\nTry 't --help'.\n"}},
        {{"--color="}, {2, "", "t: --color takes text or macro, not ''\nTry 't --help'.\n"}},
        {{"-o"}, {2, "", "t: option requires an argument '-o'\nTry 't --help'.\n"}},
        {{"a", "b", "--help"}, {2, "a", "t: extra operand 'b'\nTry 't --help'.\n"}},
        {{"-x", "--help"}, {2, "", "t: unknown option '-x'\nTry 't --help'.\n"}},
    };
    for (const auto& c : cases) {
        parsed p = parse(c.argv);
        EXPECT_EQ(p.status, c.want.status) << c.argv[0];
        EXPECT_EQ(p.err, c.want.err) << c.argv[0];
        if (p.status < 0) {
            EXPECT_EQ(p.got, c.want.got) << c.argv[0];
        }
    }
}

// Each option given is also put where its row says: a flag set, a value
// (the last one given, a bare maybearg's own); what is not given stays.
TEST(KitOptions, ParseIntoTheTargets)
{
    struct targets {
        bool q = false;
        const char* o = nullptr;
        const char* c = nullptr;
    };
    static targets t;
    static const progkit::option rows[] = {progkit::into(progkit::qkey, &t.q), progkit::into(out, nullptr, &t.o),
                                           progkit::into(colour, nullptr, &t.c)};
    const progkit::program p = {.name = "t", .operands = "", .about = "", .opts = rows, .tail = ""};
    const struct {
        std::vector<const char*> argv;
        bool q;
        std::string o, c;
    } cases[] = {
        {{"-qkey", "-o", "x", "-oy", "f"}, true, "y", "-"},
        {{"--color", "f"}, false, "-", "text"},
        {{"--color=macro", "--", "-qkey"}, false, "-", "macro"},
        {{"f"}, false, "-", "-"},
    };
    for (const auto& c : cases) {
        t = {};
        std::vector<char*> a{const_cast<char*>("t")};
        for (const char* s : c.argv)
            a.push_back(const_cast<char*>(s));
        progkit::args r;
        EXPECT_EQ(progkit::parse(p, int(a.size()), a.data(), r), -1);
        EXPECT_EQ(t.q, c.q) << c.argv[0];
        EXPECT_EQ(t.o ? t.o : "-", c.o) << c.argv[0];
        EXPECT_EQ(t.c ? t.c : "-", c.c) << c.argv[0];
    }
}

TEST(KitOptions, HelpAndVersionFromTheTable)
{
    int status = -1;
    std::string help = kit::captured(1, [&] { status = parse({"--help", "-x"}).status; });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(help, "Usage: t [-qkey] [-o FILE] [--form=FORM] [--color=WHEN] [FILE]\n"
                    "About.\n"
                    "\n"
                    "  -qkey         host commands open with f7 instead of Alt-f7 (as tolvenka -qkey)\n"
                    "  -o FILE       write FILE\n"
                    "                instead of standard output\n"
                    "  --form=FORM   read as FORM\n"
                    "  --color=WHEN  colour\n"
                    "  --help        show this help and exit\n"
                    "  --version     show the version and exit\n"
                    "\n"
                    "Tail.\n");
    std::string version = kit::captured(1, [&] { status = parse({"-qkey", "--version"}).status; });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(version, "t " TOLVENKA_VERSION "\n");
}

// Each case the reader meets, with a limit of 16 bytes.
TEST(KitRead, TellsWhatItMet)
{
    kit::scratch d;
    kit::spit(d / "empty", "");
    kit::spit(d / "fits", std::string(16, 'a'));
    kit::spit(d / "over", std::string(17, 'a'));
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0700), 0);
    const struct {
        std::string path;
        progkit::filekind kind;
        size_t kept;
        uint64_t size;
        bool over, more;
        int err;
    } cases[] = {
        {d / "empty", progkit::regular, 0, 0, false, false, 0},
        {d / "fits", progkit::regular, 16, 16, false, false, 0},
        {d / "over", progkit::regular, 0, 17, true, false, 0},  // its size tells: not read
        {d / "dir", progkit::directory, 0, 0, false, false, EISDIR},
        {"/dev/null", progkit::device, 0, 0, false, false, 0},
        {"/dev/zero", progkit::device, 0, 17, true, true, 0},  // read one past the limit
        {d / "missing", progkit::regular, 0, 0, false, false, ENOENT},
    };
    for (const auto& c : cases) {
        progkit::input in;
        in.data.assign(3, 'x');  // what was there before goes
        progkit::readpath(c.path.c_str(), 16, in);
        EXPECT_EQ(in.err, c.err) << c.path;
        if (!c.err) {
            EXPECT_EQ(in.kind, c.kind) << c.path;
        }
        EXPECT_EQ(in.data.size(), c.kept) << c.path;
        EXPECT_EQ(in.size, c.size) << c.path;
        EXPECT_EQ(in.over, c.over) << c.path;
        EXPECT_EQ(in.more, c.more) << c.path;
    }
}

// A FIFO is read to its end, and a stream past the limit is cut there
// (1000 bytes fit in the pipe: the writer never waits for the reader).
TEST(KitRead, FifoToItsEndOrTheLimit)
{
    kit::scratch d;
    const std::string p = d / "fifo";
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    for (size_t n : {size_t(0), size_t(10), size_t(1000)}) {
        std::thread w([&] {
            int fd = open(p.c_str(), O_WRONLY);
            const std::string data(n, 'b');
            progkit::writefull(fd, data.data(), data.size());
            close(fd);
        });
        progkit::input in;
        progkit::readpath(p.c_str(), 16, in);
        w.join();
        EXPECT_EQ(in.kind, progkit::fifo);
        EXPECT_EQ(in.err, 0);
        EXPECT_EQ(in.data.size(), n > 16 ? 0 : n) << n;
        EXPECT_EQ(in.over, n > 16) << n;
        EXPECT_EQ(in.more, n > 16) << n;
    }
}

// A file longer than its size says (as /proc's are) is read whole, and
// cut at the limit like a stream.
TEST(KitRead, FileLongerThanItsSize)
{
    const std::string want = kit::slurp("/proc/self/cmdline");
    ASSERT_GT(want.size(), 4u);
    progkit::input in;
    progkit::readpath("/proc/self/cmdline", 4096, in);
    EXPECT_EQ(in.kind, progkit::regular);
    EXPECT_EQ(std::string(in.data.begin(), in.data.end()), want);
    progkit::readpath("/proc/self/cmdline", 4, in);
    EXPECT_TRUE(in.over && in.more);
    EXPECT_TRUE(in.data.empty());
}

// A stream that arrives in pieces is read no further than the limit asks,
// each piece into what is left of the buffer.
TEST(KitRead, StreamInPiecesStopsOnePastTheLimit)
{
    kit::scratch d;
    const std::string p = d / "fifo";
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    std::thread w([&] {
        int fd = open(p.c_str(), O_WRONLY);
        const std::string data(10, 'b');
        progkit::writefull(fd, data.data(), data.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        progkit::writefull(fd, data.data(), data.size());
        close(fd);
    });
    progkit::input in;
    progkit::readpath(p.c_str(), 16, in);
    w.join();
    EXPECT_EQ(in.err, 0);
    EXPECT_EQ(in.size, 17u);
    EXPECT_TRUE(in.over && in.more);
}

// With standard input closed a file opens as descriptor 0: still a file.
TEST(KitRead, PathOpenedAsDescriptorZero)
{
    kit::scratch d;
    kit::spit(d / "f", "abc");
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    progkit::input in;
    progkit::readpath((d / "f").c_str(), 16, in);
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(in.err, 0);
    EXPECT_EQ(std::string(in.data.begin(), in.data.end()), "abc");
}

// A plain read takes a regular file only: a FIFO with no writer, a folder,
// a device or a link is not read (nor waited on), and says what it is.
TEST(KitRead, PlainTakesOnlyARegularFile)
{
    kit::scratch d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    kit::spit(d / "f", "abc");
    ASSERT_EQ(symlink("f", (d / "link").c_str()), 0);
    struct row {
        std::string path;
        progkit::filekind kind;
        int err;
        size_t size;
        const char* said;
    };
    const std::vector<row> rows = {
        {d / "f", progkit::regular, 0, 3, "a regular file"},
        {d / "fifo", progkit::fifo, 0, 0, "a FIFO"},
        {d.path, progkit::directory, 0, 0, "a directory"},
        {"/dev/null", progkit::device, 0, 0, "a device"},
        {d / "link", progkit::regular, ELOOP, 0, nullptr},
    };
    for (const row& c : rows) {
        progkit::input in;
        progkit::readpath(c.path.c_str(), 16, in, true);
        EXPECT_EQ(in.kind, c.kind) << c.path;
        EXPECT_EQ(in.err, c.err) << c.path;
        EXPECT_EQ(in.data.size(), c.size) << c.path;
        if (c.said) {
            EXPECT_STREQ(progkit::kindname(in.kind), c.said);
        }
    }
}

// With a far limit a stream is read whole however long, its room grown as
// it comes (never the limit's worth at once).
TEST(KitRead, StreamOfAnyLengthUnderAFarLimit)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string data(300000, 'c');
    std::thread w([&] {
        progkit::writefull(p[1], data.data(), data.size());
        close(p[1]);
    });
    progkit::input in;
    progkit::readfd(p[0], SIZE_MAX, in);
    w.join();
    close(p[0]);
    EXPECT_EQ(in.err, 0);
    EXPECT_FALSE(in.over);
    EXPECT_EQ(std::string(in.data.begin(), in.data.end()), data);
}

// One input read again: what the read before met does not stay.
TEST(KitRead, AnInputReadAgainStartsAfresh)
{
    kit::scratch d;
    kit::spit(d / "f", "abc");
    kit::spit(d / "long", std::string(20, 'l'));
    progkit::input in;
    progkit::readpath((d / "long").c_str(), 16, in);
    ASSERT_TRUE(in.over);
    const int fd = open((d / "f").c_str(), O_RDONLY | O_CLOEXEC);
    progkit::readfd(fd, 16, in);
    close(fd);
    EXPECT_FALSE(in.over);
    EXPECT_EQ(in.size, 3u);
    EXPECT_EQ(std::string(in.data.begin(), in.data.end()), "abc");
}

// A path read leaves no descriptor open, even the one of standard input
// when that was closed (the open then takes descriptor 0).
TEST(KitRead, PathReadLeavesNoDescriptor)
{
    kit::scratch d;
    kit::spit(d / "f", "abc");
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    progkit::input in;
    progkit::readpath((d / "f").c_str(), 16, in);
    const bool open0 = fcntl(0, F_GETFD) != -1;
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(std::string(in.data.begin(), in.data.end()), "abc");
    EXPECT_FALSE(open0);
}

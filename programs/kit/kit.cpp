/*
 * Reads a command line by a program's option table, reports under that program's name, and reads
 * inputs whole within a limit. Static initialisers set up me, the report hook and the
 * out-of-memory handler; parse then points me at the real table, and later reports take their name
 * from it. A status of -1 from parse means go on, anything else is the exit status. readpath hands
 * an open descriptor to readfd, and both leave what they met in an input instead of reporting it.
 */
#include "kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "host.h"
#include "host_io.h"

namespace progkit {

// Until parse: the name the program was run by, its names shown as a
// terminal wants.
const program* me = [] {
    // Static, since me keeps its address after the lambda returns.
    static program unnamed{};
    unnamed.name = program_invocation_short_name;
    return &unnamed;
}();

// The libraries' reasons are printed as the program's own.
const bool hooked = (tolvenka::reporthook = [](std::string_view name, std::string_view why) { say(name, why); }, true);

namespace {

volatile int nomemstatus = 2;

// no allocation here: the message from fixed parts, and out through _exit
[[noreturn]] void outofmemory()
{
    const char* n = me->name;
    static const char what[] = ": out of memory\n";
    writefull(2, n, std::strlen(n));
    writefull(2, what, sizeof what - 1);
    // _exit runs no atexit handlers or destructors, so the quit functions have to run here first.
    tolvenka::host::quit();
    ::_exit(nomemstatus);
}

// Defined after me: initialisation goes from top to bottom within a file, and the handler reads
// me->name.
const bool handled = (std::set_new_handler(outofmemory), true);

}  // namespace

void nomemory(int status)
{
    (void)handled;
    nomemstatus = status;
}

const option qkey = {"-qkey", "host commands open with f7 instead of Alt-f7 (as tolvenka -qkey)"};

namespace {

const option helpopt = {"--help", "show this help and exit"};
const option versionopt = {"--version", "show the version and exit"};

void put(std::string_view s, FILE* to)
{
    const std::string t = tolvenka::showtext(s, me->names, to);
    std::fwrite(t.data(), 1, t.size(), to);
}

std::string label(const option& o)
{
    std::string s = o.name;
    if (o.form == nextarg)
        s += std::string(" ") + o.arg;
    else if (o.form != noarg)
        s += std::string("=") + o.arg;
    return s;
}

// "a, b or c"
std::string oneof(std::span<const char* const> v)
{
    std::string s;
    for (size_t i = 0; i < v.size(); i++)
        s += (i == 0 ? "" : i + 1 == v.size() ? " or " : ", ") + std::string(v[i]);
    return s;
}

void help(const program& p)
{
    std::string u = std::string("Usage: ") + p.name;
    for (const option& o : p.opts)
        u += " [" + label(o) + "]";
    std::printf("%s %s\n%s\n", u.c_str(), p.operands, p.about);
    std::vector<const option*> all;
    for (const option& o : p.opts)
        all.push_back(&o);
    // These two are in no program's table, so they are added to the list here and parse matches
    // them by name.
    all.insert(all.end(), {&helpopt, &versionopt});
    size_t w = 0;
    for (const option* o : all)
        w = std::max(w, label(*o).size());
    for (const option* o : all) {
        std::string s = "  " + label(*o);
        // Two spaces before the label and at least two after: with --color=WHEN the widest at 12,
        // the help starts at column 16.
        s.resize(w + 4, ' ');
        // After the first line s is only the indent, so further lines align under the help. An
        // empty help prints no line, not even the label.
        for (const char* h = o->help; *h; s.assign(w + 4, ' ')) {
            const char* end = std::strchr(h, '\n');
            size_t n = end ? size_t(end - h) : std::strlen(h);
            std::printf("%s%.*s\n", s.c_str(), int(n), h);
            h += end ? n + 1 : n;
        }
    }
    std::printf("\n%s", p.tail);
}

// The option at argv[i] (i moved past a separate argument) into out; -1,
// or the status of a usage error.
int take(const program& p, int argc, char** argv, int& i, args& out)
{
    const char* a = argv[i];
    for (const option& o : p.opts) {
        const size_t n = std::strlen(o.name);
        // Only the start is compared, and the first row that fits wins. A nextarg row takes
        // whatever begins with its name, so a longer name with the same start must stand before it
        // in the table.
        if (std::strncmp(a, o.name, n) != 0)
            continue;
        const char* rest = a + n;
        const char* v = nullptr;
        // -qkeys begins with -qkey but has an s left over, so the search goes on and ends as an
        // unknown option.
        if (o.form == noarg && *rest)
            continue;
        if (o.form == nextarg) {
            // i moves only when nothing is glued on: -oy leaves it alone, while -o y steps to y.
            // The next argument is taken whatever it looks like, even --.
            if (!*rest && ++i == argc)
                return usage("option requires an argument", o.name);
            v = *rest ? rest : argv[i];
        } else if (o.form == eqarg && !*rest) {
            if (++i == argc)  // --was FILE, as getopt_long takes it
                return usage("option requires an argument", o.name);
            v = argv[i];
        } else if (o.form == eqarg || (o.form == maybearg && *rest)) {
            // --formx=text gets here through --form with x=text left over, and is not this option.
            if (*rest != '=')
                continue;
            // --color= gives an empty string, not null, so it is still checked against the
            // choices.
            v = rest + 1;
        } else if (o.form == maybearg) {
            v = o.bare;
        }
        if (v && !o.choices.empty() && std::none_of(o.choices.begin(), o.choices.end(), [&](const char* c) {
                return std::strcmp(c, v) == 0;
            }))
            return usage((std::string(o.name) + " takes " + oneof(o.choices) + ", not").c_str(), v);
        // Holds the row's address and a pointer into argv or the table, so both must outlive out.
        // A repeated option is added again here, while its targets keep the last value.
        out.opts.push_back({&o, v});
        if (o.on)
            *o.on = true;
        if (o.value)
            *o.value = v;
        return -1;
    }
    return usage("unknown option", a);
}

}  // namespace

int parse(const program& p, int argc, char** argv, args& out)
{
    // Set before anything can report. Only the address is kept, so p must last as long as reports
    // may be made.
    me = &p;
    bool flags = true;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // A lone - has nothing after the dash and counts as an operand.
        if (flags && a[0] == '-' && a[1]) {
            if (std::strcmp(a, "--") == 0) {
                flags = false;
            } else if (std::strcmp(a, helpopt.name) == 0) {
                help(p);
                return written(0);
            } else if (std::strcmp(a, versionopt.name) == 0) {
                std::printf("%s %s\n", p.name, TOLVENKA_VERSION);
                return written(0);
            } else if (int r = take(p, argc, argv, i, out); r >= 0) {
                return r;
            }
        } else if (p.most && out.files.size() == p.most) {
            return usage("extra operand", a);
        } else {
            out.files.push_back(a);
        }
    }
    return -1;
}

int usage(const char* what, const char* arg)
{
    std::fprintf(stderr, "%s: %s", me->name, what);
    if (arg) {
        std::fputs(" '", stderr);
        put(arg, stderr);
        std::fputc('\'', stderr);
    }
    std::fprintf(stderr, "\nTry '%s --help'.\n", me->name);
    return 2;
}

void say(std::string_view name, std::string_view what, std::string_view tail)
{
    std::fflush(stdout);  // after what the program printed so far
    std::fprintf(stderr, "%s: ", me->name);
    put(name, stderr);
    // The precision is needed because a string_view need not end in a null.
    std::fprintf(stderr, ": %.*s", int(what.size()), what.data());
    put(tail, stderr);
    std::fputc('\n', stderr);
}

int written(int status)
{
    // The flush brings out what is still buffered; ferror also catches a write that failed
    // earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        say("standard output", std::strerror(errno));
        return 2;
    }
    return status;
}

namespace {

filekind kindof(mode_t m)
{
    return S_ISREG(m) ? regular : S_ISDIR(m) ? directory : S_ISCHR(m) || S_ISBLK(m) ? device : S_ISFIFO(m) ? fifo : other;
}

}  // namespace

void readfd(int fd, size_t most, input& in)
{
    in = {};
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        in.err = errno;
        return;
    }
    in.kind = kindof(st.st_mode);
    if (in.kind == directory) {
        in.err = EISDIR;
        return;
    }
    // The size is exact here and nothing was read, so more stays false.
    if (in.kind == regular && uint64_t(st.st_size) > most) {
        in.size = uint64_t(st.st_size);
        in.over = true;
        return;
    }
    // one byte past the limit tells a stream that goes on; a regular file
    // is read into what its size asks for first, more only if it grew, and
    // room grows by doubling up to the limit (which may be far)
    most = std::min(most, SIZE_MAX / 4);
    // The extra byte shows the end in one round: a 16-byte file gets room for 17, and n stays
    // below cap.
    size_t cap = (in.kind == regular ? size_t(st.st_size) : std::min<size_t>(most, 65535)) + 1, n = 0;
    int err = 0;
    for (;;) {
        in.data.resize(cap);
        // done counts within this round and at holds the bytes of earlier rounds, so each read
        // lands after both.
        n += tolvenka::host::whole(cap - n, [&, at = n](size_t done) {
            const ssize_t r = ::read(fd, in.data.data() + at + done, cap - at - done);
            err = r < 0 ? errno : 0;
            return r;
        });
        if (err || n < cap || cap == most + 1)
            break;
        // A 300000-byte pipe under a far limit gets 65536, 131072, 262144, then 524288 bytes. With
        // most held to a quarter of SIZE_MAX, neither the doubling nor most + 1 overflows.
        cap = std::min(std::max<size_t>(cap * 2, 65536), most + 1);
    }
    // An error drops the bytes already read, so size becomes 0 too.
    in.data.resize(err ? 0 : n);
    // Taken before an over-long input is cleared: with a limit of 16 it stays 17.
    in.size = in.data.size();
    in.err = err;
    if (n > most) {
        in.data.clear();
        in.over = in.more = true;
    }
}

void readpath(const char* path, size_t most, input& in, bool plain)
{
    // plain: a text read back, which must not block nor be reached through a link; otherwise not an
    // input, since what the program makes of it says what it is made from
    const int fd = plain ? ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)
                         : tolvenka::host::openread(path, false);
    struct stat st;
    in = {};
    if (fd < 0 || (plain && ::fstat(fd, &st) != 0)) {
        in.err = errno;
    } else if (plain && !S_ISREG(st.st_mode)) {
        in.kind = kindof(st.st_mode);
    } else {
        readfd(fd, most, in);
    }
    // 0 is a valid descriptor when standard input was closed, so only negative values are left
    // out.
    if (fd >= 0)
        ::close(fd);
}

const char* kindname(filekind k)
{
    return k == regular ? "a regular file" : k == directory ? "a directory" : k == device ? "a device" : k == fifo ? "a FIFO"
                                                                                                                : "a socket";
}

bool writefull(int fd, const void* p, size_t n) { return tolvenka::host::writeall(fd, p, n) == n; }

}  // namespace progkit

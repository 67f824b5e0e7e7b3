// tolvenka-cat: a macro file to its text form on standard output, or (-r)
// a text form to the macro file's bytes; --diff for git's textconv.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "host.h"
#include "macform.h"
#include "rt.h"

namespace {

const char prog[] = "tolvenka-cat";

const char help[] =
    "Usage: tolvenka-cat [-qkey] [-r] [--diff] [-o FILE] [FILE]\n"
    "Write a tolvenka macro file (.mac) as its text form (.asc), or with -r a text\n"
    "form as its macro file, exactly as 'tolvenka M' and 'tolvenka A' convert them.\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -r         text form to macro file\n"
    "  -o FILE    write FILE (a temporary renamed over it; its mode kept) instead\n"
    "             of standard output\n"
    "  --diff     for git's textconv: lines end in LF, and a file that does not\n"
    "             convert is shown as one line saying why (status 0)\n"
    "  -qkey      host commands open with f7 instead of Alt-f7 (as tolvenka -qkey)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Unknown key names are told on standard error; the conversion goes on.\n"
    "Exit status: 0 converted, 2 usage error or a file that does not convert.\n";

struct opts {
    bool back = false, diff = false;
    uint16_t trig = trigalt;
    const char* in = "-";
    const char* out = nullptr;
};

int usage(const char* what, const char* arg)
{
    std::fprintf(stderr, "%s: %s", prog, what);
    if (arg) {
        std::fputs(" '", stderr);
        tolvenka::putshown(stderr, arg, std::strlen(arg));
        std::fputc('\'', stderr);
    }
    std::fprintf(stderr, "\nTry '%s --help'.\n", prog);
    return 2;
}

int written(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        say(prog, "standard output", std::strerror(errno));
        return 2;
    }
    return status;
}

// -1: go on; else the status to end with
int parse(int argc, char** argv, opts& o)
{
    bool named = false, flags = true;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (flags && a[0] == '-' && a[1]) {
            if (std::strcmp(a, "--") == 0) {
                flags = false;
            } else if (std::strcmp(a, "--help") == 0) {
                std::fputs(help, stdout);
                return written(0);
            } else if (std::strcmp(a, "--version") == 0) {
                std::puts("tolvenka-cat " TOLVENKA_VERSION);
                return written(0);
            } else if (std::strcmp(a, "-qkey") == 0) {
                o.trig = trigplain;
            } else if (std::strcmp(a, "-r") == 0) {
                o.back = true;
            } else if (std::strcmp(a, "--diff") == 0) {
                o.diff = true;
            } else if (std::strcmp(a, "-o") == 0) {
                if (++i == argc)
                    return usage("option requires an argument", "-o");
                o.out = argv[i];
            } else if (std::strncmp(a, "-o", 2) == 0) {
                o.out = a + 2;
            } else {
                return usage("unknown option", a);
            }
            continue;
        }
        if (named)
            return usage("extra operand", a);
        o.in = a;
        named = true;
    }
    if (o.diff && (o.back || o.out))
        return usage("--diff shows a macro file on standard output; not with", o.back ? "-r" : "-o");
    if (o.out && !*o.out)
        return usage("an empty name for", "-o");
    return -1;
}

// What goes to standard output: exactly the bytes, except at a terminal,
// where a header's control bytes would drive it: those are shown as the
// host's messages show a name (line ends and tabs kept).
void show(const uint8_t* p, size_t n)
{
    if (!::isatty(1)) {
        std::fwrite(p, 1, n, stdout);
        return;
    }
    const char* t = reinterpret_cast<const char*>(p);
    for (size_t i = 0, from = 0; i <= n; i++)
        if (i == n || t[i] == '\t' || t[i] == '\r' || t[i] == '\n') {
            tolvenka::putshown(stdout, t + from, i - from);
            if (i < n)
                std::fputc(t[i], stdout);
            from = i + 1;
        }
}

// The text form as git shows it: LF line ends; what does not convert, as
// one line, so that a diff still goes on.
int diff(const opts& o)
{
    std::vector<uint8_t> data;
    std::string text, why;
    if (!readin(o.in, data, why) || !totext(data, o.trig, text, why)) {
        std::printf("(tolvenka-cat: not shown: %s)\n", why.c_str());
        return written(0);
    }
    std::string lf;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lf += text[i];
    show(reinterpret_cast<const uint8_t*>(lf.data()), lf.size());
    return written(0);
}

}  // namespace

int main(int argc, char** argv)
{
    opts o;
    if (int r = parse(argc, argv, o); r >= 0)
        return r;
    if (o.diff)
        return diff(o);
    // a macro file is binary: never onto a terminal, as compressors refuse
    if (o.back && !o.out && ::isatty(1)) {
        say(prog, "standard output", "is a terminal; a macro file is not written to one (use -o FILE or a pipe)");
        return 2;
    }

    const char* name = std::strcmp(o.in, "-") == 0 ? "standard input" : o.in;
    std::vector<uint8_t> data, mac;
    std::string text, why;
    std::vector<std::string> notes;
    bool ok = readin(o.in, data, why) &&
              (o.back ? tomac(data, mac, why, [&](std::string_view n) { notes.emplace_back(n); })
                      : totext(data, o.trig, text, why));
    if (!ok) {
        say(prog, name, why);
        return 2;
    }

    // the notices once the output is written: a failure is one line
    const uint8_t* p = o.back ? mac.data() : reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = o.back ? mac.size() : text.size();
    if (o.out) {
        if (int e = tolvenka::host::putfile(o.out, p, n)) {
            say(prog, o.out, writewhy(o.out, e));
            return 2;
        }
    } else {
        show(p, n);
        if (int r = written(0))
            return r;
    }
    for (const std::string& k : notes)
        say(prog, name, "Key value not found for ", k);
    return 0;
}

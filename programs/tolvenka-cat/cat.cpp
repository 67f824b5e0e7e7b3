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
#include "kit.h"
#include "macform.h"
#include "rt.h"

namespace {

const kit::option reverse = {"-r", "text form to macro file"};
const kit::option gitdiff = {"--diff", "for git's textconv: lines end in LF, and a file that does not\n"
                                       "convert is shown as one line saying why (status 0)"};
const kit::option output = {"-o", "write FILE (a temporary renamed over it; its mode kept) instead\n"
                                  "of standard output", kit::nextarg, "FILE"};
const kit::option table[] = {kit::qkey, reverse, gitdiff, output};

const kit::program cat = {
    .name = "tolvenka-cat",
    .operands = "[FILE]",
    .about = "Write a tolvenka macro file (.mac) as its text form (.asc), or with -r a text\n"
             "form as its macro file, exactly as 'tolvenka M' and 'tolvenka A' convert them.\n"
             "With no FILE, or when FILE is -, read standard input.\n",
    .opts = table,
    .tail = "Unknown key names are told on standard error; the conversion goes on.\n"
            "Exit status: 0 converted, 2 usage error or a file that does not convert.\n",
    .most = 1,
};

struct opts {
    bool back = false, diff = false;
    uint16_t trig = trigalt;
    const char* in = "-";
    const char* out = nullptr;
};

// -1: go on; else the status to end with
int parse(int argc, char** argv, opts& o)
{
    kit::args a;
    if (int r = kit::parse(cat, argc, argv, a); r >= 0)
        return r;
    for (const kit::given& g : a.opts) {
        o.trig = kit::is(g, kit::qkey) ? trigplain : o.trig;
        o.back = o.back || kit::is(g, reverse);
        o.diff = o.diff || kit::is(g, gitdiff);
        o.out = kit::is(g, output) ? g.value : o.out;
    }
    if (!a.files.empty())
        o.in = a.files[0];
    if (o.diff && (o.back || o.out))
        return kit::usage("--diff shows a macro file on standard output; not with", o.back ? "-r" : "-o");
    if (o.out && !*o.out)
        return kit::usage("an empty name for", "-o");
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
        return kit::written(0);
    }
    std::string lf;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lf += text[i];
    show(reinterpret_cast<const uint8_t*>(lf.data()), lf.size());
    return kit::written(0);
}

// The input converted either way into out, each unknown key name in notes;
// false with why.
bool convert(const opts& o, std::vector<uint8_t>& out, std::vector<std::string>& notes, std::string& why)
{
    std::vector<uint8_t> data;
    std::string text;
    if (!readin(o.in, data, why))
        return false;
    if (o.back)
        return tomac(data, out, why, [&](std::string_view n) { notes.emplace_back(n); });
    if (!totext(data, o.trig, text, why))
        return false;
    out.assign(text.begin(), text.end());
    return true;
}

// out to -o's file or standard output; 0, or the status to end with.
int deliver(const opts& o, const std::vector<uint8_t>& out)
{
    if (!o.out) {
        show(out.data(), out.size());
        return kit::written(0);
    }
    if (int e = tolvenka::host::putfile(o.out, out.data(), out.size())) {
        kit::say(o.out, writewhy(o.out, e));
        return 2;
    }
    return 0;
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
        kit::say("standard output", "is a terminal; a macro file is not written to one (use -o FILE or a pipe)");
        return 2;
    }
    const char* name = std::strcmp(o.in, "-") == 0 ? "standard input" : o.in;
    std::vector<uint8_t> out;
    std::vector<std::string> notes;
    if (std::string why; !convert(o, out, notes, why)) {
        kit::say(name, why);
        return 2;
    }
    if (int r = deliver(o, out))
        return r;
    // the notices once the output is written: a failure is one line
    for (const std::string& k : notes)
        kit::say(name, "Key value not found for ", k);
    return 0;
}

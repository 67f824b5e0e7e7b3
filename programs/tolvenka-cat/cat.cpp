// tolvenka-cat: a macro file to its text form on standard output, or (-r)
// a text form to the macro file's bytes; --diff for git's textconv.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "host.h"
#include "host_temp.h"
#include "kit.h"
#include "macform.h"
#include "rt.h"

namespace {

struct opts {
    bool plain = false, back = false, diff = false, glyphs = false, test = false, ident = false;
    uint16_t trig = trigalt;
    const char* in = "-";
    const char* out = nullptr;
    const char* was = nullptr;  // --unchanged's identity, as given
    tolvenka::host::fileid id;  // and as parsed
};
opts given;  // what the options say, put there by the table's parse

const progkit::option reverse = progkit::into({"-r", "text form to macro file"}, &given.back);
const progkit::option gitdiff = progkit::into({"--diff", "for git's textconv: lines broken where the keys are (after\n"
                                                         "each Enter) and ended in LF; a file that is no macro file is\n"
                                                         "shown as its own text (control bytes as ^X), and one that does\n"
                                                         "not convert as one line saying why (status 0)"},
                                              &given.diff);
const progkit::option glyphopt = progkit::into({"--glyphs", "show the typed keys 128 to 255 as the characters of code page\n"
                                                            "437 (a view: it does not convert back)"},
                                               &given.glyphs);
const progkit::option testopt = progkit::into({"--test", "status 0 when FILE is a macro file (at least the 100-byte\n"
                                                         "header, mode byte 0 or 1), 1 when not; nothing written"},
                                              &given.test);
const progkit::option output = progkit::into({"-o", "write FILE (a temporary renamed over it; its mode kept) instead\n"
                                                    "of standard output", progkit::nextarg, "FILE"},
                                             nullptr, &given.out);
const progkit::option ident = progkit::into({"--identity", "print the macro file's identity (device:inode:size:mtime:hash)\n"
                                                           "on a line of its own on standard output: the one read, or with\n"
                                                           "-r the one -o wrote"},
                                            &given.ident);
const progkit::option unchanged = progkit::into({"--unchanged", "with -o: write FILE only while it is still the file of that\n"
                                                                "identity (else status 3, FILE as it is)", progkit::eqarg, "ID"},
                                                nullptr, &given.was);
const progkit::option table[] = {progkit::into(progkit::qkey, &given.plain), reverse, gitdiff, output, glyphopt,
                                 testopt, ident, unchanged};

const progkit::program cat = {
    .name = "tolvenka-cat",
    .operands = "[FILE]",
    .about = "Write a tolvenka macro file (.mac) as its text form (.asc), or with -r a text\n"
             "form as its macro file, exactly as 'tolvenka M' and 'tolvenka A' convert them.\n"
             "With no FILE, or when FILE is -, read standard input.\n",
    .opts = table,
    .tail = "Unknown key names are told on standard error; the conversion goes on.\n"
            "Exit status: 0 converted, 2 usage error or a file that does not convert,\n"
            "3 -o's FILE changed since --unchanged's identity (not written).\n",
    .most = 1,
};

// -1: go on; else the status to end with
int parse(int argc, char** argv, opts& o)
{
    progkit::args a;
    if (int r = progkit::parse(cat, argc, argv, a); r >= 0)
        return r;
    o = given;
    o.trig = o.plain ? trigplain : trigalt;
    if (!a.files.empty())
        o.in = a.files[0];
    if (o.diff && (o.back || o.out))
        return progkit::usage("--diff shows a macro file on standard output; not with", o.back ? "-r" : "-o");
    if (o.glyphs && o.back)
        return progkit::usage("--glyphs shows a macro file; not with", "-r");
    if (o.out && !*o.out)
        return progkit::usage("an empty name for", "-o");
    if (o.was && (!o.out || !tolvenka::host::idparse(o.was, o.id)))
        return progkit::usage(o.out ? "not an identity --identity gives:" : "--unchanged needs -o; not without it", o.was);
    if (o.ident && (o.diff || (o.back && !o.out)))
        return progkit::usage("--identity tells a macro file read or written by -o; not with", o.diff ? "--diff" : "-r alone");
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

// t's lines as git shows them: control bytes in caret form even off a terminal (git passes them to a
// pager or the terminal), 8-bit ones by the locale; text-form lines end in LF, a file of its own text
// keeps its tabs and shows its CRs.
void showlines(std::string_view t, bool own)
{
    // shown alike on a terminal or not: no line asks which
    const tolvenka::showing how = {.always = true, .eight = true};
    for (size_t from = 0; from < t.size();) {
        size_t lf = t.find('\n', from);
        size_t end = lf == t.npos ? t.size() : lf;
        size_t cut = !own && end > from && t[end - 1] == '\r' && lf != t.npos ? end - 1 : end;
        for (size_t i = from; i <= cut; i++)
            if (i == cut || (own && t[i] == '\t')) {
                std::string part = tolvenka::showtext(t.substr(from, i - from), how, nullptr);
                std::fwrite(part.data(), 1, part.size(), stdout);
                if (i < cut)
                    std::fputc('\t', stdout);
                from = i + 1;
            }
        if (lf != t.npos)
            std::fputc('\n', stdout);
        from = end + 1;
    }
}

// The text form as git shows it: lines by keys; what is no macro file, as
// its own text; what does not convert, as one line, so that a diff still
// goes on.
int diff(const opts& o)
{
    std::vector<uint8_t> data;
    std::string text, why;
    const bool read = readin(o.in, data, why);
    if (read && !ismacro(data)) {
        showlines({reinterpret_cast<const char*>(data.data()), data.size()}, true);
        return progkit::written(0);
    }
    // what tolvenka M refuses is not shown, in any layout
    if (!read || !totext(data, o.trig, text, why) ||
        !(o.glyphs ? glyphview(data, o.trig, true, text) : keylayout(data, o.trig, text))) {
        std::printf("(tolvenka-cat: not shown: %s)\n", tolvenka::showtext(why, {.always = true, .eight = true}, stdout).c_str());
        return progkit::written(0);
    }
    showlines(text, false);
    return progkit::written(0);
}

// The input converted either way into out, each unknown key name in notes;
// false with why.  id: the identity of the file read.
bool convert(const opts& o, std::vector<uint8_t>& out, std::vector<std::string>& notes, std::string& why,
             tolvenka::host::fileid& id)
{
    std::vector<uint8_t> data;
    std::string text;
    bool std = std::strcmp(o.in, "-") == 0;
    int fd = std ? 0 : tolvenka::host::openread(o.in);
    if (std)
        tolvenka::host::madefrom(0);  // a file, where standard input is one
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    bool got = readin(fd, data, why);
    id = tolvenka::host::idof(st, tolvenka::host::idhash(data.data(), data.size()));
    if (!std)
        ::close(fd);
    if (!got)
        return false;
    if (o.back)
        return tomac(data, out, why, [&](std::string_view n) { notes.emplace_back(n); });
    if (!totext(data, o.trig, text, why) || (o.glyphs && !glyphview(data, o.trig, false, text)))
        return false;
    out.assign(text.begin(), text.end());
    return true;
}

// out to -o's file or standard output; 0, or the status to end with.  id:
// with -r, the identity of the file written.
int deliver(const opts& o, const std::vector<uint8_t>& out, tolvenka::host::fileid& id)
{
    if (!o.out) {
        show(out.data(), out.size());
        return progkit::written(0);
    }
    tolvenka::host::putreq how;
    how.expect = o.was ? &o.id : nullptr;
    if (int e = tolvenka::host::putfile(o.out, out.data(), out.size(), &how)) {
        std::string kept = tolvenka::showtext(how.kept, {}, stderr);
        progkit::say(o.out, !how.kept.empty()      ? "changed by someone else at the last moment; their file is kept as " + kept
                            : e == ESTALE && o.was ? "changed since it was read; not written"
                            : e == ESTALE          ? "changed by someone else at the last moment; not written"
                                                   : writewhy(o.out, e));
        return e == ESTALE && o.was ? 3 : 2;
    }
    if (!how.left.empty())
        progkit::say(o.out, "written, but the file it replaced is left as " + tolvenka::showtext(how.left, {}, stderr) +
                                ": " + std::strerror(how.lefterr));
    if (how.unsynced)
        progkit::say(o.out, "written, but its folder could not be synced: ", std::strerror(how.unsynced));
    if (o.back)
        id = how.made;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    opts o;
    if (int r = parse(argc, argv, o); r >= 0)
        return r;
    if (o.test) {
        std::vector<uint8_t> data;
        std::string why;
        return readin(o.in, data, why) && ismacro(data) ? 0 : 1;
    }
    if (o.diff)
        return diff(o);
    // a macro file is binary: never onto a terminal, as compressors refuse
    if (o.back && !o.out && ::isatty(1)) {
        progkit::say("standard output", "is a terminal; a macro file is not written to one (use -o FILE or a pipe)");
        return 2;
    }
    const char* name = std::strcmp(o.in, "-") == 0 ? "standard input" : o.in;
    std::vector<uint8_t> out;
    std::vector<std::string> notes;
    tolvenka::host::fileid id;
    if (std::string why; !convert(o, out, notes, why, id)) {
        progkit::say(name, why);
        return 2;
    }
    if (int r = deliver(o, out, id))
        return r;
    if (o.ident) {
        std::printf("%s\n", tolvenka::host::idtext(id).c_str());
        if (int r = progkit::written(0))
            return r;
    }
    // the notices once the output is written: a failure is one line
    for (const std::string& k : notes)
        progkit::say(name, "Key value not found for ", k);
    return 0;
}

// tolvenka-merge BASE OURS THEIRS [PATH]: git's merge driver for macro files.  Keys merge as lines of
// the text form laid out by keys, the header as bytes, into OURS.  On a conflict OURS stays, and the
// text form with git's markers is left beside PATH for --finish to convert.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "convert.h"
#include "host.h"
#include "host_io.h"
#include "kit.h"
#include "macform.h"
#include "rt.h"

extern char** environ;

namespace {

const progkit::option finishopt = {"--finish", "TEXT, the text form of a conflict resolved, into the macro\n"
                                           "file FILE, once no error is left in it; TEXT removed, FILE\n"
                                           "marked merged (git add)"};
const progkit::option table[] = {progkit::qkey, finishopt};

const progkit::program merger = {
    .name = "tolvenka-merge",
    .operands = "BASE OURS THEIRS [PATH]\n       tolvenka-merge [-qkey] --finish TEXT FILE",
    .about = "Merge three versions of a tolvenka macro file (.mac) as git's merge driver:\n"
             "  git config merge.tolvenka.driver \"tolvenka-merge %O %A %B %P\"\n"
             "and \"*.mac merge=tolvenka\" in .gitattributes.\n"
             "\n"
             "The keys are merged line by line in the text form laid out by its keys (as\n"
             "tolvenka-cat --diff shows it), the 100 header bytes byte by byte, and the\n"
             "merged macro file is written to OURS.  A side whose bytes its text form does\n"
             "not bring back is merged as bytes.  A file that is no macro file gets git's\n"
             "plain text merge.  On a conflict OURS is left as it was and the text form\n"
             "with git's conflict markers is written beside PATH, in a new file whose name\n"
             "is told, with the command that finishes the merge.\n",
    .opts = table,
    .tail = "Exit status: 0 merged, 1 a conflict (or errors left in TEXT), 2 usage error\n"
            "or a file that cannot be read or written.\n",
    .most = 4,
};

using bytes = std::vector<uint8_t>;

// A program run (git): its exit status, or -1 when it could not run.
int run(const std::vector<std::string>& argv)
{
    std::vector<char*> av;
    for (const std::string& a : argv)
        av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, av[0], nullptr, nullptr, av.data(), environ) != 0)
        return -1;
    int st;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A file whole, as it is: empty or of any size (git's base of a file added
// on both sides is empty).
bool slurp(const char* path, bytes& d, std::string& why)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    d.clear();
    const bool ok = drain(fd, d, why);
    ::close(fd);
    return ok;
}

// The text form by keys of a macro file whose bytes it brings back whole;
// false for any other.
bool wholetext(const bytes& m, uint16_t trig, std::string& text, size_t& keys)
{
    bytes back;
    std::string why;
    return keylayout(m, trig, text, &keys) &&
           tomac(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), back, why,
                 [](std::string_view) {}) &&
           back == m;
}

// Three-way byte by byte: a side's change wins over no change; both
// changing one byte alike is one change.  The bytes changed both ways.
std::vector<uint32_t> bytemerge(const bytes& o, const bytes& a, const bytes& b, size_t n, bytes& out)
{
    std::vector<uint32_t> clash;
    out.assign(a.begin(), a.begin() + long(n));
    for (size_t i = 0; i < n; i++)
        if (a[i] == o[i])
            out[i] = b[i];
        else if (b[i] != o[i] && b[i] != a[i])
            clash.push_back(uint32_t(i));
    return clash;
}

// The bytes of a side changed from the base: one span, as a common prefix
// and suffix leave it.
struct change {
    size_t from, to;  // in the base
    size_t len;       // the side's bytes in its place
};
change changed(const bytes& o, const bytes& s)
{
    size_t p = 0;
    while (p < o.size() && p < s.size() && o[p] == s[p])
        p++;
    size_t q = 0;
    while (q < o.size() - p && q < s.size() - p && o[o.size() - 1 - q] == s[s.size() - 1 - q])
        q++;
    return {p, o.size() - q, s.size() - q - p};
}

// Two sides' changes of the bytes that touch no byte in common are both
// made; false for any other.
bool spanmerge(const bytes& o, const bytes& a, const bytes& b, bytes& out)
{
    if (a == o || a == b) {
        out = b == o ? a : b;
        return true;
    }
    if (b == o) {
        out = a;
        return true;
    }
    change ca = changed(o, a), cb = changed(o, b);
    const bytes* first = &a;
    const bytes* second = &b;
    if (cb.from < ca.from) {
        std::swap(ca, cb);
        std::swap(first, second);
    }
    if (ca.to >= cb.from)
        return false;  // the same bytes, or side by side: which goes first is not known
    out.assign(o.begin(), o.begin() + long(ca.from));
    out.insert(out.end(), first->begin() + long(ca.from), first->begin() + long(ca.from + ca.len));
    out.insert(out.end(), o.begin() + long(ca.to), o.begin() + long(cb.from));
    out.insert(out.end(), second->begin() + long(cb.from), second->begin() + long(cb.from + cb.len));
    out.insert(out.end(), o.begin() + long(cb.to), o.end());
    return true;
}

}  // namespace

namespace {

// One of the three versions.
struct side {
    const char* path;
    bytes m;
    std::string text;  // by keys, when whole
    size_t keys = 0;   // where its keys' lines begin
    bool whole = false;
};

// A text's lines, each with its line end.
using lines = std::vector<std::string_view>;
lines split(std::string_view t)
{
    lines r;
    for (size_t at = 0; at < t.size();) {
        const size_t nl = t.find('\n', at);
        const size_t end = nl == std::string_view::npos ? t.size() : nl + 1;
        r.push_back(t.substr(at, end - at));
        at = end;
    }
    return r;
}

// Base lines [bf, bt) that a side has as its lines [sf, st).
struct hunk {
    size_t bf, bt, sf, st;
};

// The least cells of the table of common lines: past it the texts differ
// too much to be merged by lines.
constexpr size_t cellmax = size_t(1) << 23;

// A side's hunks against the base, by the longest common run of lines
// between their common start and end.  False when too large.
bool diff(const lines& o, const lines& s, std::vector<hunk>& h)
{
    size_t p = 0, q = 0;
    while (p < o.size() && p < s.size() && o[p] == s[p])
        p++;
    while (q < o.size() - p && q < s.size() - p && o[o.size() - 1 - q] == s[s.size() - 1 - q])
        q++;
    const size_t n = o.size() - p - q, m = s.size() - p - q;
    if ((n + 1) * (m + 1) > cellmax)
        return false;
    std::vector<uint16_t> tab((n + 1) * (m + 1));
    auto at = [&](size_t i, size_t j) -> uint16_t& { return tab[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            at(i, j) = o[p + i] == s[p + j] ? uint16_t(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
    auto same = [&](size_t i, size_t j) { return i < n && j < m && o[p + i] == s[p + j]; };
    for (size_t i = 0, j = 0; i < n || j < m;) {
        if (same(i, j)) {
            i++, j++;
            continue;
        }
        hunk k{p + i, 0, p + j, 0};
        while ((i < n || j < m) && !same(i, j))
            if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j)))
                j++;
            else
                i++;
        k.bt = p + i;
        k.st = p + j;
        h.push_back(k);
    }
    return true;
}

// A side's lines for base lines [lo, hi), its hunks [from, to) applied.
std::string version(const lines& o, const lines& s, const std::vector<hunk>& h, size_t from, size_t to, size_t lo,
                    size_t hi)
{
    std::string r;
    for (size_t i = from; i < to; i++) {
        for (; lo < h[i].bf; lo++)
            r += o[lo];
        for (size_t j = h[i].sf; j < h[i].st; j++)
            r += s[j];
        lo = h[i].bt;
    }
    for (; lo < hi; lo++)
        r += o[lo];
    return r;
}

// The three texts merged by lines as git does, except that changes on adjacent lines are both made;
// other places both sides changed get git's markers.  The count of those, -1 when the texts are too large.
int linemerge(std::string_view base, std::string_view ours, std::string_view theirs, std::string& out)
{
    const lines o = split(base), a = split(ours), b = split(theirs);
    std::vector<hunk> ha, hb;
    if (!diff(o, a, ha) || !diff(o, b, hb))
        return -1;
    int n = 0;
    size_t ia = 0, ib = 0, done = 0;
    while (ia < ha.size() || ib < hb.size()) {
        const bool froma = ib == hb.size() || (ia < ha.size() && ha[ia].bf <= hb[ib].bf);
        const size_t lo = froma ? ha[ia].bf : hb[ib].bf;
        size_t hi = lo, ja = ia, jb = ib;
        // hunks that share a base line or a starting point go together
        for (bool grew = true; grew;) {
            grew = false;
            for (auto [h, j] : {std::pair{&ha, &ja}, std::pair{&hb, &jb}})
                if (*j < h->size() && ((*h)[*j].bf < hi || (*h)[*j].bf == lo)) {
                    hi = std::max(hi, (*h)[*j].bt);
                    ++*j;
                    grew = true;
                }
        }
        for (; done < lo; done++)
            out += o[done];
        const std::string va = version(o, a, ha, ia, ja, lo, hi), vb = version(o, b, hb, ib, jb, lo, hi);
        if (ja == ia || jb == ib || va == vb) {
            out += ja == ia ? vb : va;
        } else {
            out += "<<<<<<< ours\r\n" + va + "=======\r\n" + vb + ">>>>>>> theirs\r\n";
            n++;
        }
        done = hi;
        ia = ja;
        ib = jb;
    }
    for (; done < o.size(); done++)
        out += o[done];
    return n;
}

// The keys' lines of the three merged.
int keymerge(const side& o, const side& a, const side& b, std::string& merged)
{
    auto keys = [](const side& s) { return std::string_view(s.text).substr(s.keys); };
    return linemerge(keys(o), keys(a), keys(b), merged);
}

int put(const char* path, const bytes& m)
{
    if (int e = tolvenka::host::putfile(path, m.data(), m.size())) {
        progkit::say(path, writewhy(path, e));
        return 2;
    }
    return 0;
}

// A new file beside path for the text with the conflict markers: its name
// with ".merge.asc" for its extension, else ".merge-1.asc" and on.  Its
// name, empty when none could be made.
std::string keep(const std::string& path, const std::string& text)
{
    const size_t slash = path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    const std::string stem = path.substr(0, dot == std::string::npos || dot <= slash ? path.size() : dot);
    // open to no one the macro file is not open to (it may be private)
    struct stat st;
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0666 : 0600;
    for (int i = 0; i < 1000; i++) {
        std::string n = stem + ".merge";
        if (i)
            n.append("-").append(std::to_string(i));
        n += ".asc";
        const int fd = ::open(n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return {};
        const bool wrote = tolvenka::host::writeall(fd, text.data(), text.size()) == text.size();
        const bool ok = ::close(fd) == 0 && wrote;
        if (!ok)
            ::unlink(n.c_str());
        return ok ? n : std::string();
    }
    return {};
}

// A conflict: ours stays; the text with git's markers is left beside it.
int conflict(const std::string& path, const bytes& head, const std::string& keys, int n,
             const std::vector<uint32_t>& clash, uint16_t trig)
{
    std::string text;
    keylayout(head, trig, text);
    const std::string kept = keep(path, text + "\r\n" + keys);
    std::string what;
    if (n > 0)
        what = std::to_string(n) + (n == 1 ? " conflict" : " conflicts") + " in the keys";
    if (!clash.empty()) {
        what += (what.empty() ? "" : ", and ") + std::string("header byte");
        what += clash.size() == 1 ? " " : "s ";
        for (size_t i = 0; i < clash.size(); i++) {
            if (i)
                what += ',';
            what += std::to_string(clash[i]);
        }
        what += " changed on both sides (ours in the text)";
    }
    if (kept.empty()) {
        progkit::say(path, what + "; the file is left as ours (no text form written: ", std::strerror(errno) + std::string(")"));
        return 1;
    }
    progkit::say(path, what + "; the file is left as ours, and its text form with git's conflict markers is ", kept);
    std::fputs("  edit it, then finish the merge with:\n  tolvenka-merge --finish ", stderr);
    tolvenka::putshown(stderr, kept.data(), kept.size());
    std::fputc(' ', stderr);
    tolvenka::putshown(stderr, path.data(), path.size());
    std::fputc('\n', stderr);
    return 1;
}

// The three merged: 0, 1 for a conflict, 2 when a file cannot be read or written.
int merge(side& o, side& a, side& b, const std::string& path, uint16_t trig)
{
    std::string why;
    for (side* s : {&o, &a, &b})
        if (!slurp(s->path, s->m, why)) {
            progkit::say(s->path, why);
            return 2;
        }
    // added on both sides: no base, so every difference is a conflict
    const bool added = o.m.empty() && ismacro(a.m) && ismacro(b.m);
    if (!added && (!ismacro(o.m) || !ismacro(a.m) || !ismacro(b.m))) {
        // git gives a driver's file no fallback: its own text merge, in place
        const int r = run({"git", "merge-file", "-L", "ours", "-L", "base", "-L", "theirs", a.path, o.path, b.path});
        if (r < 0 || r == 255)
            progkit::say(path, "git merge-file could not merge it (a binary file?): the file is left as ours");
        return r ? 1 : 0;
    }
    for (side* s : {&o, &a, &b})
        s->whole = (added && s == &o) || wholetext(s->m, trig, s->text, s->keys);
    bytes out;
    if (!o.whole || !a.whole || !b.whole) {
        if (spanmerge(o.m, a.m, b.m, out))
            return put(a.path, out);
        progkit::say(path,
            "both sides changed the same bytes of a macro file whose text form does not bring its bytes back: the "
            "file is left as ours (tolvenka-check shows which bytes)");
        return 1;
    }
    bytes head, base = o.m;
    if (added)  // a base byte that is neither side's where they differ
        for (size_t i = 0; i < hdrlen; i++)
            base.push_back(a.m[i] == b.m[i] ? a.m[i] : uint8_t(a.m[i] + 1 == b.m[i] ? a.m[i] + 2 : a.m[i] + 1));
    const std::vector<uint32_t> clash = bytemerge(base, a.m, b.m, hdrlen, head);
    std::string keys;
    const int n = keymerge(o, a, b, keys);
    if (n < 0) {
        progkit::say(path, "the three differ too much to be merged by lines: the file is left as ours");
        return 1;
    }
    if (n > 0 || !clash.empty())
        return conflict(path, head, keys, n, clash, trig);
    // the merged keys after ours' header lines begin at byte 100
    const std::string t = a.text.substr(0, a.keys) + keys;
    if (!tomac(std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()), out, why, [](std::string_view) {})) {
        progkit::say(path, "the merged macro: ", why);
        return 1;
    }
    std::copy(head.begin(), head.end(), out.begin());
    return put(a.path, out);
}

// TEXT, the text form with the conflicts resolved, into the macro file
// FILE, once the checker finds no error in it; TEXT removed, FILE added.
int finish(const char* textpath, const char* file, uint16_t trig)
{
    bytes text, mac;
    std::string why;
    if (!readin(textpath, text, why)) {
        progkit::say(textpath, why);
        return 2;
    }
    size_t errors = 0;
    const std::string shown = tolvenka::showtext(textpath, {.always = true}, stdout);
    for (const finding& f : checktext(text, trig)) {
        std::printf("%s\n", render(shown, f).c_str());
        errors += f.error;
    }
    std::fflush(stdout);
    if (errors) {
        progkit::say(textpath, std::to_string(errors) + (errors == 1 ? " error" : " errors") + " left; not written to ",
            file);
        return 1;
    }
    if (!tomac(text, mac, why, [](std::string_view) {})) {
        progkit::say(textpath, why);
        return 1;
    }
    if (int r = put(file, mac))
        return r;
    ::unlink(textpath);
    if (run({"git", "add", "--", file}) != 0) {
        progkit::say(file, "written, but git add failed: the merge is not marked resolved");
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // a file-size limit or a gone reader fails the write, told, with ours kept
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    progkit::args a;
    if (int r = progkit::parse(merger, argc, argv, a); r >= 0)
        return r;
    uint16_t trig = trigalt;
    bool fin = false;
    for (const progkit::given& g : a.opts) {
        trig = progkit::is(g, progkit::qkey) ? trigplain : trig;
        fin = fin || progkit::is(g, finishopt);
    }
    const std::vector<const char*>& f = a.files;
    if (fin)
        return f.size() == 2 ? finish(f[0], f[1], trig) : progkit::usage("--finish takes TEXT and FILE");
    if (f.size() < 3)
        return progkit::usage("takes BASE OURS THEIRS and PATH");
    side o{f[0], {}, {}, 0, false}, ours{f[1], {}, {}, 0, false}, theirs{f[2], {}, {}, 0, false};
    return merge(o, ours, theirs, f.size() == 4 ? f[3] : f[1], trig);
}

// tolvenka-merge BASE OURS THEIRS [PATH]: git's merge driver for macro files.  Keys merge as lines of
// the text form laid out by keys, the header as bytes, into OURS.  On a conflict OURS stays, and the
// text form with git's markers is left beside PATH for --finish to convert.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "merge.h"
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

// The most bytes of a version read: a macro file has at most 65,535, a
// text file named .mac is merged by git.
constexpr size_t readmost = size_t(1) << 26;

// A file whole, as it is: empty or of any size (git's base of a file added
// on both sides is empty).
bool slurp(const char* path, bytes& d, std::string& why)
{
    progkit::input in;
    progkit::readpath(path, readmost, in);
    if (in.err || in.over)
        why = in.err ? std::strerror(in.err) : "File too large";
    d = std::move(in.data);
    return why.empty();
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
int conflict(const std::string& path, const mergeresult& r)
{
    const std::string kept = keep(path, r.text);
    std::string what;
    if (r.keys > 0)
        what = std::to_string(r.keys) + (r.keys == 1 ? " conflict" : " conflicts") + " in the keys";
    if (!r.clash.empty()) {
        what += (what.empty() ? "" : ", and ") + std::string("header byte");
        what += r.clash.size() == 1 ? " " : "s ";
        for (size_t i = 0; i < r.clash.size(); i++) {
            if (i)
                what += ',';
            what += std::to_string(r.clash[i]);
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

// One of the three versions.
struct side {
    const char* path;
    bytes m;
};

// The three merged: 0, 1 for a conflict, 2 when a file cannot be read or written.
int merge(side& o, side& a, side& b, const std::string& path, uint16_t trig)
{
    std::string why;
    for (side* s : {&o, &a, &b})
        if (!slurp(s->path, s->m, why)) {
            progkit::say(s->path, why);
            return 2;
        }
    mergeresult r;
    switch (macmerge(o.m, a.m, b.m, {.trig = trig}, r)) {
    case mergeclean: return put(a.path, r.mac);
    case mergeconflict: return conflict(path, r);
    case mergenotmac: {
        // git gives a driver's file no fallback: its own text merge, in place
        const int st = run({"git", "merge-file", "-L", "ours", "-L", "base", "-L", "theirs", a.path, o.path, b.path});
        if (st < 0 || st == 255)
            progkit::say(path, "git merge-file could not merge it (a binary file?): the file is left as ours");
        return st ? 1 : 0;
    }
    case mergebytes:
        progkit::say(path,
            "both sides changed the same bytes of a macro file whose text form does not bring its bytes back: the "
            "file is left as ours (tolvenka-check shows which bytes)");
        return 1;
    case mergelarge:
        progkit::say(path, "the three differ too much to be merged by lines: the file is left as ours");
        return 1;
    default:
        progkit::say(path, "the merged macro: ", r.why);
        return 1;
    }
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
    side o{f[0], {}}, ours{f[1], {}}, theirs{f[2], {}};
    return merge(o, ours, theirs, f.size() == 4 ? f[3] : f[1], trig);
}

// tolvenka-merge BASE OURS THEIRS [PATH]: git's merge driver for macro files.  Keys merge as lines of
// the text form laid out by keys, the header as bytes, into OURS.  On a conflict OURS stays, and the
// text form with git's markers is left beside PATH for --finish to convert.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "check.h"
#include "convert.h"
#include "gitside.h"
#include "host.h"
#include "host_io.h"
#include "kit.h"
#include "macform.h"
#include "merge.h"
#include "rt.h"

namespace {

const progkit::option finishopt = {"--finish", "TEXT, the text form of a conflict resolved, into the macro\n"
                                           "file FILE, once no error is left in it; TEXT removed, FILE\n"
                                           "marked merged (git add)"};
const progkit::option pendingopt = {"--pending", "fail while a conflict text the driver wrote is there and its\n"
                                             "macro file would be committed as ours (a pre-commit hook)"};
const progkit::option clearopt = {"--clear", "with --pending: forget every conflict text written"};
const progkit::option table[] = {progkit::qkey, finishopt, pendingopt, clearopt};

const progkit::program merger = {
    .name = "tolvenka-merge",
    .operands = "[--] BASE OURS THEIRS [PATH [BASE-LABEL OURS-LABEL THEIRS-LABEL]]\n"
                "       tolvenka-merge [-qkey] --finish [--] TEXT FILE\n"
                "       tolvenka-merge --pending [--clear]",
    .about = "Merge three versions of a tolvenka macro file (.mac) as git's merge driver:\n"
             "  git config merge.tolvenka.driver \"tolvenka-merge -- %O %A %B %P %S %X %Y\"\n"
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
    .tail = "Exit status: 0 merged, 1 a conflict (or errors left in TEXT, or a merge not\n"
            "finished for --pending), 2 usage error or a file that cannot be read or written.\n",
    .most = 7,
};

using bytes = std::vector<uint8_t>;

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

// What both sides changed, as the conflict message says it.
std::string clashes(const mergeresult& r)
{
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
        what += " changed on both sides (each side's header in the text)";
    }
    if (r.mixed)
        what += ", and the header both sides changed, which merged would not read back (each side's header in the "
                "text)";
    return what;
}

// A conflict: ours stays; the text with git's markers is left beside it, and recorded.
int conflict(const std::string& path, const mergeresult& r, const char* ours, uint16_t trig)
{
    const std::string kept = keep(path, r.text);
    const std::string what = clashes(r);
    if (kept.empty()) {
        progkit::say(path, what + "; the file is left as ours (no text form written: ", std::strerror(errno) + std::string(")"));
        return 1;
    }
    gitside::remember(path, kept, ours);
    progkit::say(path, what + "; the file is left as ours, and its text form with git's conflict markers is ", kept);
    const std::string cmd = std::string("tolvenka-merge ") + (trig == trigplain ? "-qkey " : "") + "--finish -- " +
                            gitside::quoted(gitside::fromprefix(kept)) + " " +
                            gitside::quoted(gitside::fromprefix(path));
    std::fputs("  edit it, then finish the merge with:\n  ", stderr);
    tolvenka::putshown(stderr, cmd.data(), cmd.size());
    std::fputs("\n  until then a pre-commit hook running 'tolvenka-merge --pending' stops a commit of it as ours\n",
               stderr);
    return 1;
}

// One of the three versions.
struct side {
    const char* path;
    bytes m;
};

// A file that is no macro file: git gives a driver's file no fallback, so its own text merge, in place.
int textmerge(const side& o, const side& a, const side& b, const std::string& path, const mergeopts& how)
{
    std::vector<std::string> argv = {"git", "merge-file", "-L", how.ours, "-L", how.base, "-L", how.theirs};
    if (how.style != stylemerge)
        argv.push_back(how.style == stylediff3 ? "--diff3" : "--zdiff3");
    argv.insert(argv.end(), {"--", a.path, o.path, b.path});
    const int st = gitside::run(argv);
    if (st < 0 || st == 255)
        progkit::say(path, "git merge-file could not merge it (a binary file?): the file is left as ours");
    return st ? 1 : 0;
}

// The three merged: 0, 1 for a conflict, 2 when a file cannot be read or written.
int merge(side& o, side& a, side& b, const std::string& path, const mergeopts& how)
{
    std::string why;
    for (side* s : {&o, &a, &b})
        if (!slurp(s->path, s->m, why)) {
            progkit::say(s->path, why);
            return 2;
        }
    gitside::forget(path);
    mergeresult r;
    switch (macmerge(o.m, a.m, b.m, how, r)) {
    case mergeclean: return put(a.path, r.mac);
    case mergeconflict: return conflict(path, r, a.path, how.trig);
    case mergenotmac: return textmerge(o, a, b, path, how);
    case mergebytes:
        progkit::say(path,
            "both sides changed the same bytes of a macro file whose text form does not bring its bytes back: the "
            "file is left as ours (tolvenka-check shows which bytes)");
        return 1;
    case mergelarge:
        progkit::say(path, "the three differ too much to be merged by lines: the file is left as ours");
        return 1;
    case mergetoobig:
        progkit::say(path, "the merged macro file would be " + grouped(uint32_t(std::min<uint64_t>(r.size, UINT32_MAX))) +
                               " bytes, past the " + grouped(maxlen) + " a macro file holds: the file is left as ours");
        return 1;
    default:
        progkit::say(path, "the merged macro: ", r.why);
        return 1;
    }
}

// What a file of this mode is, for a refusal.
const char* kindof(mode_t m)
{
    return S_ISDIR(m) ? "is a directory" : S_ISFIFO(m) ? "is a FIFO" : S_ISSOCK(m) ? "is a socket"
         : S_ISCHR(m) || S_ISBLK(m) ? "is a device" : "is not a regular file";
}

// A file to read whole, open: a regular file, opened without waiting on a FIFO's writer, through a
// link only of the running user or root.  -1, with why (errno kept), for any other.
int openregular(const char* path, std::string& why)
{
    struct stat ls, st, again;
    if (::lstat(path, &ls) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (S_ISLNK(ls.st_mode) && ls.st_uid != ::geteuid() && ls.st_uid != 0) {
        why = "a symbolic link of another user (uid " + std::to_string(ls.st_uid) + "), not followed";
        errno = EACCES;
        return -1;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0 || ::lstat(path, &again) != 0) {
        why = std::strerror(errno);
    } else if (again.st_ino != ls.st_ino || again.st_dev != ls.st_dev) {
        why = "replaced while it was opened";  // a link swapped in after the look at it
        errno = EAGAIN;
    } else if (!S_ISREG(st.st_mode)) {
        why = kindof(st.st_mode);
        errno = EINVAL;
    } else {
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// TEXT whole, as openregular allows it.
bool readtext(const char* path, bytes& text, std::string& why)
{
    const int fd = openregular(path, why);
    if (fd < 0)
        return false;
    tolvenka::host::madefrom(fd);  // what FILE is made from, with FILE: never more open than either
    const bool ok = readin(fd, text, why);
    ::close(fd);
    return ok;
}

// FILE as the merge left it (ours), to check TEXT against; empty where it is no macro file yet.
// False, with why, where it is there but no file to read or write.
bool oursof(const char* path, bytes& m, std::string& why)
{
    m.clear();
    const int fd = openregular(path, why);
    if (fd < 0)
        return errno == ENOENT;
    tolvenka::host::madefrom(fd);
    progkit::input in;
    progkit::readfd(fd, maxlen, in);
    ::close(fd);
    if (!in.err && !in.over && ismacro(in.data))
        m = std::move(in.data);
    return true;
}

// TEXT, the text form with the conflicts resolved, into the macro file
// FILE, once the checker finds no error in it, against FILE as the merge
// left it (ours); TEXT removed, FILE added.
int finish(const char* textpath, const char* file, uint16_t trig)
{
    bytes text, mac;
    std::string why;
    if (!readtext(textpath, text, why)) {
        progkit::say(textpath, why);
        return 2;
    }
    bytes ours;
    if (!oursof(file, ours, why)) {
        progkit::say(file, why);
        return 2;
    }
    size_t errors = 0;
    const std::string shown = tolvenka::showtext(textpath, {.always = true}, stdout);
    for (const finding& f : checktext(text, trig, ours)) {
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
    if (gitside::run({"git", "add", "--", file}) != 0) {
        progkit::say(file, "written, but git add failed: the merge is not marked resolved");
        return 2;
    }
    return 0;
}

// The program, once its options are read.
int program(const progkit::args& a)
{
    mergeopts how;
    bool fin = false, pend = false, clear = false;
    for (const progkit::given& g : a.opts) {
        how.trig = progkit::is(g, progkit::qkey) ? trigplain : how.trig;
        fin = fin || progkit::is(g, finishopt);
        pend = pend || progkit::is(g, pendingopt);
        clear = clear || progkit::is(g, clearopt);
    }
    const std::vector<const char*>& f = a.files;
    if (pend)
        return f.empty() && !fin ? gitside::pending(clear) : progkit::usage("--pending takes no operand");
    if (clear)
        return progkit::usage("--clear goes with --pending");
    if (fin)
        return f.size() == 2 ? finish(f[0], f[1], how.trig) : progkit::usage("--finish takes TEXT and FILE");
    if (f.size() < 3)
        return progkit::usage("takes BASE OURS THEIRS and PATH");
    if (f.size() == 5 || f.size() == 6)
        return progkit::usage("the three labels go together");
    const char* labels[3] = {};
    for (size_t i = 4; i < f.size(); i++)
        labels[i - 4] = f[i];
    gitside::howof(labels, how);
    side o{f[0], {}}, ours{f[1], {}}, theirs{f[2], {}};
    return merge(o, ours, theirs, f.size() >= 4 ? f[3] : f[1], how);
}

}  // namespace

int main(int argc, char** argv)
{
    // a file-size limit or a gone reader fails the write, told, with ours kept
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        progkit::args a;
        if (int r = progkit::parse(merger, argc, argv, a); r >= 0)
            return r;
        return program(a);
    } catch (const std::bad_alloc&) {
        std::fputs("tolvenka-merge: out of memory\n", stderr);
        return 2;
    }
}

// tolvenka-edit FILE: a macro file edited as its text form, as crontab -e
// edits a table.  FILE is written only from a text that passes the checker
// or that the user saves anyway; else the text is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "check.h"
#include "convert.h"
#include "host.h"
#include "host_temp.h"
#include "kit.h"
#include "macform.h"
#include "rt.h"

namespace {

bool plain;  // -qkey given
const progkit::option table[] = {progkit::into(progkit::qkey, &plain)};

const progkit::program editor = {
    .name = "tolvenka-edit",
    .operands = "FILE",
    .about = "Edit a tolvenka macro file (.mac) as its text form, as crontab -e edits a table.\n"
             "\n"
             "The text form goes to a private temporary file and $VISUAL (else $EDITOR, else\n"
             "vi) runs on it.  The result is checked as tolvenka-check checks it: with no\n"
             "error it is written to FILE (a temporary renamed over it, its mode kept); with\n"
             "errors, at a terminal, you are asked what to do; elsewhere FILE stays as it\n"
             "was and the text is kept in a new file whose name is told.  A FILE that does\n"
             "not exist starts from a blank header.\n",
    .opts = table,
    .tail = "Exit status: 0 written or no change, 1 not written (the text is kept),\n"
            "2 usage error, or a file that cannot be edited.\n",
    .most = 1,
    // every name in every message, off a terminal too (a log is read on one)
    .names = {.always = true, .eight = true},
};
const char* const prog = editor.name;

// The text handed to the editor, in a private folder.  A signal, or any end before it is written or
// kept, keeps it where it differs from what was handed out, and says where (onquit: async-signal-safe
// calls only).
tolvenka::host::tempfile tmp;
const char* handed;
size_t handedlen;
volatile sig_atomic_t settled = 1;
char keptmsg[4 * 4096 + 300];  // a path of PATH_MAX, each byte shown as up to 4
size_t keptlen;

// Whether the temporary now differs from the text handed out; one that
// cannot be read does, and so does what is no regular file (never read, nor
// opened where an open could wait: an editor may leave a FIFO).  A reader of
// its own, not the kit's: this one runs in a signal handler, so it compares
// piece by piece on the stack and allocates nothing.
bool differs()
{
    int fd = ::open(tmp.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return errno != ENOENT;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return true;
    }
    char b[4096];
    size_t at = 0;
    bool diff = false;
    for (;;) {
        ssize_t n = ::read(fd, b, sizeof b);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            diff = n < 0 || at != handedlen;
            break;
        }
        if (size_t(n) > handedlen - at || std::memcmp(b, handed + at, size_t(n)) != 0) {
            diff = true;
            break;
        }
        at += size_t(n);
    }
    ::close(fd);
    return diff;
}

void atend()
{
    if (settled || !differs())
        return;
    tolvenka::host::tmpkeep(tmp);
    progkit::writefull(2, keptmsg, keptlen);
}

struct session {
    std::string name;      // FILE as given
    uint16_t trig = trigalt;
    int fd = -1;           // FILE open and locked; -1 for a new name
    struct stat was = {};  // FILE as it was read
    tolvenka::host::fileid id;  // and its identity then
    std::string text;      // its text form as the editor got it
    std::vector<finding> had;  // the checker's findings on that text
    std::vector<uint8_t> mac;  // FILE's bytes as read: the header an edit is checked against
};

bool tty() { return ::isatty(0) && ::isatty(2); }

// A name as every message shows it (a name may come from a folder of
// anyone's); made ahead of a signal handler that shows it.
std::string named(std::string_view name) { return tolvenka::showtext(name, editor.names, stderr); }

// Why an edit of FILE could not be written, found before the editor runs:
// the folder the output is renamed into, and FILE itself as tolvenka
// replaces a file (never a read-only one).  Empty when it can be.
std::string unwritable(const session& s)
{
    char* real = s.fd >= 0 ? ::realpath(s.name.c_str(), nullptr) : nullptr;
    std::string path = real ? real : s.name;
    std::free(real);
    size_t sl = path.rfind('/');
    std::string dir = sl == std::string::npos ? "." : sl == 0 ? "/" : path.substr(0, sl);
    struct stat ds;
    if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode))
        return std::strerror(ENOENT);
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return "its folder cannot be written (" + std::string(std::strerror(errno)) + ")";
    if (s.fd >= 0 && !(s.was.st_mode & S_IWUSR))
        return "read-only file, not edited";
    if (s.fd >= 0 && ::access(path.c_str(), W_OK) != 0)
        return std::strerror(errno);
    return {};
}

// Whether a write lock is held on fd's file: a read lock asked of it
// conflicts with write locks only, so a reader's read lock (which any
// reader may take) leaves the edit to go on unlocked, two editors then told
// apart by the write's identity check.
bool writelocked(int fd)
{
    struct flock l = {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &l) != 0 || l.l_type != F_UNLCK;
}

// FILE opened for writing and locked against a second edit, once the write rules (the link rule, a
// read-only file, not a plain file) allow it; then read and converted.  0, or the status to end with.
int begin(session& s)
{
    std::string final;
    if (int e = tolvenka::host::wherewrites(s.name.c_str(), final)) {
        struct stat st;
        bool ro = e == EACCES && ::stat(s.name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
        return progkit::say(s.name, ro ? "read-only file, not edited" : writewhy(s.name.c_str(), e)), 2;
    }
    // never opened where it is not a plain file (a device may act on an open)
    s.fd = ::open(final.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (s.fd < 0 && errno == ENOENT) {
        if (std::string why = unwritable(s); !why.empty())
            return progkit::say(s.name, why), 2;
        // a new name: a blank header with {AUTOCR}, and no lock to take
        std::vector<uint8_t> blank(hdrlen, ' ');
        blank[modebyte] = 1;
        std::string why;
        totext(blank, s.trig, s.text, why);
        return 0;
    }
    if (s.fd < 0)
        return progkit::say(s.name, std::strerror(errno)), 2;
    if (::fstat(s.fd, &s.was) != 0 || !S_ISREG(s.was.st_mode))
        return progkit::say(s.name, S_ISDIR(s.was.st_mode) ? std::strerror(EISDIR) : "not a regular file"), 2;
    // a write lock: only those who may write FILE can hold one, and only another editor's stops this one
    if (int e = tolvenka::host::lockwrite(s.fd); e && (e != EWOULDBLOCK || writelocked(s.fd)))
        return progkit::say(s.name, e == EWOULDBLOCK ? "locked by another process; try again later" : std::strerror(e)), 2;
    if (std::string why = unwritable(s); !why.empty())
        return progkit::say(s.name, why), 2;
    std::vector<uint8_t> data;
    std::string why;
    if (!readin(s.fd, data, why) || !totext(data, s.trig, s.text, why))
        return progkit::say(s.name, why), 2;
    s.id = tolvenka::host::idof(s.was, tolvenka::host::idhash(data.data(), data.size()));
    s.had = checktext(std::span(reinterpret_cast<const uint8_t*>(s.text.data()), s.text.size()), s.trig);
    if (ismacro(data))
        s.mac = data;
    // what a write after an edit changes, before the editor starts
    std::vector<finding> lost = checkmac(data, s.trig);
    for (const finding& f : lost)
        std::fprintf(stderr, "%s\n", render(named(s.name), f).c_str());
    if (lost.empty() || !tty())
        return 0;
    for (;;) {
        std::fputs("A write after an edit changes these as tolvenka A would. Edit anyway? (y/n) ", stderr);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin) || line[0] == 'n')
            return progkit::say(s.name, "not changed"), 1;
        if (line[0] == 'y')
            return 0;
    }
}

// FILE's name without its extension, cut so that NAME + tail fits a folder
std::string stem(const session& s, size_t tail)
{
    std::string base = s.name.substr(s.name.rfind('/') + 1);
    if (size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.resize(dot);
    return base.substr(0, NAME_MAX - std::min<size_t>(tail, NAME_MAX));
}

// The private temporary, named as FILE with .asc, so that the editor knows
// the text form.  0, or an errno value.
int maketmp(const session& s)
{
    if (int e = tolvenka::host::tmpprivate(tmp, "tolvenka-edit", stem(s, 4) + ".asc"))
        return e;
    handed = s.text.data();
    handedlen = s.text.size();
    int k = std::snprintf(keptmsg, sizeof keptmsg, "\n%s: your text is kept in %s\n", prog, named(tmp.path).c_str());
    keptlen = k > 0 ? std::min(size_t(k), sizeof keptmsg - 1) : 0;
    // after the registry's own: run first, and keep what it would remove
    tolvenka::host::onquit(atend);
    bool ok = progkit::writefull(tmp.fd, s.text.data(), s.text.size());
    int e = ok ? 0 : errno;
    if (::close(tmp.fd) != 0 && !e)
        e = errno;
    tmp.fd = -1;
    settled = 0;
    return e;
}

// The editor on the temporary through sh -c, so that one with arguments
// works; true when it ended well.  Interrupts are the editor's meanwhile.
bool runeditor()
{
    const char* ed = std::getenv("VISUAL");
    if (!ed || !*ed)
        ed = std::getenv("EDITOR");
    if (!ed || !*ed)
        ed = "vi";
    std::string cmd = std::string(ed) + " \"$1\"";
    struct sigaction ign = {}, oldint, oldquit;
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGINT, &ign, &oldint);
    ::sigaction(SIGQUIT, &ign, &oldquit);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP})
            std::signal(sig, SIG_DFL);
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), "sh", tmp.path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int st = 0;
    pid_t w = 0;  // no child's id: a failed fork started no editor
    while (pid > 0 && (w = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &oldint, nullptr);
    ::sigaction(SIGQUIT, &oldquit, nullptr);
    if (w != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::string why = w != pid                ? "the editor could not be started"
                          : WIFSIGNALED(st)       ? "the editor was killed by signal " + std::to_string(WTERMSIG(st))
                                                  : "the editor failed (exit status " + std::to_string(WEXITSTATUS(st)) + ")";
        std::fprintf(stderr, "%s: %s\n", prog, why.c_str());
        return false;
    }
    return true;
}

// The temporary kept where the editor left it, and said so after what.
void keepthere(const session& s, std::string_view what)
{
    tolvenka::host::tmpkeep(tmp);
    settled = 1;
    progkit::say(s.name, std::string(what) + "; your text is kept in ", tmp.path);
}

// The text kept in a new file beside FILE (never over one, open to its
// owner only), else where the editor left it, whose folder then stays; its
// full path is told.
void keep(const session& s, const std::vector<uint8_t>& text)
{
    std::string dir = s.name.find('/') == std::string::npos ? "." : s.name.substr(0, s.name.rfind('/'));
    std::string base = stem(s, 7);  // -NN.asc
    tolvenka::host::tempfile t;
    bool made = tolvenka::host::tmpbeside(t, dir + "/" + base + ".asc") == 0 &&
                progkit::writefull(t.fd, text.data(), text.size()) && ::fsync(t.fd) == 0;
    for (int i = 0; made && i < 100; i++) {
        // appended, not "-" + to_string(i): GCC 12 warns (-Wrestrict) on that
        std::string p = dir + "/" + base;
        if (i)
            p.append("-").append(std::to_string(i));
        p += ".asc";
        int e = tolvenka::host::tmplink(t, p);
        if (e == EEXIST)
            continue;
        if (e)
            break;
        settled = 1;
        char* full = ::realpath(p.c_str(), nullptr);
        progkit::say(s.name, "not written; your text is kept in ", full ? full : p.c_str());
        std::free(full);
        return;
    }
    tolvenka::host::tmpdiscard(t);
    keepthere(s, "not written");
}

// At a terminal: what now, after error findings.  'e', 'x' or 'Q'.
char ask()
{
    for (;;) {
        std::fputs("What now? (e)dit again, (x) exit without saving, (Q) save anyway: ", stderr);
        std::fflush(stderr);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin))
            return 'x';
        if ((line[0] == 'e' || line[0] == 'x' || line[0] == 'Q') && line[1] == '\n')
            return line[0];
    }
}

// The text converted and written over FILE, unless FILE changed since it
// was read (looked at again just before the rename); 0, or 1 with the text
// kept.
int save(session& s, const std::vector<uint8_t>& text)
{
    std::vector<uint8_t> mac;
    std::string why;
    tolvenka::host::putreq how;
    tolvenka::host::fileid none;  // a new name: still none there
    how.expect = s.fd >= 0 ? &s.id : &none;
    if (!tomac(text, mac, why, [](std::string_view) {}))
        ;
    else if (int e = tolvenka::host::putfile(s.name.c_str(), mac.data(), mac.size(), &how))
        why = !how.kept.empty() ? "changed by someone else at the last moment; their file is kept as " +
                                      tolvenka::showtext(how.kept, {}, stderr)
              : e == ESTALE     ? "changed by someone else while it was edited"
                                : writewhy(s.name.c_str(), e);
    if (why.empty() && !how.left.empty())
        progkit::say(s.name, "written, but the file it replaced is left as " + tolvenka::showtext(how.left, {}, stderr) +
                                 ": " + std::strerror(how.lefterr));
    if (why.empty()) {
        settled = 1;
        if (how.unsynced)
            progkit::say(s.name, "written, but its folder could not be synced: ", std::strerror(how.unsynced));
        return 0;
    }
    progkit::say(s.name, why);
    keep(s, text);
    return 1;
}

// Whether now has an error finding that the text had not before the edit:
// one the macro file itself brings (a "{name}" it holds as characters
// comes back as those characters) is no reason to refuse the edit.
bool newerror(const std::vector<finding>& had, const std::vector<finding>& now)
{
    std::vector<const finding*> old;
    for (const finding& f : had)
        if (f.error)
            old.push_back(&f);
    for (const finding& f : now) {
        if (!f.error)
            continue;
        auto alike = [&](const finding* o) { return o && o->kind == f.kind && o->text == f.text; };
        auto it = std::find_if(old.begin(), old.end(), alike);
        if (it == old.end())
            return true;
        *it = nullptr;
    }
    return false;
}

// An edit that moves the header's bytes: the macro the text gives parts from the one the text handed
// out gives inside the header, is longer or shorter than it, and its key stream no longer starts as
// that one's (a blank trimmed from the header's line, a character typed into it).  An edit in place
// moves nothing, nor does what the handed text lost already (told, and agreed to, before the editor).
// The error the write is refused for, placed where M wrote that header byte; none where none moved.
std::vector<finding> moved(std::string_view handed, std::span<const uint8_t> text)
{
    std::vector<uint8_t> was, now;
    std::string why;
    auto none = [](std::string_view) {};
    if (!tomac({reinterpret_cast<const uint8_t*>(handed.data()), handed.size()}, was, why, none) ||
        !tomac(text, now, why, none))
        return {};
    const size_t n = std::min(now.size(), was.size());
    const size_t p = size_t(std::mismatch(now.begin(), now.begin() + long(n), was.begin()).first - now.begin());
    const size_t k = std::min<size_t>(16, n - std::min<size_t>(n, hdrlen));
    if (p >= hdrlen || now.size() == was.size() || (k > 0 && std::equal(&now[hdrlen], &now[hdrlen] + k, &was[hdrlen])))
        return {};
    const long d = long(now.size()) - long(was.size());
    const std::string by = std::to_string(d < 0 ? -d : d) + (d == 1 || d == -1 ? " byte" : " bytes");
    const uint32_t line = p <= modebyte ? 1 : 2, col = uint32_t(p <= modebyte ? p + 1 : p - modebyte);
    return {{line, col, true, chkheader,
             "the header's bytes move from byte " + std::to_string(p) + " on: " + by +
                 (d < 0 ? " taken from" : " added to") + " the header shift the key stream " + by +
                 (d < 0 ? " earlier" : " later"),
             {}}};
}

// Edit, check, and ask or keep, until the text is written or given up.
int edit(session& s)
{
    for (;;) {
        bool ran = runeditor();
        // read no more than a write could take; what cannot be read or is
        // too large stays where it is
        progkit::input in;
        progkit::readpath(tmp.path.c_str(), maxlen, in, true);
        if (in.err || in.over || in.kind != progkit::regular) {
            std::string why = in.err ? "your text cannot be read back (" + std::string(std::strerror(in.err)) + ")"
                              : in.over ? "your text is " + grouped(in.size) + (in.more ? " bytes or more" : " bytes") +
                                              ", more than " + grouped(maxlen) + " (not written)"
                                        : "your text is " + std::string(progkit::kindname(in.kind)) +
                                              ", not a regular file (not written)";
            keepthere(s, why);
            return 1;
        }
        std::vector<uint8_t> text = std::move(in.data);
        bool changed = std::string_view(reinterpret_cast<const char*>(text.data()), text.size()) != s.text;
        if (!ran) {
            if (changed) {
                keep(s, text);
            } else {
                settled = 1;
                progkit::say(s.name, "not changed");
            }
            return 1;
        }
        if (!changed) {
            settled = 1;
            progkit::say(s.name, "no changes made");
            return 0;
        }
        std::vector<finding> found = checktext(text, s.trig, s.mac);
        for (finding& f : moved(s.text, text))
            found.push_back(std::move(f));
        for (const finding& f : found)
            std::fprintf(stderr, "%s\n", render(named(s.name), f).c_str());
        bool fresh = newerror(s.had, found);
        char what = !fresh ? 'Q' : tty() ? ask() : 'x';
        if (what == 'e')
            continue;
        if (what == 'x') {
            keep(s, text);
            return 1;
        }
        int r = save(s, text);
        bool errors = std::any_of(found.begin(), found.end(), [](const finding& f) { return f.error; });
        if (r == 0 && errors && !fresh)
            progkit::say(s.name, "written; the errors above were in its text form before this edit");
        return r;
    }
}

// FILE and the trigger key from the options; -1, or the status to end with.
int parse(int argc, char** argv, session& s)
{
    progkit::args a;
    if (int r = progkit::parse(editor, argc, argv, a); r >= 0)
        return r;
    s.trig = plain ? trigplain : trigalt;
    if (a.files.empty() || !*a.files[0])
        return progkit::usage("no FILE given");
    s.name = a.files[0];
    if (s.name == "-")
        return progkit::usage("standard input cannot be edited; name a file");
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    session s;
    if (int r = parse(argc, argv, s); r >= 0)
        return r;
    if (int r = begin(s))
        return r;
    if (int e = maketmp(s)) {
        settled = 1;
        progkit::say(s.name, std::string("no private temporary: ") + std::strerror(e));
        return 2;
    }
    // from here a text is handed out: memory that runs out keeps it
    progkit::nomemory(1);
    int r = edit(s);
    tolvenka::host::tmpdiscard(tmp);
    return r;
}

// tolvenka-edit FILE: a macro file edited as its text form, as crontab -e
// edits a table.  FILE is written only from a text that passes the checker
// or that the user saves anyway; else the text is kept in a new file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "kit.h"
#include "macform.h"
#include "rt.h"

namespace {

const kit::option table[] = {kit::qkey};

const kit::program editor = {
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
};
const char* const prog = editor.name;

// The temporary, for the end of the run however it ends (onquit: only
// async-signal-safe calls).
char tmpdir[4096], tmpfile[4096 + 256];

// An edited text neither written nor kept yet: an end by a signal then
// leaves the temporary where it is and says where.
volatile sig_atomic_t pending;
char pendmsg[sizeof tmpfile + 64];
size_t pendlen;

void tmpclean()
{
    if (pending) {
        kit::writefull(2, pendmsg, pendlen);
        return;
    }
    if (tmpfile[0])
        ::unlink(tmpfile);
    if (tmpdir[0])
        ::rmdir(tmpdir);
}

struct session {
    std::string name;      // FILE as given
    uint16_t trig = trigalt;
    int fd = -1;           // FILE open and locked; -1 for a new name
    struct stat was = {};  // FILE as it was read
    std::string text;      // its text form as the editor got it
    std::vector<finding> had;  // the checker's findings on that text
};

bool tty() { return ::isatty(0) && ::isatty(2); }

// FILE as a finding names it, its control bytes shown as tolvenka-check
// shows them (a name may come from a folder of anyone's)
std::string named(const session& s) { return tolvenka::showtext(s.name, {.always = true}, stderr); }

bool unchanged(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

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

// FILE opened and locked against a second edit, read and converted; 0, or
// the status to end with.
int begin(session& s)
{
    for (int tries = 0; tries < 10; tries++) {
        s.fd = ::open(s.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (s.fd < 0 && errno == ENOENT) {
            if (std::string why = unwritable(s); !why.empty())
                return kit::say(s.name, why), 2;
            // a new name: a blank header with {AUTOCR}, and no lock to take
            std::vector<uint8_t> blank(hdrlen, ' ');
            blank[modebyte] = 1;
            std::string why;
            totext(blank, s.trig, s.text, why);
            return 0;
        }
        if (s.fd < 0)
            return kit::say(s.name, std::strerror(errno)), 2;
        if (::flock(s.fd, LOCK_EX | LOCK_NB) != 0) {
            bool busy = errno == EWOULDBLOCK;
            kit::say(s.name, busy ? "being edited (by another tolvenka-edit); try again later" : std::strerror(errno));
            return 2;
        }
        // locked: still the file of that name, or replaced meanwhile
        struct stat now;
        if (::fstat(s.fd, &s.was) == 0 && ::stat(s.name.c_str(), &now) == 0 && now.st_dev == s.was.st_dev &&
            now.st_ino == s.was.st_ino)
            break;
        ::close(s.fd);
        s.fd = -1;
    }
    if (s.fd < 0)
        return kit::say(s.name, "keeps changing; not edited"), 2;
    if (!S_ISREG(s.was.st_mode))
        return kit::say(s.name, S_ISDIR(s.was.st_mode) ? std::strerror(EISDIR) : "not a regular file"), 2;
    if (std::string why = unwritable(s); !why.empty())
        return kit::say(s.name, why), 2;
    ::fcntl(s.fd, F_SETFL, O_RDONLY);
    std::vector<uint8_t> data;
    std::string why;
    if (!readin(s.fd, data, why) || !totext(data, s.trig, s.text, why))
        return kit::say(s.name, why), 2;
    s.had = checktext(std::span(reinterpret_cast<const uint8_t*>(s.text.data()), s.text.size()), s.trig);
    // what a write after an edit changes, before the editor starts
    std::vector<finding> lost = checkmac(data, s.trig);
    for (const finding& f : lost)
        std::fprintf(stderr, "%s\n", render(named(s), f).c_str());
    if (lost.empty() || !tty())
        return 0;
    for (;;) {
        std::fputs("A write after an edit changes these as tolvenka A would. Edit anyway? (y/n) ", stderr);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin) || line[0] == 'n')
            return kit::say(s.name, "not changed"), 1;
        if (line[0] == 'y')
            return 0;
    }
}

// The private temporary, named as FILE with .asc, so that the editor knows
// the text form.
bool maketmp(const session& s)
{
    const char* t = std::getenv("TMPDIR");
    std::string dir = std::string(t && *t ? t : "/tmp") + "/tolvenka-edit.XXXXXX";
    std::string base = s.name.substr(s.name.rfind('/') + 1);
    if (size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.resize(dot);
    if (dir.size() >= sizeof tmpdir || base.size() > 200) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::strcpy(tmpdir, dir.c_str());
    tolvenka::host::onquit(tmpclean);
    if (!::mkdtemp(tmpdir)) {
        tmpdir[0] = 0;
        return false;
    }
    std::snprintf(tmpfile, sizeof tmpfile, "%s/%s.asc", tmpdir, base.c_str());
    int fd = ::open(tmpfile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && kit::writefull(fd, s.text.data(), s.text.size());
    ok = fd >= 0 && ::close(fd) == 0 && ok;
    return ok;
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
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), "sh", tmpfile, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int st = 0;
    pid_t w = -1;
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

// The text kept in a new file beside FILE (never over one), else in the
// temporary's folder, which then stays; its full path is told.
void keep(const session& s, const std::vector<uint8_t>& text)
{
    std::string dir = s.name.find('/') == std::string::npos ? "." : s.name.substr(0, s.name.rfind('/') + 1);
    std::string base = s.name.substr(s.name.rfind('/') + 1);
    if (size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.resize(dot);
    // open to no one the macro file is not open to (it may be private)
    mode_t mode = s.fd >= 0 ? s.was.st_mode & 0666 : 0666;
    for (const std::string& where : {dir, std::string(tmpdir)})
        for (int i = 0; i < 100; i++) {
            std::string p = where + "/" + base + (i ? "-" + std::to_string(i) : "") + ".asc";
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                break;
            bool ok = kit::writefull(fd, text.data(), text.size());
            ok = ::fsync(fd) == 0 && ok;
            if (::close(fd) != 0 || !ok) {
                ::unlink(p.c_str());
                break;
            }
            pending = 0;
            char* full = ::realpath(p.c_str(), nullptr);
            kit::say(s.name, "not written; your text is kept in ", full ? full : p.c_str());
            std::free(full);
            if (where == tmpdir)
                tmpdir[0] = 0;  // stays, with the text in it
            return;
        }
    // the temporary itself, as the editor left it, stays
    pending = 0;
    tmpdir[0] = 0;
    std::string left = tmpfile;
    tmpfile[0] = 0;
    kit::say(s.name, "not written; your text is kept in ", left);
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
// was read; 0, or 1 with the text kept.
int save(session& s, const std::vector<uint8_t>& text)
{
    std::vector<uint8_t> mac;
    std::string why;
    struct stat now;
    bool there = ::stat(s.name.c_str(), &now) == 0;
    if (s.fd < 0 ? there : !there || !unchanged(now, s.was))
        why = "changed by someone else while it was edited";
    else if (!tomac(text, mac, why, [](std::string_view) {}))
        ;
    else if (int e = tolvenka::host::putfile(s.name.c_str(), mac.data(), mac.size()))
        why = writewhy(s.name.c_str(), e);
    if (why.empty()) {
        pending = 0;
        return 0;
    }
    kit::say(s.name, why);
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

// Edit, check, and ask or keep, until the text is written or given up.
int edit(session& s)
{
    for (;;) {
        bool ran = runeditor();
        std::vector<uint8_t> text;
        std::string why;
        int fd = ::open(tmpfile, O_RDONLY | O_CLOEXEC);
        bool got = fd >= 0 && drain(fd, text, why);
        if (fd >= 0)
            ::close(fd);
        if (!got) {
            kit::say(tmpfile, fd < 0 ? std::strerror(errno) : why.c_str());
            kit::say(s.name, "not changed");
            return 1;
        }
        bool changed = std::string_view(reinterpret_cast<const char*>(text.data()), text.size()) != s.text;
        if (!ran) {
            if (changed)
                keep(s, text);
            else
                kit::say(s.name, "not changed");
            return 1;
        }
        if (!changed) {
            kit::say(s.name, "no changes made");
            return 0;
        }
        int k = std::snprintf(pendmsg, sizeof pendmsg, "\n%s: your text is kept in %s\n", prog, tmpfile);
        pendlen = k > 0 ? std::min(size_t(k), sizeof pendmsg - 1) : 0;
        pending = 1;
        std::vector<finding> found = checktext(text, s.trig);
        for (const finding& f : found)
            std::fprintf(stderr, "%s\n", render(named(s), f).c_str());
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
            kit::say(s.name, "written; the errors above were in its text form before this edit");
        return r;
    }
}

// FILE and the trigger key from the options; -1, or the status to end with.
int parse(int argc, char** argv, session& s)
{
    kit::args a;
    if (int r = kit::parse(editor, argc, argv, a); r >= 0)
        return r;
    if (!a.opts.empty())
        s.trig = trigplain;
    if (a.files.empty() || !*a.files[0])
        return kit::usage("no FILE given");
    s.name = a.files[0];
    if (s.name == "-")
        return kit::usage("standard input cannot be edited; name a file");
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
    if (!maketmp(s)) {
        kit::say(s.name, std::string("no private temporary: ") + std::strerror(errno));
        return 2;
    }
    int r = edit(s);
    tmpclean();
    return r;
}

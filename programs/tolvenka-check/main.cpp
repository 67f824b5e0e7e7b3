// tolvenka-check FILE...: where a text form (.asc) or a macro file (.mac)
// would go wrong in a conversion, as FILE:LINE:COLUMN: lines.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "convert.h"
#include "diskio.h"
#include "host.h"
#include "rt.h"

using namespace tolvenka;

namespace {

const char help[] =
    "Usage: tolvenka-check [-qkey] [--form=text|macro] [--color=WHEN] FILE...\n"
    "Check tolvenka text forms (.asc) and macro files (.mac) before converting them.\n"
    "\n"
    "A text form is read exactly as 'tolvenka A' reads it: unknown key names (with\n"
    "the nearest known one), unclosed braces, a header that shifts the mode byte or\n"
    "the key stream, numeric tokens that wrap or leave digits unread, continuation\n"
    "markers that drop more than a line end, and texts too large to convert.\n"
    "A macro file is checked for whether 'tolvenka M' succeeds and for every byte\n"
    "that would not come back from its text form, with its byte offset.\n"
    "\n"
    "A FILE that exists is that file: .asc is a text form, .mac a macro file (any\n"
    "case), any other name is told by its content.  Otherwise FILE is taken as\n"
    "tolvenka takes it: DEMO checks demo.asc and demo.mac, whichever exist.\n"
    "\n"
    "  -qkey          host commands open with f7 instead of Alt-f7 (as tolvenka -qkey)\n"
    "  --form=FORM    read every FILE as a text form (text) or a macro file (macro)\n"
    "  --color=WHEN   colour the findings: always, never or auto (at a terminal,\n"
    "                 unless NO_COLOR is set); at a terminal each finding shows its\n"
    "                 line with a caret under the place\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Findings go to standard output as FILE:LINE:COLUMN: error|warning: text.\n"
    "Exit status: 0 nothing found, 1 findings, 2 usage error or unreadable file.\n";

constexpr size_t readmax = maxlen + 1;  // the first size tolvenka refuses

enum form : uint8_t { anyform, textform, macroform };

struct settings {
    uint16_t trig = trigalt;
    form only = anyform;
    bool color = false, carets = false;
};

// A file name as a message line on to shows it: no control byte breaks the
// line, and no 8-bit one reaches a terminal.
std::string named(const char* s, FILE* to)
{
    return showtext(s, {.always = true}, to);
}

void fail(const std::string& name, const char* why)
{
    std::fprintf(stderr, "tolvenka-check: %s: %s\n", named(name.c_str(), stderr).c_str(), why);
}

// An input as read: at most readmax bytes, whatever it is (a device or a
// pipe never ends); size is what it holds, told by fstat where it can be.
struct input {
    std::vector<uint8_t> data;
    uint64_t size = 0;
    bool more = false;  // size is a lower bound: more was not read
};

bool readfd(int fd, input& in, std::string& why)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = std::strerror(EISDIR);
        return false;
    }
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) >= readmax) {
        in.size = uint64_t(st.st_size);
        return true;
    }
    in.data.resize(readmax);
    size_t n = 0;
    while (n < readmax) {
        ssize_t r = ::read(fd, in.data.data() + n, readmax - n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (r == 0)
            break;
        n += size_t(r);
    }
    in.data.resize(n);
    in.size = n;
    if (n == readmax) {
        in.data.clear();
        in.more = true;
    }
    return true;
}

bool readpath(const char* path, input& in, std::string& why)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = readfd(fd, in, why);
    ::close(fd);
    return ok;
}

// "asc" or "mac" from the name's extension, any case; empty otherwise.
form formofname(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos)
        return anyform;
    std::string e = base.substr(dot + 1);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return e == "asc" ? textform : e == "mac" ? macroform : anyform;
}

// By content, as Vim tells the text form: the mode token at byte 61 of the
// first line; else a macro file: a whole header with mode byte 0 or 1.
form formofdata(const std::vector<uint8_t>& d)
{
    std::string_view s(reinterpret_cast<const char*>(d.data()), d.size());
    std::string_view first = s.substr(0, s.find('\n'));
    for (std::string_view m : crnames)
        if (first.size() > modebyte + m.size() + 1 && first[modebyte] == '{' &&
            first.substr(modebyte + 1).starts_with(m) && first[modebyte + 1 + m.size()] == '}')
            return textform;
    return d.size() >= hdrlen && d[modebyte] <= 1 ? macroform : anyform;
}

// The host file that the platform's open of name reached: the descriptor
// it opened, named in /proc.  Empty when name opens nothing.
std::string platfile(const char* name)
{
    auto fds = [] {
        std::vector<int> v;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d))
                    v.push_back(std::atoi(e->d_name));
            closedir(d);
        }
        return v;
    };
    const std::vector<int> before = fds();
    fcb* f = blckopen(name, 0);
    if (!f)
        return {};
    std::string path;
    for (int fd : fds())
        if (std::find(before.begin(), before.end(), fd) == before.end()) {
            char buf[4096];
            ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
            if (n > 0 && size_t(n) < sizeof buf)
                path.assign(buf, size_t(n));
        }
    blckclose(f);
    xfree(f);
    return path.empty() ? name : path;  // no /proc: the name as tolvenka spelt it
}

// How findings name a host file that the word reached by tolvenka's rules:
// the word's own folder and the file's name when that is the same file,
// else the path, relative to the working directory where it is below it.
std::string shownas(const char* word, const std::string& path)
{
    const char* slash = std::strrchr(word, '/');
    const std::string mine = std::string(word, slash ? size_t(slash + 1 - word) : 0) + path.substr(path.rfind('/') + 1);
    struct stat a, b;
    if (stat(mine.c_str(), &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return mine;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    std::string c = cwd;
    if (c != "/")
        c += '/';
    return path.starts_with(c) ? path.substr(c.size()) : path;
}

struct target {
    std::string path, name;  // to open; as findings name it
    form how;
};

// The files a word names: the host file of that name when there is one,
// else the text form and the macro file that tolvenka would open for it.
bool resolve(const char* word, const settings& s, std::vector<target>& out)
{
    struct stat st;
    if (stat(word, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
        out.push_back({word, word, s.only ? s.only : formofname(word)});
        return true;
    }
    std::string base, ext;
    if (!wordbase(word, base, ext)) {
        fail(word, "File name too long");
        return false;
    }
    form want = s.only ? s.only : formofname("." + ext);
    for (form f : {textform, macroform}) {
        if (want && want != f)
            continue;
        const std::string dosname = base + (f == textform ? ".asc" : ".mac");
        const std::string p = platfile(dosname.c_str());
        if (!p.empty())
            out.push_back({p, shownas(word, p), f});
    }
    if (out.empty()) {
        fail(word, std::strerror(ENOENT));
        return false;
    }
    return true;
}

// Checks one file: its findings printed; false when it could not be read.
bool checkone(const target& t, const settings& s, bool& found)
{
    input in;
    std::string why;
    if (!readpath(t.path.c_str(), in, why)) {
        fail(t.name, why.c_str());
        return false;
    }
    std::vector<finding> v;
    if (in.data.empty() && in.size >= readmax) {
        v.push_back(oversize(in.size, in.more));
    } else {
        form how = t.how ? t.how : formofdata(in.data);
        if (!how) {
            fail(t.name, "neither a text form nor a macro file; give --form=text or --form=macro");
            return false;
        }
        v = how == textform ? checktext(in.data, s.trig) : checkmac(in.data, s.trig);
    }
    const std::string name = named(t.name.c_str(), stdout);
    for (const finding& f : v)
        std::printf("%s\n", render(name, f, in.data, s.color, s.carets).c_str());
    found = found || !v.empty();
    return true;
}

// The status, unless what went to standard output was not all written: a
// help text or a list of findings cut short is a failure of its own.
int written(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tolvenka-check: standard output: %s\n", std::strerror(errno));
        return 2;
    }
    return status;
}

int usage(const char* what, const char* a)
{
    std::fprintf(stderr, "tolvenka-check: %s '%s'\nTry 'tolvenka-check --help'.\n", what, named(a, stderr).c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    platuse(hostplat());
    std::vector<const char*> files;
    settings s;
    const char* color = "auto";
    bool opts = true;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (opts && std::strcmp(a, "--") == 0) {
            opts = false;
        } else if (opts && std::strcmp(a, "--help") == 0) {
            std::fputs(help, stdout);
            return written(0);
        } else if (opts && std::strcmp(a, "--version") == 0) {
            std::puts("tolvenka-check " TOLVENKA_VERSION);
            return written(0);
        } else if (opts && std::strcmp(a, "-qkey") == 0) {
            s.trig = trigplain;
        } else if (opts && std::strncmp(a, "--form=", 7) == 0) {
            std::string_view f(a + 7);
            if (f != "text" && f != "macro")
                return usage("--form takes text or macro, not", a + 7);
            s.only = f == "text" ? textform : macroform;
        } else if (opts && (std::strcmp(a, "--color") == 0 || std::strncmp(a, "--color=", 8) == 0)) {
            color = a[7] ? a + 8 : "always";
            if (std::strcmp(color, "always") && std::strcmp(color, "never") && std::strcmp(color, "auto"))
                return usage("--color takes always, never or auto, not", color);
        } else if (opts && a[0] == '-' && a[1]) {
            return usage("unknown option", a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs("tolvenka-check: no file given\nTry 'tolvenka-check --help'.\n", stderr);
        return 2;
    }
    const char* term = std::getenv("TERM");
    const char* nocolor = std::getenv("NO_COLOR");
    s.carets = isatty(STDOUT_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
    s.color = std::strcmp(color, "always") == 0 ||
              (std::strcmp(color, "auto") == 0 && s.carets && !(nocolor && *nocolor));

    bool found = false, failed = false;
    for (const char* word : files) {
        std::vector<target> ts;
        if (!resolve(word, s, ts)) {
            failed = true;
            continue;
        }
        for (const target& t : ts)
            failed = !checkone(t, s, found) || failed;
    }
    return written(failed ? 2 : found ? 1 : 0);
}

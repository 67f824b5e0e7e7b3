// tolvenka-check FILE...: where a text form (.asc) or a macro file (.mac)
// would go wrong in a conversion, as FILE:LINE:COLUMN: lines.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "convert.h"
#include "diskio.h"
#include "host.h"
#include "kit.h"
#include "rt.h"

using namespace tolvenka;

namespace {

const char* const forms[] = {"text", "macro"};
const char* const whens[] = {"always", "never", "auto"};
const progkit::option formopt = {"--form", "read every FILE as a text form (text) or a macro file (macro)", progkit::eqarg,
                             "FORM", forms};
const progkit::option coloropt = {"--color",
                              "colour the findings: always, never or auto (at a terminal,\n"
                              "unless NO_COLOR is set); at a terminal each finding shows its\n"
                              "line with a caret under the place",
                              progkit::maybearg, "WHEN", whens, "always"};
const progkit::option wasopt = {"--was", "the macro file the text forms were made from: their header bytes\n"
                                     "that differ from its are told (a text alone cannot tell), and a\n"
                                     "header that would shift the keys is an error",
                            progkit::eqarg, "FILE.mac"};
const progkit::option nameopt = {"--name", "the name the findings give standard input (FILE -)", progkit::eqarg,
                             "NAME"};
const progkit::option werror = {"--werror", "warnings count as errors: status 1"};
const progkit::option table[] = {progkit::qkey, formopt, coloropt, wasopt, nameopt, werror};

const progkit::program checker = {
    .name = "tolvenka-check",
    .operands = "FILE...",
    .about = "Check tolvenka text forms (.asc) and macro files (.mac) before converting them.\n"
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
             "FILE - reads standard input.\n",
    .opts = table,
    .tail = "Findings go to standard output as FILE:LINE:COLUMN: error|warning: text.\n"
            "At a terminal a last line counts the errors and warnings.\n"
            "Exit status: 0 no error found (warnings alone, unless --werror), 1 errors,\n"
            "2 usage error, unreadable file or out of memory.\n",
    .names = {.always = true},
};

enum form : uint8_t { anyform, textform, macroform };

struct settings {
    uint16_t trig = trigalt;
    form only = anyform;
    bool color = false, carets = false, werror = false;
    const char* stdname = "-";         // standard input's name in findings
    std::vector<uint8_t> was;          // --was: the macro file, or empty
    size_t errors = 0, warnings = 0;   // found so far
};

// A file name as a message line on to shows it: no control byte breaks the
// line, and no 8-bit one reaches a terminal.
std::string named(const char* s, FILE* to)
{
    return showtext(s, {.always = true}, to);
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
    return ismacro(d) ? macroform : anyform;
}

// The host file that the platform's open of name reached, as the host
// tells it.  Empty when name opens nothing.
std::string platfile(const char* name)
{
    fcb* f = blckopen(name, 0);
    if (!f)
        return {};
    std::string path = tolvenka::host::hostfile(&f->d);
    blckclose(f);
    xfree(f);
    return path;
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
    if (std::strcmp(word, "-") == 0) {
        out.push_back({word, s.stdname, s.only});  // --name names; the content tells
        return true;
    }
    struct stat st;
    if (stat(word, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
        out.push_back({word, word, s.only ? s.only : formofname(word)});
        return true;
    }
    std::string base, ext;
    if (!wordbase(word, base, ext)) {
        progkit::say(word, "File name too long");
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
        progkit::say(word, std::strerror(ENOENT));
        return false;
    }
    return true;
}

// Checks one file: its findings printed; false when it could not be read.
bool checkone(const target& t, settings& s)
{
    progkit::input in;
    if (t.path == "-")
        progkit::readfd(STDIN_FILENO, maxlen, in);
    else
        progkit::readpath(t.path.c_str(), maxlen, in);
    if (in.err) {
        progkit::say(t.name, std::strerror(in.err));
        return false;
    }
    std::vector<finding> v;
    if (in.over) {
        v.push_back(oversize(in.size, in.more));
    } else {
        form how = t.how ? t.how : formofdata(in.data);
        if (!how) {
            progkit::say(t.name, "neither a text form nor a macro file; give --form=text or --form=macro");
            return false;
        }
        v = how == textform ? checktext(in.data, s.trig, s.was) : checkmac(in.data, s.trig);
    }
    const std::string name = named(t.name.c_str(), stdout);
    for (finding& f : v) {
        f.error = f.error || s.werror;
        std::printf("%s\n", render(name, f, in.data, s.color, s.carets).c_str());
        (f.error ? s.errors : s.warnings)++;
    }
    return true;
}

// clang's last line: "2 errors and 1 warning".
std::string counted(size_t errors, size_t warnings)
{
    auto n = [](size_t k, const char* what) { return std::to_string(k) + " " + what + (k == 1 ? "" : "s"); };
    if (!errors || !warnings)
        return errors ? n(errors, "error") : n(warnings, "warning");
    return n(errors, "error") + " and " + n(warnings, "warning");
}

// --was: the macro file read whole; false, told, when it is none.
bool readwas(const char* path, settings& s)
{
    progkit::input in;
    progkit::readpath(path, maxlen, in);
    if (in.err) {
        progkit::say(path, std::strerror(in.err));
        return false;
    }
    if (in.over || !ismacro(in.data)) {
        progkit::say(path, "not a macro file (--was)");
        return false;
    }
    s.was = std::move(in.data);
    return true;
}

// The settings the options give; -1, or the status to end with.
int parse(int argc, char** argv, settings& s, std::vector<const char*>& files)
{
    progkit::args a;
    if (int r = progkit::parse(checker, argc, argv, a); r >= 0)
        return r;
    const char* color = "auto";
    for (const progkit::given& g : a.opts) {
        if (progkit::is(g, progkit::qkey))
            s.trig = trigplain;
        else if (progkit::is(g, formopt))
            s.only = std::strcmp(g.value, "text") == 0 ? textform : macroform;
        else if (progkit::is(g, wasopt) && !readwas(g.value, s))
            return 2;
        else if (progkit::is(g, nameopt))
            s.stdname = g.value;
        else if (progkit::is(g, werror))
            s.werror = true;
        else if (progkit::is(g, coloropt))
            color = g.value;
    }
    files = a.files;
    if (files.empty())
        return progkit::usage("no file given");
    const char* term = std::getenv("TERM");
    const char* nocolor = std::getenv("NO_COLOR");
    s.carets = isatty(STDOUT_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
    s.color = std::strcmp(color, "always") == 0 ||
              (std::strcmp(color, "auto") == 0 && s.carets && !(nocolor && *nocolor));
    return -1;
}

}  // namespace

namespace {

int run(int argc, char** argv)
{
    settings s;
    std::vector<const char*> files;
    if (int r = parse(argc, argv, s, files); r >= 0)
        return r;
    bool failed = false;
    for (const char* word : files) {
        std::vector<target> ts;
        if (!resolve(word, s, ts)) {
            failed = true;
            continue;
        }
        for (const target& t : ts)
            failed = !checkone(t, s) || failed;
    }
    if (s.carets && s.errors + s.warnings)
        std::printf("%s\n", counted(s.errors, s.warnings).c_str());
    // warnings alone pass, as a compiler's do
    return progkit::written(failed ? 2 : s.errors ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv)
{
    platuse(hostplat());
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // the findings so far stay; stderr's unbuffered write needs no memory
        std::fprintf(stderr, "%s: out of memory\n", checker.name);
        return progkit::written(2);
    }
}

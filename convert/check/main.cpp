// tolvenka-check FILE...: where a text form (.asc) or a macro file (.mac)
// would go wrong in a conversion, as FILE:LINE:COLUMN: lines.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "check.h"
#include "convert.h"
#include "rt.h"

namespace {

// The exit statuses promised here are the ones main returns, so the two must change together.
const char help[] =
    "Usage: tolvenka-check [-qkey] FILE...\n"
    "Check tolvenka text forms (.asc) and macro files (.mac) before converting them.\n"
    "\n"
    "A .asc is read exactly as 'tolvenka A' reads it: unknown key names (with the\n"
    "nearest known one), unclosed braces, a header that shifts the mode byte or the\n"
    "key stream, numeric tokens that wrap or leave digits unread, continuation\n"
    "markers that drop more than a line end, and texts too large to convert.\n"
    "A .mac is checked for whether 'tolvenka M' succeeds and for every byte that\n"
    "would not come back from its text form, with its byte offset.\n"
    "\n"
    "  -qkey      host commands open with f7 instead of Alt-f7 (as tolvenka -qkey)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Findings go to standard output as FILE:LINE:COLUMN: error|warning: text.\n"
    "Exit status: 0 nothing found, 1 findings, 2 usage error or unreadable file.\n";

// A file name as a message line on to shows it: no control byte breaks the
// line, and no 8-bit one reaches a terminal.
std::string named(const char* s, FILE* to)
{
    return tolvenka::showtext(s, {.always = true}, to);
}

// Appends to data without clearing it, so the caller passes an empty vector. On false, why holds
// the reason and data may already hold part of the file.
bool readall(const char* path, std::vector<uint8_t>& data, std::string& why)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    // On Linux, fopen opens a directory for reading and only the read fails, so it is turned away
    // here. If fstat itself fails, the read goes ahead and decides.
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        why = std::strerror(EISDIR);
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    // fread gives 0 both at the end of the file and on an error; only ferror tells them apart.
    // errno is read before fclose, which may change it.
    bool bad = std::ferror(f);
    if (bad)
        why = std::strerror(errno);
    std::fclose(f);
    return !bad;
}

// "asc" or "mac" from the name's extension, any case; empty otherwise.
std::string kindof(const char* path)
{
    // Only the part after the last slash is searched, so "a.mac/notes" has no extension, while
    // "x.old.ASC" gives "asc".
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    const char* dot = std::strrchr(base, '.');
    if (!dot)
        return {};
    std::string e(dot + 1);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return e == "asc" || e == "mac" ? e : std::string();
}

// The status, unless what went to standard output was not all written: a
// help text or a list of findings cut short is a failure of its own.
int written(int status)
{
    // The flush pushes out what is still buffered, and ferror also catches an earlier write that
    // failed. Either one replaces a status of 0 or 1 with 2.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tolvenka-check: standard output: %s\n", std::strerror(errno));
        return 2;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> files;
    uint16_t trig = trigalt;
    bool opts = true;
    // Every argument is read before the first file is opened, so -qkey counts for all files, even
    // those named ahead of it. --help, --version and an unknown option end the run at once,
    // whichever comes first.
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
            trig = trigplain;
        } else if (opts && a[0] == '-' && a[1]) {
            std::fprintf(stderr, "tolvenka-check: unknown option '%s'\nTry 'tolvenka-check --help'.\n",
                         named(a, stderr).c_str());
            return 2;
        } else {
            // A lone "-" lands here too, as does anything after "--"; "-" has no extension, so
            // kindof refuses it later.
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs("tolvenka-check: no file given\nTry 'tolvenka-check --help'.\n", stderr);
        return 2;
    }

    bool found = false, failed = false;
    // A file that can't be used sets failed and the loop goes on, so the others are still checked.
    for (const char* path : files) {
        const std::string name = named(path, stderr);
        const std::string kind = kindof(path);
        if (kind.empty()) {
            std::fprintf(stderr, "tolvenka-check: %s: not a .asc or .mac file\n", name.c_str());
            failed = true;
            continue;
        }
        std::vector<uint8_t> data;
        std::string why;
        if (!readall(path, data, why)) {
            std::fprintf(stderr, "tolvenka-check: %s: %s\n", name.c_str(), why.c_str());
            failed = true;
            continue;
        }
        const std::vector<finding> v = kind == "asc" ? checktext(data) : checkmac(data, trig);
        // Named a second time because the text is made for the stream it goes to: name is for
        // stderr, out for stdout.
        const std::string out = named(path, stdout);
        for (const finding& f : v)
            std::printf("%s\n", render(out, f).c_str());
        // Warnings count as much as errors here.
        found = found || !v.empty();
    }
    // A failure outranks findings: one unreadable file and one with findings give 2, not 1.
    return written(failed ? 2 : found ? 1 : 0);
}

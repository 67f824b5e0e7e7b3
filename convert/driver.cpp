// The conversion driver: one conversion per run, M (macro file to text
// form) or A (text form to macro file).  Every failure is a fatal report.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "diskio.h"
#include "rt.h"

using namespace tolvenka;

namespace {

constexpr uint16_t wordmax = 59;    // kept of the file-name word
constexpr uint16_t namemax = 39;    // a base name or a file name
constexpr size_t basemax = namemax - 4;  // leaves room for ".mac"

const char usage[] = "tolvenka requires mode (mtoa or atom) and file name";
const char badmode[] = "tolvenka requires convert mode of M for mac-asc or A for asc-mac";
const char help[] =
    "usage: tolvenka [-qkey] M|A file\n"
    "  M      converts file.mac (the macro file) to file.asc (its text form)\n"
    "  A      converts file.asc to file.mac\n"
    "  -qkey  host commands open with f7 instead of Alt-f7\n"
    "Only the mode's first letter counts, in either case; file's extension is ignored.\n"
    "tolvenka --help, tolvenka --version; man tolvenka\n";

// What follows the last "/", "\\" or drive colon.
const char* filepart(const char* word)
{
    const char* f = word;
    drivepart(f);
    for (const char* c = f; *c; c++)
        if (*c == '/' || *c == '\\')
            f = c + 1;
    return f;
}

// The reason a file could not be opened or made, before the report itself, unless the file services
// gave their own since said: the failing call's, or that the name was looked for in its 8.3 form.
void why(const char* name, unsigned said)
{
    int e = errno;
    if (reported() != said || !e)
        return;
    dosfcb f{};
    const char* part = filepart(name);
    std::string want(part), got;
    for (char& c : want)
        c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    if (e == ENOENT && plat->parse(part, &f) == 0) {
        got.assign(f.name, strnlen(f.name, 8));
        got.erase(got.find_last_not_of(' ') + 1);
        std::string ext(f.ext, 3);
        ext.erase(ext.find_last_not_of(' ') + 1);
        got += ext.empty() ? "" : "." + ext;
    }
    report(name, !got.empty() && got != want ? "names are 8.3: looked for " + got : std::strerror(e));
}

}  // namespace

// The base name ends at the first point of the (cut) word's file-name
// part, so that a point in a directory name picks no other file.
bool wordbase(const char* word, std::string& base, std::string& ext)
{
    char w[wordmax + 1];
    padcopy(w, word, wordmax);
    const char* dot = std::strchr(filepart(w), '.');
    base.assign(w, dot ? size_t(dot - w) : std::strlen(w));
    ext = dot ? dot + 1 : "";
    return base.size() <= basemax;
}

namespace {

// The command line: a lone --help or --version answered (its status), else the mode and the names of
// the input and the output (-1: go on).
int cmdline(int argc, char** argv, char& mode, char* inname, char* outname)
{
    // A lone --help or --version: the banner (which is the version), then
    // the usage for --help; status 0, or 1 where the output failed.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        if (argv[1][2] == 'h')
            std::fputs(help, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    int w = 1;  // the mode word
    if (argc < 3)
        fatalmsg("%s", usage);
    if (std::strcmp(argv[1], "-qkey") == 0) {
        trigkey = trigplain;
        w = 2;
    }
    if (argc - w < 2)
        fatalmsg("%s", usage);

    mode = argv[w][0];
    if (mode >= 'a' && mode <= 'z')
        mode = char(mode - 'a' + 'A');
    if (mode != 'A' && mode != 'M')
        fatalmsg("%s", badmode);

    std::string word, ext;
    if (!wordbase(argv[w + 1], word, ext))
        fatalmsg("File name too long: %s", argv[w + 1]);
    char base[namemax + 1];
    padcopy(base, word.c_str(), namemax);

    const char* inext = mode == 'M' ? "mac" : "asc";
    const char* outext = mode == 'M' ? "asc" : "mac";
    size_t n = std::strlen(base);
    std::memcpy(inname, base, n);
    std::memcpy(outname, base, n);
    inname[n] = outname[n] = '.';
    padcopy(inname + n + 1, inext, 3);
    padcopy(outname + n + 1, outext, 3);
    return -1;
}

}  // namespace

int driver(int argc, char** argv)
{
    std::fputs("\nTolvenka - Macro Conversion Utility\nVer 2.0  .mac <-> .asc\n", stdout);
    char mode, inname[namemax + 1], outname[namemax + 1];
    if (int r = cmdline(argc, argv, mode, inname, outname); r >= 0)
        return r;

    unsigned said = reported();
    errno = 0;
    fcb* f = blckopen(inname, 0);
    if (!f) {
        why(inname, said);
        fatalmsg("Error opening %s ", inname);
    }
    // The converters take 16-bit lengths: a longer file is refused whole
    // rather than read in part.
    uint32_t size = get32(f->d.fsize);
    if (size > maxlen) {
        blckclose(f);
        xfree(f);
        fatalmsg("File too large: %s", inname);
    }
    uint16_t len = uint16_t(size);
    auto* inbuf = static_cast<uint8_t*>(xalloc(len));
    auto* outbuf = static_cast<uint8_t*>(xalloc(outcap));
    if (blckread(f, inbuf, 1, len, 0) == 0)
        fatalmsg("Error reading %s ", inname);
    if (blckclose(f) != 0)
        fatalmsg("blckclose error on %s", inname);
    xfree(f);

    int16_t r;
    if (mode == 'M') {
        r = mactoascii(inbuf, reinterpret_cast<char*>(outbuf), len, outcap);
        if (r < 0)
            fatalmsg("mactoascii convert error %d", -r);
    } else {
        r = asciitomac(&inbuf, outbuf, len, outcap);
        if (r == toolarge)
            fatalmsg("File too large: %s", inname);
        if (r < 0)
            fatalmsg("asciitomac convert error %d", -r);
    }

    // Created only now, so a failed conversion leaves any old output alone.
    said = reported();
    errno = 0;
    fcb* g = blckcreat(outname, 0, 1, 0);
    if (!g) {
        why(outname, said);
        fatalmsg("File error on create of %s", outname);
    }
    if (blckwrit(g, outbuf, 1, uint16_t(r), 0) != r)
        fatalmsg("blckwrit write error");
    said = reported();
    errno = 0;
    if (blckclose(g) != 0) {
        why(outname, said);
        fatalmsg("blckclose error on %s", outname);
    }
    xfree(g);
    return 0;
}

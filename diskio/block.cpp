// The fcb, path handling and block transfer.  The FCB services know only a
// drive, a name and an extension in a drive's current directory, so open,
// create and close make the path's directory current around the call.
#include "diskio.h"

#include <cstring>

#include "rt.h"

using namespace tolvenka;

namespace {

// Set by enterdir when the path's directory could not be made current (or
// the previous one could not be read, so it could not be made current
// again): open and create then refuse rather than act in another directory.
bool dirbad;
// Set by enterdir when the name holds a byte the name parse stops at (such
// as '+' or ','): the fcb would name another file.
bool namebad;

bool sep(char c) { return c == '\\' || c == '/'; }

bool stopper(const std::string& s)
{
    for (unsigned char c : s)
        if (c <= ' ' || std::strchr(".\"/\\[]:<|>+=;,", c))
            return true;
    return false;
}

}  // namespace

char* padcopy(char* dst, const char* src, uint16_t n)
{
    uint16_t i = 0;
    for (; i < n && src[i]; i++)
        dst[i] = src[i];
    for (; i <= n; i++) {
        dst[i] = 0;
        if (i == n)
            break;
    }
    return dst;
}

void splitpath(const char* path, std::string& drive, std::string& dir, std::string& name,
               std::string& ext)
{
    name.clear();
    ext.clear();
    drive.clear();
    const char* p = path;
    if (drivepart(p))
        drive.assign(path, 2);
    dir = drive;
    size_t from = dir.size();
    size_t start = from;          // where the name begins
    size_t last = std::string::npos;  // the last separator copied
    for (; *p && *p != ' '; p++) {
        if (sep(*p)) {
            last = dir.size();
            start = last + 1;
        }
        dir += *p;
    }
    std::string rest = dir.substr(start);
    if (last == std::string::npos)
        dir.resize(from);
    else
        dir.resize(last == from ? last + 1 : last);
    size_t dot = rest.find('.');
    name = rest.substr(0, dot);
    if (dot != std::string::npos)
        ext = rest.substr(dot + 1);
}

char* enterdir(const char* path, char* name)
{
    std::string drv, dir, nm, ext;
    splitpath(path, drv, dir, nm, ext);
    dirbad = false;
    char* saved = nullptr;
    if (!dir.empty()) {
        const char* p = drv.c_str();
        uint8_t dl = drivepart(p);
        if (dl == 0)
            dl = uint8_t(plat->getdrive() + 1);
        char letter = char('A' + dl - 1);
        std::string cur;
        // an invalid drive has no directory to go back to
        if (dl != baddrive && plat->getcwd(dl, cur)) {
            std::string s(1, letter);
            s += ":\\";
            s += cur;
            if (s.size() < 0xFFFF)
                saved = static_cast<char*>(heapget(uint16_t(s.size() + 1)));
            if (saved)
                std::memcpy(saved, s.c_str(), s.size() + 1);
        }
        // without the previous directory the change could not be undone
        if (!saved || !plat->chdir(dir.c_str()))
            dirbad = true;
    }
    namebad = stopper(nm) || stopper(ext.substr(0, 3));
    std::string text = drv;
    text += nm.substr(0, 8);
    if (!ext.empty()) {
        text += '.';
        text += ext.substr(0, 3);
    }
    padcopy(name, text.c_str(), 15);
    return saved;
}

void leavedir(char* saved)
{
    if (saved) {
        plat->chdir(saved);
        xfree(saved);
    }
}

fcb* blckopen(const char* path, uint16_t)
{
    auto* f = static_cast<fcb*>(xalloc(sizeof(fcb)));
    padcopy(f->path, path, 66);
    char name[16];
    char* saved = enterdir(path, name);
    if (dirbad || namebad || plat->parse(name, &f->d) == 0xFF || plat->open(&f->d) > 3) {
        xfree(f);
        f = nullptr;
    }
    leavedir(saved);
    return f;
}

fcb* blckcreat(const char* path, uint16_t, uint16_t recsize, uint16_t initrecs)
{
    auto* f = static_cast<fcb*>(xalloc(sizeof(fcb)));
    padcopy(f->path, path, 66);
    char name[16];
    char* saved = enterdir(path, name);
    if (dirbad || namebad || plat->parse(name, &f->d) == 0xFF || plat->create(&f->d) != 0) {
        xfree(f);
        leavedir(saved);
        return nullptr;
    }
    f->d.currec = 0;
    put16(f->d.recsize, recsize);
    put32(f->d.randrec, initrecs);
    plat->blkwrite(&f->d, 0);
    leavedir(saved);
    return f;
}

uint16_t blckread(fcb* f, void* buf, uint16_t recsize, uint16_t count, uint32_t first)
{
    if (!f)
        fatalmsg("blckread: fcb = %u", 0u);
    put16(f->d.recsize, recsize);
    put32(f->d.randrec, first);
    plat->setdta(buf);
    return plat->blkread(&f->d, count).cx;
}

int16_t blckwrit(fcb* f, const void* buf, uint16_t recsize, uint16_t count, uint32_t first)
{
    if (!f)
        fatalmsg("blckwrit: fcb = %u", 0u);
    if (std::memcmp(f->d.name, "PRN", 3) == 0)
        return prnwrit(static_cast<const uint8_t*>(buf), count);
    put16(f->d.recsize, recsize);
    put32(f->d.randrec, first);
    plat->setdta(const_cast<void*>(buf));
    dosres r = plat->blkwrite(&f->d, count);
    if (r.al == 1)
        return -1;
    return int16_t(r.cx);
}

int16_t blckclose(fcb* f)
{
    if (!f)
        fatalmsg("blckclose: fcb = %u", 0u);
    char name[16];
    char* saved = enterdir(f->path, name);
    uint8_t r = plat->close(&f->d);
    leavedir(saved);
    return int16_t(int8_t(r));
}

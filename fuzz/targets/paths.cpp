// Path handling on any path text, against the fake drive: padcopy,
// splitpath, enterdir and leavedir, and open, create and close through
// them.
//
// Properties: padcopy writes exactly n + 1 bytes (the copy, then zeros);
// splitpath's parts put the path together again; enterdir's name fits its
// 16 bytes and leavedir makes the previous directory current again; open,
// create and close leave the heap and the current directory as they found
// them, and a file created, written and closed under a path is the file that
// opening the same path reads back.
#include <cstring>
#include <memory>
#include <string>

#include "diskio.h"
#include "fake.h"
#include "rt.h"
#include "targets.h"

using namespace tolvenka;

namespace {

void checkpadcopy(const std::string& src, uint16_t n)
{
    std::unique_ptr<char[]> dst(new char[n + 1u]);
    std::memset(dst.get(), 0x55, n + 1u);
    FZCHECK(padcopy(dst.get(), src.c_str(), n) == dst.get());
    const size_t len = std::strlen(src.c_str());
    for (size_t i = 0; i < n; i++)
        FZCHECK(dst[i] == (i < len ? src[i] : 0));
    FZCHECK(dst[n] == 0);
}

void checksplit(const std::string& path)
{
    std::string drive, dir, name, ext;
    splitpath(path.c_str(), drive, dir, name, ext);
    // the path as far as splitpath reads it: the drive, then to the first
    // zero or blank
    std::string q(path.c_str());
    FZCHECK(drive.empty() || (drive.size() == 2 && drive[1] == ':' && q.compare(0, 2, drive) == 0));
    q = drive + q.substr(drive.size(), q.find(' ', drive.size()) - std::min(q.size(), drive.size()));
    FZCHECK(dir.compare(0, drive.size(), drive) == 0);
    FZCHECK(name.find_first_of("./\\") == std::string::npos);
    FZCHECK(ext.find_first_of("/\\") == std::string::npos);
    // the directory ends at the last separator (the root keeps its own),
    // and the name and extension are what follows it
    const size_t from = drive.size();
    const size_t sep = q.find_last_of("/\\");
    if (sep == std::string::npos || sep < from) {
        FZCHECK(dir == drive);
        const std::string comp = q.substr(from);
        FZCHECK(comp == name || comp == name + "." + ext);
    } else {
        FZCHECK(dir == q.substr(0, sep == from ? sep + 1 : sep));
        const std::string comp = q.substr(sep + 1);
        FZCHECK(comp == name || comp == name + "." + ext);
    }
}

void checkdirs(const std::string& path)
{
    const std::string cwd = fake::cwdof();
    const unsigned heap = heapcount();
    std::unique_ptr<char[]> name(new char[16]);
    char* saved = enterdir(path.c_str(), name.get());
    FZCHECK(std::memchr(name.get(), 0, 16) != nullptr);
    FZCHECK(saved == nullptr || heapowns(saved));
    leavedir(saved);
    FZCHECK(fake::cwdof() == cwd);
    FZCHECK(heapcount() == heap);
}

void checkfiles(const std::string& path)
{
    const std::string cwd = fake::cwdof();
    const unsigned heap = heapcount();

    if (fcb* f = blckopen(path.c_str(), 0)) {
        FZCHECK(fake::cwdof() == cwd);
        FZCHECK(blckclose(f) == 0);
        xfree(f);
    }
    FZCHECK(fake::cwdof() == cwd);

    // what is written is the path itself, at most 64 bytes of it
    const std::string data = path.substr(0, std::min<size_t>(path.find('\0'), 64));
    if (fcb* f = blckcreat(path.c_str(), 0, 1, 0)) {
        FZCHECK(fake::cwdof() == cwd);
        const bool printer = std::memcmp(f->d.name, "PRN", 3) == 0;
        // PRN itself is the printer device: it leaves no file behind
        const bool device = std::memcmp(f->d.name, "PRN     ", 8) == 0;
        FZCHECK(blckwrit(f, data.data(), 1, uint16_t(data.size()), 0) == int16_t(data.size()));
        FZCHECK(blckclose(f) == 0);
        xfree(f);
        FZCHECK(fake::cwdof() == cwd);

        fcb* g = blckopen(path.c_str(), 0);
        if (device) {
            FZCHECK(g == nullptr);
            FZCHECK(heapcount() == heap);
            return;
        }
        FZCHECK(g != nullptr);
        if (!printer) {
            FZCHECK(get32(g->d.fsize) == data.size());
            std::string back(data.size() + 1, '\0');
            FZCHECK(blckread(g, back.data(), 1, uint16_t(back.size()), 0) == data.size());
            back.resize(data.size());
            FZCHECK(back == data);
        }
        FZCHECK(blckclose(g) == 0);
        xfree(g);
    }
    FZCHECK(fake::cwdof() == cwd);
    FZCHECK(heapcount() == heap);
}

}  // namespace

int fz_paths(const uint8_t* data, size_t size)
{
    fzreset();
    fake::adddir("/MACROS/SUB");
    fake::addfile("/MACROS/TEST.MAC", "macro");
    fake::addfile("/TEST.MAC", "top");
    fake::drives(0b101);  // A: and C:

    std::string path(reinterpret_cast<const char*>(data), size);
    const uint16_t len = uint16_t(std::min<size_t>(std::strlen(path.c_str()), 300));
    for (uint16_t n : {uint16_t(0), uint16_t(1), uint16_t(15), uint16_t(66), len, uint16_t(len + 1)})
        checkpadcopy(path, n);
    checksplit(path);
    checkdirs(path);
    checkfiles(path.c_str());
    return 0;
}

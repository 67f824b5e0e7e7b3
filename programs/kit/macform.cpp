#include "macform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "rt.h"

using namespace tolvenka;

namespace {

struct noter final : a2mwatch {
    std::vector<std::string> names;
    void token(const a2mtoken& t) override
    {
        if (t.kind == a2mnone)
            names.emplace_back(t.name);
    }
    void marker(uint32_t, uint32_t) override {}
    void plain(uint32_t, uint32_t, uint32_t) override {}
};

}  // namespace

bool drain(int fd, std::vector<uint8_t>& data, std::string& why, size_t most)
{
    uint8_t buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        data.insert(data.end(), buf, buf + n);
        if (data.size() > most)
            return true;
    }
}

bool readin(const char* path, std::vector<uint8_t>& data, std::string& why)
{
    const bool std = std::strcmp(path, "-") == 0;
    int fd = std ? 0 : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = readin(fd, data, why);
    if (!std)
        ::close(fd);
    return ok;
}

bool readin(int fd, std::vector<uint8_t>& data, std::string& why)
{
    data.clear();
    struct stat st;
    bool ok = true;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ok = false;
    } else if (S_ISDIR(st.st_mode)) {
        why = std::strerror(EISDIR);
        ok = false;
    } else if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > maxlen) {
        data.resize(maxlen + 1);  // not read: its size tells
    } else {
        ok = drain(fd, data, why, maxlen);
    }
    if (ok && data.empty()) {
        why = "empty file";
        ok = false;
    } else if (ok && data.size() > maxlen) {
        why = "File too large (" + grouped(maxlen + 1) + " bytes or more)";
        ok = false;
    }
    return ok;
}

bool totext(std::span<const uint8_t> mac, uint16_t trig, std::string& text, std::string& why)
{
    convreset();
    trigkey = trig;
    text.resize(outcap);
    int16_t r = mactoascii(mac.data(), text.data(), uint16_t(mac.size()), outcap);
    if (r < 0) {
        text.clear();
        why = "its text form passes " + grouped(outcap) + " bytes (mactoascii convert error " + std::to_string(-r) + ")";
        return false;
    }
    text.resize(size_t(r));
    return true;
}

bool tomac(std::span<const uint8_t> text, std::vector<uint8_t>& mac, std::string& why,
           const std::function<void(std::string_view)>& note)
{
    convreset();
    // as asciitomac: the text expanded, then read into the output buffer
    uint16_t len = uint16_t(text.size());
    uint8_t* t = detab(text.data(), &len);
    if (!t) {
        why = "File too large (its tabs expanded pass " + grouped(maxlen) + " bytes)";
        return false;
    }
    mac.resize(outcap);
    noter w;
    int32_t r = asciiscan(t, len, mac.data(), outcap, w);
    xfree(t);
    if (r < 0) {
        mac.clear();
        why = "its macro passes " + grouped(outcap) + " bytes (asciitomac convert error " + std::to_string(-r) + ")";
        return false;
    }
    mac.resize(size_t(r));
    for (const std::string& n : w.names)
        note(n);
    return true;
}

void say(const char* prog, std::string_view name, std::string_view what, std::string_view tail)
{
    std::fprintf(stderr, "%s: ", prog);
    putshown(stderr, name.data(), name.size());
    std::fprintf(stderr, ": %.*s", int(what.size()), what.data());
    putshown(stderr, tail.data(), tail.size());
    std::fputc('\n', stderr);
}

std::string writewhy(const char* path, int err)
{
    struct stat st;
    if (err == EACCES && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        return "read-only file, not replaced";
    if (err == EINVAL)
        return "not a regular file, not replaced";
    return std::strerror(err);
}

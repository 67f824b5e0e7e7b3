/*
 * Reads input for the two conversions and runs them through the library's converters. Both readin
 * forms pass through answer, which refuses errors, over-long and empty input, while drain accepts
 * an empty one. totext and tomac give the converter outcap bytes of room, then cut the result to
 * the length returned; a negative return is an error number, and the output is cleared.
 */
#include "macform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "kit.h"
#include "rt.h"

using namespace tolvenka;

namespace {

// Collects the names during the scan, so that a conversion that fails tells none. A name met twice
// is kept twice.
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

// The input as tolvenka takes it, or why not.
bool answer(progkit::input& in, std::vector<uint8_t>& data, std::string& why)
{
    if (in.err)
        why = std::strerror(in.err);
    else if (in.over)
        why = "File too large (" + grouped(maxlen + 1) + " bytes or more)";
    else if (in.data.empty())
        why = "empty file";
    data = std::move(in.data);
    // The result rests on why alone, so the caller must pass it in empty; drain works the same
    // way.
    return why.empty();
}

}  // namespace

bool drain(int fd, std::vector<uint8_t>& data, std::string& why)
{
    progkit::input in;
    progkit::readfd(fd, SIZE_MAX, in);
    if (in.err || in.over)
        why = std::strerror(in.err ? in.err : EFBIG);
    data = std::move(in.data);
    return why.empty();
}

bool readin(const char* path, std::vector<uint8_t>& data, std::string& why)
{
    progkit::input in;
    if (std::strcmp(path, "-") == 0)
        progkit::readfd(0, maxlen, in);
    else
        progkit::readpath(path, maxlen, in);
    return answer(in, data, why);
}

bool readin(int fd, std::vector<uint8_t>& data, std::string& why)
{
    progkit::input in;
    progkit::readfd(fd, maxlen, in);
    return answer(in, data, why);
}

bool totext(std::span<const uint8_t> mac, uint16_t trig, std::string& text, std::string& why)
{
    text.resize(outcap);
    // The length goes in as 16 bits: 65535 bytes is the most mac may hold, and 65536 would be
    // passed as 0.
    int16_t r = mactofresh(mac.data(), text.data(), uint16_t(mac.size()), outcap, trig);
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
    // len goes in as the text's length and is passed on to asciiscan after detab may have changed
    // it.
    uint8_t* t = detab(text.data(), &len);
    if (!t) {
        why = "File too large (its tabs expanded pass " + grouped(maxlen) + " bytes)";
        return false;
    }
    mac.resize(outcap);
    noter w;
    int32_t r = asciiscan(t, len, mac.data(), outcap, w);
    // Freed before r is looked at, so both outcomes release it; the noter holds its own copies of
    // the names.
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

std::string writewhy(const char* path, int err)
{
    struct stat st;
    // EACCES can also come from the folder, so the read-only wording needs a regular file without
    // its owner's write bit.
    if (err == EACCES && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        return "read-only file, not replaced";
    if (err == EINVAL)
        return "not a regular file, not replaced";
    return std::strerror(err);
}

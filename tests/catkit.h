// What the tests of the editing programs share: macro files made by
// tolvenka-cat -r, and a file's status.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "runbin.h"

namespace catkit {

// The macro file tolvenka-cat -r makes of text (its notices dropped).
inline std::string mac(const kit::scratch& d, const std::string& text)
{
    kit::spit(d / "in.asc", text);
    std::string m = kit::popenread(kit::shq(kit::bin("tolvenka-cat")) + " -r " + kit::shq(d / "in.asc") +
                                   " 2>/dev/null");
    std::remove((d / "in.asc").c_str());
    return m;
}

inline struct stat statof(const std::string& p)
{
    struct stat s = {};
    ::stat(p.c_str(), &s);
    return s;
}

}  // namespace catkit

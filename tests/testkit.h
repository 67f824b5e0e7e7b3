// Small file and shell helpers shared by the tests of every folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace testkit {

// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void spit(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
}

// Also true of a dangling symbolic link.
inline bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The names in a directory, hidden ones included; none for a directory
// that cannot be read.
inline std::set<std::string> listing(const std::string& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator i(dir, ec), end; !ec && i != end; i.increment(ec))
        names.insert(i->path().filename().string());
    return names;
}

// The process's own working directory.
inline std::string procwd()
{
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

// s as one word for sh: in single quotes, each quote written '\''.
inline std::string shq(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What a shell command writes to its standard output.
inline std::string popenread(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace testkit

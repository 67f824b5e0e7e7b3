// The test kit's base, shared by the tests of every folder: whole files,
// scratch directories, shell words, waiting, what a call writes to a
// descriptor, and tables of fatal ends.
// The rest of the kit: childrun.h (a function in a child process),
// runbin.h (the built program), tmuxterm.h (a real terminal), drivedir.h
// (a scratch directory as the platform's current directory),
// hostandfake.h (one test over both back ends), tabexpand.h (the plain
// tab expansion the converter is held against).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>
#include <thread>

namespace kit {

// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The file's lines, each without its "\n" (a last line without one is left
// out).
inline std::vector<std::string> slurplines(const std::string& path)
{
    std::vector<std::string> lines;
    std::string l;
    for (char c : slurp(path))
        if (c == '\n') {
            lines.push_back(l);
            l.clear();
        } else {
            l += c;
        }
    return lines;
}

inline void spit(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
}

// The moment that is the given local date and time, the zone's summer
// time as it falls.
inline std::time_t localat(int year, int mon, int day, int hour, int min, int sec)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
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

// What fn writes to the descriptor fd (1, 2) while it runs, through the C
// streams or not; the streams are flushed on both sides and fd is what it
// was again after, also when fn throws.
inline std::string captured(int fd, const std::function<void()>& fn)
{
    std::fflush(nullptr);
    int mem = memfd_create("captured", MFD_CLOEXEC);
    int keep = dup(fd);
    if (mem < 0 || keep < 0 || dup2(mem, fd) < 0)
        std::abort();
    struct restore {
        int fd, keep;
        ~restore()
        {
            std::fflush(nullptr);
            dup2(keep, fd);
            close(keep);
        }
    };
    {
        restore r{fd, keep};
        fn();
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(mem, buf, sizeof buf, at)) > 0; at += n)
        out.append(buf, size_t(n));
    close(mem);
    return out;
}

// Polls cond every 20 ms for up to limit seconds.
inline bool waituntil(const std::function<bool()>& cond, int limit = 15)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// A fresh directory under /tmp, removed with everything in it, also what a
// test locked (directories are made the owner's again first).  Its name has
// no point in it, so that an absolute path to a file in it keeps its base
// name.
struct scratch {
    std::string path;

    scratch()
    {
        char t[] = "/tmp/tolvenka-XXXXXX";
        if (!mkdtemp(t))
            std::abort();
        path = t;
    }
    ~scratch()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        auto unlock = [&](const fs::path& p) {
            if (fs::is_directory(fs::symlink_status(p, ec)))
                fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
        };
        unlock(path);
        // each directory unlocked before the walk goes into it
        for (fs::recursive_directory_iterator i(path, ec), end; !ec && i != end; i.increment(ec))
            unlock(i->path());
        fs::remove_all(path, ec);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// One row of a table of fatal ends: what to run in the death test's child,
// the pattern its standard error must match, and its exit status.
struct deathcase {
    std::function<void()> run;
    std::string report;
    int status = 255;
};

template <size_t n>
void expectdeaths(const deathcase (&cases)[n])
{
    for (size_t i = 0; i < n; i++)
        EXPECT_EXIT(cases[i].run(), testing::ExitedWithCode(cases[i].status), cases[i].report) << "row " << i;
}

}  // namespace kit

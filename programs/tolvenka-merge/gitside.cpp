#include "gitside.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host.h"
#include "host_temp.h"
#include "kit.h"
#include "rt.h"

extern char** environ;

namespace gitside {

namespace {

// The record file's limit: far more conflicts than one merge leaves.
constexpr size_t recmost = size_t(1) << 24;

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The answer of a git command, its line end cut; empty where it fails.
std::string ask(const std::vector<std::string>& argv)
{
    std::string out;
    return run(argv, &out) == 0 ? trimmed(out) : std::string();
}

// Where the records are kept: a file in the repository's own folder, made
// there for a write.
std::string recfile(bool make = false)
{
    const std::string dir = ask({"git", "rev-parse", "--git-path", "tolvenka"});
    if (dir.empty())
        return {};
    if (make)
        ::mkdir(dir.c_str(), 0700);
    return dir + "/conflicts";
}

// A merge, cherry-pick, revert or rebase is under way: its conflicts are
// still to be finished.
bool merging()
{
    for (const char* p : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-merge", "rebase-apply"})
        if (std::string at = ask({"git", "rev-parse", "--git-path", p}); !at.empty() && ::access(at.c_str(), F_OK) == 0)
            return true;
    return false;
}

// GITHEAD_<commit>, git's name for a side merged, where it set one: ours is HEAD's.
std::string githead(bool ours)
{
    std::vector<std::string_view> set;
    for (char** e = environ; *e; e++)
        if (std::string_view v(*e); v.starts_with("GITHEAD_") && v.find('=') + 1 < v.size())
            set.push_back(v);
    const std::string head = set.empty() ? std::string() : ask({"git", "rev-parse", "HEAD"});
    for (const std::string_view v : set) {
        const size_t eq = v.find('=');
        if ((!head.empty() && v.substr(8, eq - 8) == head) == ours)
            return std::string(v.substr(eq + 1));
    }
    return {};
}

}  // namespace

int run(const std::vector<std::string>& argv, std::string* out)
{
    std::vector<char*> av;
    for (const std::string& a : argv)
        av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    int p[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out && ::pipe2(p, O_CLOEXEC) == 0) {  // an answer asked for: git's complaints are not the user's
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid;
    const bool ran = (!out || p[1] >= 0) && posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (p[1] >= 0)
        ::close(p[1]);
    if (ran && out) {
        progkit::input in;
        progkit::readfd(p[0], recmost, in);
        out->assign(in.data.begin(), in.data.end());
    }
    if (p[0] >= 0)
        ::close(p[0]);
    int st;
    while (ran && ::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    return ran && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void howof(const char* const given[3], mergeopts& how)
{
    const std::string style = ask({"git", "config", "--get", "merge.conflictStyle"});
    how.style = style == "diff3" ? stylediff3 : style == "zdiff3" ? stylezdiff3 : stylemerge;
    // a git before 2.44 passes the placeholders as they stand
    static const char* const unexpanded[3] = {"%S", "%X", "%Y"};
    std::string* to[3] = {&how.base, &how.ours, &how.theirs};
    for (int i = 0; i < 3; i++) {
        if (given[i] && *given[i] && std::strcmp(given[i], unexpanded[i]) != 0)
            *to[i] = given[i];
        else if (i > 0)
            if (std::string g = githead(i == 1); !g.empty())
                *to[i] = g;
    }
}

std::string fromprefix(const std::string& path)
{
    const char* pre = std::getenv("GIT_PREFIX");
    std::string_view p = pre ? pre : "", s = path;
    // the folders both begin with, then one ".." for each folder of the prefix left
    while (!p.empty()) {
        const size_t a = p.find('/'), b = s.find('/');
        if (a == p.npos || b == s.npos || p.substr(0, a) != s.substr(0, b))
            break;
        p.remove_prefix(a + 1);
        s.remove_prefix(b + 1);
    }
    std::string r;
    for (size_t at = 0; at < p.size();) {
        const size_t end = std::min(p.find('/', at), p.size());
        if (end > at)
            r += "../";
        at = end + 1;
    }
    return r + std::string(s);
}

std::string quoted(const std::string& s)
{
    std::string r = "'";
    for (const char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

bool records(std::vector<record>& all)
{
    all.clear();
    const std::string f = recfile();  // "" outside a repository: no file, no record
    progkit::input in;
    progkit::readpath(f.c_str(), recmost, in);
    if (in.err == ENOENT)
        return true;
    if (in.err || in.over)
        return false;
    std::vector<std::string> fields;
    for (size_t at = 0; at < in.data.size();) {
        const uint8_t* p = in.data.data();
        const size_t end = std::string_view(reinterpret_cast<const char*>(p), in.data.size()).find('\0', at);
        if (end == std::string_view::npos)
            break;
        fields.emplace_back(reinterpret_cast<const char*>(p) + at, end - at);
        at = end + 1;
    }
    for (size_t i = 0; i + 4 <= fields.size(); i += 4)
        all.push_back({fields[i], fields[i + 1], fields[i + 2], fields[i + 3]});
    return true;
}

bool keeprecords(const std::vector<record>& all)
{
    const std::string f = recfile(!all.empty());  // "" outside a repository: nothing written there
    if (all.empty())
        return ::unlink(f.c_str()) == 0 || errno == ENOENT;
    std::string d;
    for (const record& r : all)
        for (const std::string* s : {&r.path, &r.text, &r.id, &r.blob})
            d += *s + '\0';
    return tolvenka::host::putfile(f.c_str(), reinterpret_cast<const uint8_t*>(d.data()), d.size()) == 0;
}

namespace {

// The identity of a file as it is now, bytes and all; "" where no regular file is there (a link or a
// FIFO is not opened through).
std::string idnow(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st;
    tolvenka::host::fileid id;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && tolvenka::host::idread(fd, id) == 0;
    ::close(fd);
    return ok ? tolvenka::host::idtext(id) : std::string();
}

}  // namespace

void forget(const std::string& path)
{
    std::vector<record> all, left;
    if (!records(all))
        return;
    for (const record& r : all)
        if (r.path != path)
            left.push_back(r);
        else if (idnow(r.text) == r.id)
            ::unlink(r.text.c_str());  // its own text, untouched since
    if (left.size() != all.size())
        keeprecords(left);
}

void remember(const std::string& path, const std::string& text, const std::string& ours)
{
    std::vector<record> all;
    const std::string blob = ask({"git", "hash-object", "--", ours});
    if (blob.empty() || !records(all))
        return;
    all.push_back({path, text, idnow(text), blob});
    keeprecords(all);
}

namespace {

// Whether path would be committed unfinished: unmerged in the index, or
// at ours' blob there while the merge is under way.
bool unfinished(const record& r, bool under)
{
    std::string out;  // empty where git fails: nothing unfinished is known
    run({"git", "ls-files", "--stage", "-z", "--", ":(top,literal)" + r.path}, &out);
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\0', at);
        const std::string e = out.substr(at, end - at);  // "MODE BLOB STAGE\tPATH"
        at = end == out.npos ? out.size() : end + 1;
        const size_t sp = e.find(' '), tab = e.find('\t');
        if (sp == e.npos || tab == e.npos || tab < 2)
            continue;
        if (e[tab - 1] != '0' || (under && e.substr(sp + 1, tab - 3 - sp) == r.blob))
            return true;
    }
    return false;
}

}  // namespace

int pending(bool clear)
{
    const std::string top = ask({"git", "rev-parse", "--show-toplevel"});
    if (top.empty() || ::chdir(top.c_str()) != 0) {
        progkit::say(".", "not in a git work tree");
        return 2;
    }
    std::vector<record> all;
    if (!records(all)) {
        progkit::say(recfile(), "the conflict records cannot be read");
        return 2;
    }
    if (clear)
        return keeprecords({}) ? 0 : 2;
    int st = 0;
    const bool under = !all.empty() && merging();
    for (const record& r : all)
        if (!idnow(r.text).empty() && unfinished(r, under)) {
            progkit::say(r.path, "the merge is not finished: its conflict text is ", r.text);
            std::fprintf(stderr, "  finish it with: tolvenka-merge --finish -- %s %s\n"
                                 "  or, to commit it as it is: tolvenka-merge --pending --clear\n",
                         tolvenka::showtext(quoted(fromprefix(r.text)), {}, stderr).c_str(),
                         tolvenka::showtext(quoted(fromprefix(r.path)), {}, stderr).c_str());
            st = 1;
        }
    return st;
}

}  // namespace gitside

// In-memory drives for tests: the shared DOS service over a memory store,
// with a fault wrapper between them for what a real host rarely produces.
// Every call is logged.
#include "fake_file.h"
#include "fake_kbd.h"
#include "fake_store.h"

#include <algorithm>
#include <map>

namespace tolvenka {

namespace fake {

namespace {

// Drive numbers count from 1, so 3 is C; a control's path without a drive letter lands here.
constexpr uint8_t driveC = 3;

// Drive 3 with "/a/b" gives "C:/a/b". Valid for drives 1 to 26 and an absolute path only.
std::string key(uint8_t d, const std::string& path)
{
    return std::string(1, char('A' + d - 1)) + ":" + path;
}

struct node {
    bool dir;
    std::string data;
    std::time_t mtime;
    bool ro;
};

// "C:/" is the root of C:, "C:/a/b" a directory or file in it.  Handles:
// an opened file works on its node, a temporary on a buffer of its own.
class memory : public dosfile::store {
public:
    // The sorted order matters: list and settle start at lower_bound of a folder's prefix and stop
    // at the first key without it.
    std::map<std::string, node> tree;

    bool drive(uint8_t d) override { return d >= 1 && d <= 26; }
    bool home(uint8_t, std::string& dir) override
    {
        dir.assign(1, '/');
        return true;
    }

    bool list(uint8_t d, const std::string& dir,
              const std::function<void(std::string_view, uint8_t)>& each) override
    {
        std::string pre = key(d, dir == "/" ? "/" : dir + "/");
        for (auto it = tree.lower_bound(pre);
             it != tree.end() && it->first.compare(0, pre.size(), pre) == 0; ++it) {
            std::string rest = it->first.substr(pre.size());
            // Only direct children count: under "C:/a/" the key "C:/a/b/c" leaves "b/c", which is
            // skipped. A folder that does not exist lists as empty.
            if (!rest.empty() && rest.find('/') == std::string::npos)
                each(rest, it->second.dir ? dosfile::kdir : dosfile::kreg);
        }
        return true;
    }

    // The result says whether the look worked, not whether the path exists: a missing one returns
    // true with st as cleared. The root has no node in the tree, so it is answered first.
    bool stat(uint8_t d, const std::string& path, dosfile::info& st) override
    {
        st = {};
        if (path == "/") {
            st.kind = dosfile::kdir;
            return true;
        }
        auto it = tree.find(key(d, path));
        if (it == tree.end())
            return true;
        const node& n = it->second;
        st.kind = n.dir ? dosfile::kdir : dosfile::kreg;
        // The conditional binds looser than the bit-or, so the read-only bit is joined to a file's
        // attributes only, never to a directory's.
        st.attr = uint8_t(n.dir ? dosfile::attrdir : dosfile::attrarc | (n.ro ? dosfile::attrro : 0));
        st.mayw = !n.ro;
        st.size = n.data.size();
        st.mtime = n.mtime;
        st.mode = n.ro ? 0444 : 0644;
        return true;
    }

    bool enter(uint8_t d, const std::string& dir) override
    {
        dosfile::info st;
        return stat(d, dir, st) && st.kind == dosfile::kdir;
    }

    // The handle keeps the key, not a pointer to the node, so each read and write looks the file
    // up again and sees what the tree holds then.
    int open(uint8_t d, const std::string& path, dosfile::info& st) override
    {
        if (!stat(d, path, st) || st.kind != dosfile::kreg)
            return -1;
        return add({true, false, key(d, path), {}, d});
    }

    bool writable(int) override { return true; }

    size_t read(int h, uint64_t off, uint8_t* p, size_t n) override
    {
        std::string* data = bytes(h);
        // Testing the offset first keeps the subtraction below from wrapping. With 10 bytes,
        // offset 8 and n 5, the read is cut to 2.
        if (!data || off >= data->size())
            return 0;
        size_t k = size_t(std::min<uint64_t>(n, data->size() - off));
        std::copy_n(data->data() + off, k, p);
        return k;
    }

    size_t write(int h, uint64_t off, const uint8_t* p, size_t n) override
    {
        std::string* data = bytes(h);
        if (!data || n == 0)
            return 0;
        // A write past the end fills the gap with zero bytes: 5 bytes, then 2 written at offset 8,
        // make 10, with 5 to 7 zero. A zero-length write returned above and never extends the
        // file.
        if (data->size() < off + n)
            data->resize(size_t(off + n));
        std::copy_n(p, n, data->data() + off);
        // A temporary has no node yet; commit stamps its time.
        if (!hs[size_t(h)].made)
            tree[hs[size_t(h)].key].mtime = std::time(nullptr);
        return n;
    }

    bool trunc(int h, uint64_t len) override
    {
        std::string* data = bytes(h);
        if (!data)
            return false;
        data->resize(size_t(len));
        return true;
    }

    bool close(int h) override
    {
        // A temporary outlives its close: the slot and buffer stay until commit or discard
        // releases them.
        if (!hs[size_t(h)].made)
            hs[size_t(h)] = {};
        return true;
    }

    int make(uint8_t d, const std::string& path, const dosfile::info*) override
    {
        // Nothing enters the tree here, so lists and searches do not see a temporary before its
        // commit.
        return add({true, true, key(d, path), {}, d});
    }

    bool sync(int) override { return true; }

    // A new name as the host's store links it, never over a file, then one look at its folder: ours
    // goes onto the least other spelling there (a run's beside this one), or away where that one may
    // not be replaced.
    bool commit(int h, const std::function<std::string(bool&)>& name, dosfile::putreq*) override
    {
        mh& m = hs[size_t(h)];
        bool fresh = false;
        if (name) {
            std::string to = name(fresh);
            // An empty name gives up with the handle still held, leaving the caller to discard it.
            if (to.empty())
                return false;
            m.key = key(m.d, to);
        }
        // This must be asked before the next line stores the node, after which the name would
        // always be found.
        bool look = name && fresh && !tree.count(m.key);
        tree[m.key] = {false, m.buf, std::time(nullptr), false};
        // The key is copied out because clearing the slot wipes it.
        std::string mine = m.key;
        m = {};
        return !look || settle(mine);
    }

    bool settle(const std::string& mine)
    {
        // The cut falls just after the last slash: for "C:/a/f.txt" the prefix is "C:/a/" and the
        // name "f.txt".
        size_t cut = mine.rfind('/') + 1;
        std::string_view own = std::string_view(mine).substr(cut);
        std::string pre = mine.substr(0, cut);
        for (auto it = tree.lower_bound(pre); it != tree.end() && it->first.compare(0, cut, pre) == 0; ++it) {
            std::string_view nm = std::string_view(it->first).substr(cut);
            if (nm == own || it->second.dir || nm.find('/') != nm.npos || !dosname::alike(nm, own))
                continue;
            // The other spelling keeps its key and takes over the new node whole. A read-only one
            // is left as it was.
            if (!it->second.ro)
                it->second = tree[mine];
            tree.erase(mine);
            // Erasing one map element leaves the iterator to the other valid. A replaced node is
            // no longer read-only, so false here means the new file was dropped, and commit fails.
            return !it->second.ro;
        }
        return true;
    }

    void discard(int h) override { hs[size_t(h)] = {}; }

    void clear()
    {
        tree.clear();
        hs.clear();
    }

private:
    struct mh {
        bool used;
        bool made;
        std::string key;
        std::string buf;
        uint8_t d;
    };
    std::vector<mh> hs;

    int add(mh m)
    {
        size_t i = dosfile::freeslot(hs, [](const mh& h) { return h.used; });
        hs[i] = std::move(m);
        return int(i);
    }

    // Null where an opened file has since left the tree, as after dropfile; read and write then
    // report 0 bytes and trunc fails.
    std::string* bytes(int h)
    {
        mh& m = hs[size_t(h)];
        if (m.made)
            return &m.buf;
        auto it = tree.find(m.key);
        return it == tree.end() ? nullptr : &it->second.data;
    }
};

// Calls pass from svc through flt to mem, each built on the one before. The controls that add,
// change or read files go to mem directly, so they meet no faults and are not logged.
memory mem;
dosfile::faults flt(&mem);
dosfile::service svc(&flt, prnchar);
std::vector<std::string> calls;
bool nocwd;  // 47h fails

void log(const std::string& s) { calls.push_back(s); }

std::string n11text(const dosfcb* f)
{
    char n[11];
    dosname::name11(f, n);
    return std::string(n, 11);
}

// A control's path: drive letter and an absolute path with '/'.
void split(const std::string& path, uint8_t& d, std::string& abs)
{
    const char* rest = path.c_str();
    d = drivepart(rest);
    if (d == 0)
        d = driveC;
    std::string p = rest;
    std::replace(p.begin(), p.end(), '\\', '/');
    // A relative path is taken from the root, not the current directory: "sub\x\" becomes "/sub/x"
    // on C.
    if (p.empty() || p[0] != '/')
        p = "/" + p;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    abs = p;
}

// The tree's key of a control's path.
std::string keyof(const std::string& path)
{
    uint8_t d;
    std::string abs;
    split(path, d, abs);
    return key(d, abs);
}

// Makes each level in turn: "/a/b" sets "/a", then "/a/b". An empty path or "/" makes nothing,
// since the root needs no node.
void mkdirs(uint8_t d, const std::string& abs)
{
    for (size_t s = abs.find('/', 1);; s = abs.find('/', s + 1)) {
        std::string part = abs.substr(0, s);
        if (part.size() > 1)
            mem.tree[key(d, part)].dir = true;
        if (s == std::string::npos)
            break;
    }
}

// Logs a call that takes an FCB, with the FCB's name after what, and makes
// it through the service.
uint8_t named(const char* what, dosfcb* f, uint8_t (dosfile::service::*op)(dosfcb*))
{
    // Logged before the call, so a failing call is in the log too.
    log(what + n11text(f));
    return (svc.*op)(f);
}

}  // namespace

uint8_t parse(const char* text, dosfcb* f)
{
    log(std::string("parse ") + text);
    return svc.parse(text, f);
}

uint8_t open(dosfcb* f) { return named("open ", f, &dosfile::service::open); }

uint8_t create(dosfcb* f) { return named("create ", f, &dosfile::service::create); }

uint8_t close(dosfcb* f) { return named("close ", f, &dosfile::service::close); }

void setdta(void* buf)
{
    log("setdta");
    svc.setdta(buf);
}

dosres blkread(dosfcb* f, uint16_t cx)
{
    log("blkread " + std::to_string(cx));
    return svc.blkread(f, cx);
}

dosres blkwrite(dosfcb* f, uint16_t cx)
{
    log("blkwrite " + std::to_string(cx));
    return svc.blkwrite(f, cx);
}

uint8_t recread(dosfcb* f)
{
    log("recread");
    return svc.recread(f);
}

uint8_t recwrite(dosfcb* f)
{
    log("recwrite");
    return svc.recwrite(f);
}

uint8_t srchfirst(dosfcb* f) { return named("srchfirst ", f, &dosfile::service::srchfirst); }

uint8_t srchnext(dosfcb* f) { return named("srchnext ", f, &dosfile::service::srchnext); }

uint8_t getdrive()
{
    log("getdrive");
    return svc.getdrive();
}

bool getcwd(uint8_t dl, std::string& dir)
{
    log("getcwd " + std::to_string(dl));
    return !nocwd && svc.getcwd(dl, dir);
}

bool chdir(const char* path)
{
    log(std::string("chdir ") + path);
    return svc.chdir(path);
}
PLATFILES(PLATSAME, fake);

void filereset()
{
    mem.clear();
    flt.reset();
    svc.reset("/");
    calls.clear();
    nocwd = false;
}

void addfile(const std::string& path, const std::string& data)
{
    uint8_t d;
    std::string abs;
    split(path, d, abs);
    mkdirs(d, abs.substr(0, abs.rfind('/')));
    // A file already there is replaced whole, its time and read-only mark included.
    mem.tree[key(d, abs)] = {false, data, std::time(nullptr), false};
}

void adddir(const std::string& path)
{
    uint8_t d;
    std::string abs;
    split(path, d, abs);
    mkdirs(d, abs);
}

void setattr(const std::string& path, std::time_t mtime, bool readonly)
{
    auto it = mem.tree.find(keyof(path));
    if (it != mem.tree.end()) {
        it->second.mtime = mtime;
        it->second.ro = readonly;
    }
}

bool getfile(const std::string& path, std::string& data)
{
    auto it = mem.tree.find(keyof(path));
    if (it == mem.tree.end() || it->second.dir)
        return false;
    data = it->second.data;
    return true;
}

bool exists(const std::string& path)
{
    uint8_t d;
    std::string abs;
    split(path, d, abs);
    // The root exists without a node.
    return abs == "/" || mem.tree.count(key(d, abs)) != 0;
}

void dropfile(const std::string& path)
{
    auto it = mem.tree.find(keyof(path));
    if (it != mem.tree.end() && !it->second.dir) {
        mem.tree.erase(it);
    }
}

std::vector<std::string> listing(const std::string& dir)
{
    uint8_t d;
    std::string abs;
    split(dir, d, abs);
    std::vector<std::string> out;
    mem.list(d, abs, [&](std::string_view n, uint8_t) { out.emplace_back(n); });
    return out;
}

void drives(uint32_t mask) { flt.drives(mask); }
void diskfull(long n) { flt.space(n); }
void closefail(bool on) { flt.always(dosfile::opclose, on); }
void cwdfail(bool on) { nocwd = on; }
void chdirfail(bool on) { flt.always(dosfile::openter, on); }
std::string cwdof() { return svc.cwdof(driveC); }
// This is the live log, not a copy: later calls add to it and filereset empties it.
const std::vector<std::string>& filecalls() { return calls; }
dosfile::faults& faults() { return flt; }

}  // namespace fake

}  // namespace tolvenka

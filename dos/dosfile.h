// The FCB and directory services over a store of files.  What they mean
// lives here once (file tokens, spellings, records, searches, the printer,
// a created file's commit); a store (POSIX in host/, memory in fake/) only
// keeps the files.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "dosname.h"
#include "platform.h"

namespace tolvenka {

namespace dosfile {

// kinds of entry
constexpr uint8_t knone = 0, kreg = 1, kdir = 2, kother = 3;

// DOS attribute bits
constexpr uint8_t attrro = 0x01;   // read-only
constexpr uint8_t attrdir = 0x10;  // a directory
constexpr uint8_t attrarc = 0x20;  // archive: changed since the last backup

// What a store knows of a name, after symbolic links (but link).
struct info {
    uint8_t kind = knone;     // knone: no such entry
    uint8_t attr = attrarc;   // the DOS attribute: attrro where the owner may not write
    bool mayw = true;       // the running user may write it
    bool link = false;      // reached through a symbolic link
    uint64_t size = 0;
    std::time_t mtime = 0;
    uint32_t mode = 0, uid = 0, gid = 0;  // what a replacement keeps
};

// What a whole put asks of a store's commit: the store's own type (host:
// host_id.h), which the services pass on untouched.
struct putreq;

// A file create may replace (the store's look after a new name is linked asks too).
bool replaceable(const info& old);

// Paths are absolute within a drive, '/' between components.  A handle is
// the store's own small number, or -1.
struct store {
    virtual bool drive(uint8_t d) = 0;  // the drive exists
    // The drive's current directory as the store first finds it.
    virtual bool home(uint8_t d, std::string& dir) = 0;
    // each(name, kind) for every entry but "." and "..", streamed (the
    // name lives for the call); knone where the kind is not known without
    // a lookup.  False: the directory cannot be read.
    virtual bool list(uint8_t d, const std::string& dir,
                      const std::function<void(std::string_view, uint8_t)>& each) = 0;
    // False on an error other than "no such entry" (kind knone).
    virtual bool stat(uint8_t d, const std::string& path, info& st) = 0;
    // dir may become a current directory.
    virtual bool enter(uint8_t d, const std::string& dir) = 0;
    // Opens for reading; st from the open file.
    virtual int open(uint8_t d, const std::string& path, info& st) = 0;
    virtual bool writable(int h) = 0;  // writes to an opened file from now on
    virtual size_t read(int h, uint64_t off, uint8_t* p, size_t n) = 0;
    virtual size_t write(int h, uint64_t off, const uint8_t* p, size_t n) = 0;
    virtual bool trunc(int h, uint64_t len) = 0;
    // An opened file: closed and done with.  A temporary: no more writes,
    // kept for commit or discard.
    virtual bool close(int h) = 0;
    // A new empty temporary that takes path's place at commit; old is what
    // it replaces, or null.  A store may refuse (a link it must not follow).
    virtual int make(uint8_t d, const std::string& path, const info* old) = 0;
    virtual bool sync(int h) = 0;  // the temporary's data on the disk
    // At commit the closed temporary takes its permissions (the replaced file's, or a new file's) and its
    // name: make's path, or name's answer then ("" fails: errno the reason the name could not be looked up,
    // or 0 where what is there may not be replaced), its argument set to whether that name is new.  A
    // store links a new name, never over a file, and makes runs that chose other spellings agree.  True
    // once named.
    // req: a whole put's request, the store's own (null: none).
    virtual bool commit(int h, const std::function<std::string(bool& fresh)>& name, putreq* req) = 0;
    virtual void discard(int h) = 0;  // the temporary goes
    virtual ~store() = default;
};

// n random bytes, never handed out twice: one getrandom call serves a
// run's file tokens and its first temporary names.
void randbytes(void* p, size_t n);

// The first entry of v that used(entry) calls free, else a new one at the
// end; nofree when there are most entries already.  The stores' handles
// and the services' tokens are such indexes.
constexpr size_t nofree = size_t(-1);
template <class T, class F>
size_t freeslot(std::vector<T>& v, F used, size_t most = nofree)
{
    size_t i = 0;
    while (i < v.size() && used(v[i]))
        i++;
    if (i == v.size()) {
        if (i >= most)
            return nofree;
        v.push_back({});
    }
    return i;
}

// One drive set's services: the platform's file slots, each answering as
// the DOS function does.
class service {
public:
    service(store* st, uint8_t (*prn)(uint8_t, uint16_t)) : st(st), prn(prn) {}
    // Everything closed and forgotten; every drive's current directory
    // taken from the store again, or set to dir when it is given.
    void reset(const char* dir = nullptr);
    void use(store* s) { st = s; }

    uint8_t parse(const char* text, dosfcb* f);
    uint8_t open(dosfcb* f);
    uint8_t create(dosfcb* f);
    uint8_t close(dosfcb* f);
    void setdta(void* buf) { dta = static_cast<uint8_t*>(buf); }
    // Random block and record transfers: record size 0 means 128 (written back); the random record is four
    // bytes below size 64, else three.  Reads stop at the end (01h; 03h with a partial record zero-filled);
    // writes fall short on a full disk (01h); a 0-record block write sets the length.  Block transfers move
    // the random record on by CX; all set the current block and record.
    dosres blkread(dosfcb* f, uint16_t cx) { return xfer(f, cx, false, true); }
    dosres blkwrite(dosfcb* f, uint16_t cx) { return xfer(f, cx, true, true); }
    uint8_t recread(dosfcb* f) { return xfer(f, 1, false, false).al; }
    uint8_t recwrite(dosfcb* f) { return xfer(f, 1, true, false).al; }
    uint8_t srchfirst(dosfcb* f);
    uint8_t srchnext(dosfcb* f);
    uint8_t getdrive() { return defdrive - 1; }
    bool getcwd(uint8_t dl, std::string& dir);
    bool chdir(const char* path);

    // A whole file put at path as create and close would: a temporary that takes its place once complete,
    // never over what create refuses; req goes to the store's commit.  0, or an errno value (EISDIR;
    // EACCES: read-only, or a link create must not follow; ...).
    int put(uint8_t d, const std::string& path, const uint8_t* p, size_t n, putreq* req = nullptr);
    // Whether put may write there, and what is there now (old): 0, or the
    // errno value put would answer before it writes anything.
    int mayput(uint8_t d, const std::string& path, info& old);

    // The store path of the file f holds open ("" where it holds none).
    std::string where(const dosfcb* f);

    // The current directory of drive d as a store path ("" when unknown).
    std::string cwdof(uint8_t d);

    // What an open file's slot holds.
    enum ostate : uint8_t {
        ofree,   // nothing: the slot is free
        oread,   // an opened file, made writable at its first write
        oronly,  // an opened file, read-only for good
        owrite,  // an opened file, made writable
        omade,   // a created file's temporary
        odev,    // the printer device: no file behind it
    };
    struct ofile {
        ostate state;
        uint32_t check;
        char n11[11];
        int h;
        uint64_t len;  // omade: its length
        std::string dir;  // omade: where its name is looked up again ("" a link's target)
        bool isnew;       // omade: no file of its name when made
        std::string path;  // oread, oronly, owrite: the file opened
    };
    struct search {
        bool used;
        uint32_t check;
        uint32_t age;
        uint8_t d;
        std::string dir;
        std::vector<std::string> names;  // the matches when it began, in byte order
        size_t at;
    };

private:
    store* st;
    uint8_t (*prn)(uint8_t, uint16_t);
    static constexpr uint8_t defdrive = 3;  // C:
    std::string cwds[27];
    bool known[27] = {};
    uint8_t* dta = nullptr;
    dosname::spellbook spells;
    std::vector<ofile> files;
    std::vector<search> srchs;
    uint32_t checks = 0, ages = 0;

    uint8_t drv(const dosfcb* f);
    bool here(uint8_t d, std::string& dir);
    int find(uint8_t d, const std::string& dir, const char n11[11], const char* spelt,
             bool create, bool look, std::string& name, info& st, bool& filled);
    ofile* slot(dosfcb* f, ostate s);
    ofile* lookup(const dosfcb* f);
    dosres xfer(dosfcb* f, uint16_t cx, bool write, bool advance);
    uint8_t step(search& s);
    uint32_t newcheck();
    std::string respell(dosfcb* f, const ofile& o, bool& fresh);
    uint8_t kindof(uint8_t d, const std::string& dir, std::string_view nm, uint8_t kind);
};

}  // namespace dosfile

}  // namespace tolvenka

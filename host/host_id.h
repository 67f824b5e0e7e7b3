// A file's identity, as a write compares the file it replaces with the one
// that was read, and the request a whole put carries to its commit.  C++17,
// as the kit's host.h is, which includes it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvenka {

namespace host {

// What no writer can fake: the inode, its size and modification time, and
// a hash of all its bytes (a changed byte with the time set back, a reused
// inode, a write within the file system's clock tick).
struct fileid {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t sec = 0, nsec = 0;  // the modification time
    uint64_t hash = 0;          // idhash of the whole file
};
inline bool operator==(const fileid& a, const fileid& b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.sec == b.sec && a.nsec == b.nsec &&
           a.hash == b.hash;
}
inline bool operator!=(const fileid& a, const fileid& b) { return !(a == b); }
uint64_t idhash(const uint8_t* p, size_t n);
fileid idof(const struct stat& s, uint64_t hash);
// fd's identity now: its fstat and the hash of its bytes, read from the
// start (fd open for reading).  0, or an errno value.
int idread(int fd, fileid& id);
// "DEV:INO:SIZE:SEC.NSEC:HASH" (HASH: 16 hex digits), and back (false
// where text is not one)
std::string idtext(const fileid& id);
bool idparse(std::string_view text, fileid& id);

}  // namespace host

namespace dosfile {

// What a whole put asks of the store's commit beyond the name: the services
// pass it on untouched.
struct putreq {
    const host::fileid* expect = nullptr;  // the file replaced must still be this (ino 0: none there); null: any
    host::fileid made;                     // out: the file written, once named
    int unsynced = 0;                      // out: its folder's sync failed so (0: synced)
    // out: where a file stays under a brief name: another writer's, found in the last moment (the write
    // failed, ESTALE), or the replaced one, whose unlink failed with lefterr (the write stands)
    std::string kept, left;
    int lefterr = 0;
};

}  // namespace dosfile

namespace host {
using dosfile::putreq;
}

}  // namespace tolvenka

// Temporaries and locks, one small API for the store and the programs: a
// private file beside the file it becomes, or a private folder holding a
// file of a given name; commit by a link (a new name, never replacing) or
// a rename (over the file); discard.  One registry, walked at exit and at
// a signal, removes the named ones of this process that are not kept.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenka {

namespace host {

// What tells a file from its replacement (as a write compares it).
struct fileid {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t sec = 0, nsec = 0;  // the modification time
    bool operator==(const fileid&) const = default;
};
fileid idof(const struct stat& s);
// "DEV:INO:SIZE:SEC.NSEC", and back (false where text is not one)
std::string idtext(const fileid& id);
bool idparse(std::string_view text, fileid& id);

struct tempfile {
    int fd = -1;        // open for reading and writing
    int slot = -1;      // its entry in the registry; -1: unnamed, nothing to remove
    std::string dir;    // beside: the target's folder; private: the private folder
    std::string path;   // its name, "" while it has none
    bool priv = false;  // in a private folder of its own
};

// A new empty temporary for target (a path with a folder), no access for
// others: unnamed where the file system offers O_TMPFILE, else named
// .NAME.tolvenka-PID-RANDOM in target's folder, at most NAME_MAX bytes
// (NAME cut), and flock'ed while this run lives.  0, or an errno value.
int tmpbeside(tempfile& t, const std::string& target);
// A new private folder (0700) $TMPDIR/PREFIX.RANDOM (else under /tmp)
// holding a new empty file name (0600).  0, or an errno value.
int tmpprivate(tempfile& t, std::string_view prefix, std::string_view name);
// A kept temporary stays at exit and at a signal (with its folder).
void tmpkeep(const tempfile& t, bool keep = true);

// The temporary under the name to, in its folder: tmplink never replaces
// (EEXIST where to is taken), tmprename replaces what is there.  Either
// leaves t done with (descriptor closed, out of the registry).  0, or an
// errno value; on failure t is as before.
int tmplink(tempfile& t, const std::string& to);
int tmprename(tempfile& t, const std::string& to);
// As tmprename, but only while to is there (ENOENT where it is not, so a
// name another run moved away is not made again); the old file goes.
int tmpswap(tempfile& t, const std::string& to);
// The temporary gone (and its private folder, unless kept), or left
// where it is when kept; t done with.
void tmpdiscard(tempfile& t);

// The named temporaries of target's output that killed runs left (any
// spelling of it, in that folder, the running user's, their lock free),
// removed; only plain files are opened.  names: those seen in a reading
// of the folder, or null to read it now.
void tmpsweep(const std::string& dir, std::string_view base, const std::vector<std::string>* names);
// Whether a folder entry's name is a temporary's (for a reading to keep).
bool tmpnamed(std::string_view name);

// A folder's entries made durable: 0, or the errno value of the call
// that failed (its open or its fsync).
int syncdir(const std::string& dir);

// An open-file-description write lock on all of fd (which must be open
// for writing, so only those who may write the file can hold one; not
// dropped by another descriptor's close): 0, EWOULDBLOCK where another
// holds one, or an errno value.
int lockwrite(int fd);

}  // namespace host

}  // namespace tolvenka

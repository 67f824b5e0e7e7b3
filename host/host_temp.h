// Temporaries and locks: a private file beside its target, or a private folder holding a named file;
// commit by link (never replaces) or rename (replaces), or discard.  At exit or a signal, a registry
// removes this process's unkept named ones.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host_id.h"

namespace tolvenka {

namespace host {

// The folder a path names a file of ("." where it has no '/').
std::string dirof(const std::string& path);

struct tempfile {
    int fd = -1;        // open for reading and writing
    int slot = -1;      // its entry in the registry; -1: unnamed, nothing to remove
    std::string dir;    // beside: the target's folder; private: the private folder
    std::string path;   // its name, "" while it has none
    bool priv = false;  // in a private folder of its own
};

// A new empty temporary for target (a path with a folder), closed to others: unnamed where O_TMPFILE
// works, else .NAME.tolvenka-PID-RANDOM beside target (NAME cut to fit NAME_MAX), flock'ed while this
// run lives.  0, or an errno value.
int tmpbeside(tempfile& t, const std::string& target);
// A new private folder (0700) $TMPDIR/PREFIX.RANDOM (else under /tmp)
// holding a new empty file name (0600).  0, or an errno value.
int tmpprivate(tempfile& t, std::string_view prefix, std::string_view name);
// A kept temporary stays at exit and at a signal (with its folder).
void tmpkeep(const tempfile& t, bool keep = true);

// The temporary under the name to, in its folder: tmplink never replaces (EEXIST), tmprename does.
// Success leaves t done with (closed, unregistered) and made (where given) the file as named, by fstat
// after the last link or rename.  Failure leaves t for a discard or another try: an unnamed temporary
// linked on the way keeps that name (t.path, registered; once linked it cannot be again).  0, or an
// errno value.
int tmplink(tempfile& t, const std::string& to, fileid* made = nullptr);
int tmprename(tempfile& t, const std::string& to, fileid* made = nullptr);

// What a swap may take out of its name: the file looked up there, and what
// the swap tells back.
struct swapping {
    uint64_t dev = 0, ino = 0;     // the regular file looked up
    const fileid* expect = nullptr;  // where given: the identity it must still have
    bool any = false;              // another writer's regular file put in meanwhile goes too
    fileid* made = nullptr;        // as tmprename's
    std::string left;  // out: where a file stays under a brief name: the old one (answer 0, lefterr its
    int lefterr = 0;   // unlink's errno), or what was found instead (ESTALE: it could not be put back)
};
// As tmprename, but only while to is there (ENOENT where it is not, so a name another run moved away is
// not made again) and is still the file looked up, which then goes.  The file taken out is looked at
// after an exchange (just before the rename where the file system has none): another (ESTALE) is put
// back, or where it cannot be, stays as sw.left.
int tmpswap(tempfile& t, const std::string& to, swapping& sw);
// The temporary gone (and its private folder, unless kept), or left
// where it is when kept; t done with.
void tmpdiscard(tempfile& t);

// Removes what killed runs left of target's output: named temporaries (any spelling of base, in dir,
// the running user's, lock free, never mine); opens only plain files.  names: a reading of dir, or null
// to read it.
void tmpsweep(const std::string& dir, std::string_view base, const std::vector<std::string>* names,
              const tempfile* mine = nullptr);
// Whether a folder entry's name is a temporary's (for a reading to keep).
bool tmpnamed(std::string_view name);

// A folder's entries made durable: 0, or the errno value of the call
// that failed (its open or its fsync).
int syncdir(const std::string& dir);

// A write lock on all of fd, held by the open file description (so another descriptor's close keeps
// it; fd must be open for writing, so only who may write the file can lock it): 0, EWOULDBLOCK where
// another holds one, or an errno value.
int lockwrite(int fd);

}  // namespace host

}  // namespace tolvenka

// A store that passes every call to another until told to fail it, as a
// test VFS wraps the real one: on a countdown, for good for some calls, and
// with the drives and disk space it is given.
#pragma once

#include "dosfile.h"

namespace tolvenka {

namespace dosfile {

enum op {
    opdrive, ophome, oplist, opstat, openter, opopen, opwritable, opread, opwrite, optrunc,
    opclose, opmake, opsync, opcommit, nops,
    opany = nops
};

class faults : public store {
public:
    explicit faults(store* in) : in(in) { reset(); }
    // Nothing fails; drive C: only; no limit on space.
    void reset();
    // The call of o (opany: of any kind) after n more succeed fails, once.
    void countdown(op o, long n);
    // Every call of o fails while on.
    void always(op o, bool on);
    // Drives that exist: bit n for drive n + 1 (bit 0 = A:).
    void drives(uint32_t mask) { mask_ = mask; }
    // Writes stop short once n more bytes are written, and nothing new can
    // be made when none are left; -1: no limit.
    void space(long n) { budget = n; }
    // How many calls of o (opany: of all kinds) were passed on or failed so far.
    long calls(op o) const { return seen[o]; }

    bool drive(uint8_t d) override;
    bool home(uint8_t d, std::string& dir) override;
    bool list(uint8_t d, const std::string& dir,
              const std::function<void(std::string_view, uint8_t)>& each) override;
    bool stat(uint8_t d, const std::string& path, info& st) override;
    bool enter(uint8_t d, const std::string& dir) override;
    int open(uint8_t d, const std::string& path, info& st) override;
    bool writable(int h) override;
    size_t read(int h, uint64_t off, uint8_t* p, size_t n) override;
    size_t write(int h, uint64_t off, const uint8_t* p, size_t n) override;
    bool trunc(int h, uint64_t len) override;
    bool close(int h) override;
    int make(uint8_t d, const std::string& path, const info* old) override;
    bool sync(int h) override;
    bool commit(int h, const std::function<std::string(bool&)>& name, putreq* req) override;
    void discard(int h) override;

private:
    store* in;
    uint32_t mask_;
    long budget;
    long count[nops + 1];
    bool on[nops];
    long seen[nops + 1];
    bool fails(op o);
};

}  // namespace dosfile

}  // namespace tolvenka

#include "faults.h"

#include <algorithm>

namespace tolvenka {

namespace dosfile {

void faults::reset()
{
    // Bit d - 1 stands for drive d, so only drive 3 (C:) exists after a reset. A negative budget
    // or count means no limit and no pending failure.
    mask_ = 1u << 2;
    budget = -1;
    std::fill(std::begin(count), std::end(count), -1L);
    std::fill(std::begin(on), std::end(on), false);
    std::fill(std::begin(seen), std::end(seen), 0L);
}

void faults::countdown(op o, long n) { count[o] = n; }
void faults::always(op o, bool v)
{
    if (o < nops)
        on[o] = v;
}

bool faults::fails(op o)
{
    seen[o]++;
    seen[opany]++;
    bool f = on[o];
    // Both countdowns move on each call, even when the failure is already decided. A count of 2
    // lets two calls through, fails the third, and then rests at -1.
    for (op c : {o, opany})
        if (count[c] >= 0 && count[c]-- == 0)
            f = true;
    return f;
}

bool faults::drive(uint8_t d)
{
    // The range test comes before the shift, which a drive of 0 would make negative.
    return !fails(opdrive) && d >= 1 && d <= 26 && (mask_ >> (d - 1) & 1) && in->drive(d);
}

bool faults::home(uint8_t d, std::string& dir) { return !fails(ophome) && in->home(d, dir); }

bool faults::list(uint8_t d, const std::string& dir,
                  const std::function<void(std::string_view, uint8_t)>& each)
{
    return !fails(oplist) && in->list(d, dir, each);
}

bool faults::stat(uint8_t d, const std::string& path, info& st)
{
    return !fails(opstat) && in->stat(d, path, st);
}

bool faults::enter(uint8_t d, const std::string& dir) { return !fails(openter) && in->enter(d, dir); }

int faults::open(uint8_t d, const std::string& path, info& st)
{
    return fails(opopen) ? -1 : in->open(d, path, st);
}

bool faults::writable(int h) { return !fails(opwritable) && in->writable(h); }

size_t faults::read(int h, uint64_t off, uint8_t* p, size_t n)
{
    return fails(opread) ? 0 : in->read(h, off, p, n);
}

size_t faults::write(int h, uint64_t off, const uint8_t* p, size_t n)
{
    if (fails(opwrite))
        return 0;
    // With a budget of 100, two writes of 60 store 60 and then 40, and the next stores nothing.
    // Only bytes the inner store accepted are charged.
    size_t k = budget < 0 ? n : std::min(n, size_t(budget));
    if (k == 0)
        return 0;
    k = in->write(h, off, p, k);
    if (budget >= 0)
        budget -= long(k);
    return k;
}

bool faults::trunc(int h, uint64_t len) { return !fails(optrunc) && in->trunc(h, len); }

// A failing close still closes, as close(2) does.
bool faults::close(int h)
{
    bool f = fails(opclose);
    // The inner close stands first so that && cannot skip it and leave the handle open.
    return in->close(h) && !f;
}

int faults::make(uint8_t d, const std::string& path, const info* old)
{
    return fails(opmake) || budget == 0 ? -1 : in->make(d, path, old);
}

bool faults::sync(int h) { return !fails(opsync) && in->sync(h); }
bool faults::commit(int h, const std::function<std::string(bool&)>& name, putreq* req)
{
    return !fails(opcommit) && in->commit(h, name, req);
}
void faults::discard(int h) { in->discard(h); }

}  // namespace dosfile

}  // namespace tolvenka

// Directory search: a pattern block, a new block for every match, and the
// opening of a found block in place.
#include "diskio.h"

#include "rt.h"

using namespace tolvenka;

fcb* makefcb(const char* name)
{
    auto* f = static_cast<fcb*>(xalloc(sizeof(fcb)));
    if (plat->parse(name, &f->d) == 0xFF) {
        xfree(f);
        return nullptr;
    }
    return f;
}

namespace {

fcb* found(fcb* pattern, uint8_t (*srch)(dosfcb*))
{
    // The search writes its match to the transfer address, so the new block has to be there before
    // srch runs. Without a match it is released again; otherwise the caller owns it.
    auto* f = static_cast<fcb*>(xalloc(sizeof(fcb)));
    plat->setdta(f);
    if (srch(&pattern->d) != 0) {
        xfree(f);
        return nullptr;
    }
    return f;
}

}  // namespace

fcb* findfile(fcb* pattern)
{
    if (!pattern)
        fatalmsg("findfile: fcb = %u", 0u);
    return found(pattern, plat->srchfirst);
}

fcb* nextfile(fcb* pattern)
{
    if (!pattern)
        fatalmsg("nextfile: fcb = %u", 0u);
    return found(pattern, plat->srchnext);
}

fcb* findopen(fcb* f)
{
    if (!f)
        fatalmsg("findopen: fcb = %u", 0u);
    // Results 0 to 3 count as opened. On failure the caller's own block is released, so f must not
    // be used after a null return.
    if (plat->open(&f->d) > 3) {
        xfree(f);
        return nullptr;
    }
    f->d.currec = 0;
    return f;
}

const direntry* tolvenka::foundentry(const fcb* f)
{
    if (!f)
        fatalmsg("foundentry: fcb = %u", 0u);
    // The entry starts one byte into the block and lives no longer than it.
    return reinterpret_cast<const direntry*>(reinterpret_cast<const unsigned char*>(f) + 1);
}

// Record-at-a-time transfers and the file length.
#include "diskio.h"

#include "rt.h"

using namespace tolvenka;

int16_t randomread(fcb* f, void* buf, uint16_t recsize, uint32_t rec)
{
    if (!f)
        fatalmsg("randomread: fcb = 0");
    // recread and recwrite are handed the block alone, so record size and number must be stored in
    // it first and the buffer announced through setdta.
    put16(f->d.recsize, recsize);
    put32(f->d.randrec, rec);
    plat->setdta(buf);
    // A short last record also counts as failure: ten bytes in records of 4 give -1 for record 2.
    if (plat->recread(&f->d) != 0)
        return -1;
    return int16_t(recsize);
}

int16_t randomwrit(fcb* f, const void* buf, uint16_t recsize, uint32_t rec)
{
    if (!f)
        fatalmsg("randomwrit: fcb = %u", 0u);
    put16(f->d.recsize, recsize);
    put32(f->d.randrec, rec);
    plat->setdta(const_cast<void*>(buf));
    if (plat->recwrite(&f->d) != 0)
        return -1;
    return int16_t(recsize);
}

uint32_t blckflen(fcb* f)
{
    if (!f)
        fatalmsg("blckflen: fcb=0");
    return get32(f->d.fsize);
}

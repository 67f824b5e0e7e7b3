// The cursor stack: the hardware cursor's position and shape saved and put
// back, nine levels deep.
#include "platform.h"
#include "rt.h"
#include "scrnio.h"

using namespace tolvenka;

uint16_t cursrows[10];
uint16_t curscols[10];
uint16_t cursshapes[10];
int16_t cursdepth;

uint16_t cursread(uint16_t page, uint16_t* row, uint16_t* col)
{
    uint8_t dh = 0, dl = 0;
    uint16_t cx = plat->vgetcurs(page, &dh, &dl);
    *row = dh;
    *col = dl;
    return cx;
}

void curspush()
{
    int16_t d = cursdepth;
    // the tenth entry is stored and then refused; a depth outside the
    // arrays is refused before anything is stored
    if (d < 0 || d > 9)
        fatalmsg("bvidcurs: cursor stack >");
    cursshapes[d] = cursread(vidpage, &cursrows[d], &curscols[d]);
    cursdepth = int16_t(d + 1);
    if (cursdepth == 10)
        fatalmsg("bvidcurs: cursor stack >");
}

void curspop()
{
    cursdepth = int16_t(cursdepth - 1);
    if (cursdepth < 0)
        fatalmsg("bvidcurs: cursor stack <");
    if (cursdepth > 9)
        fatalmsg("bvidcurs: cursor stack >");
    int16_t d = cursdepth;
    scrncurs(int16_t(cursrows[d]), int16_t(curscols[d]));
    setshape(cursshapes[d]);
}

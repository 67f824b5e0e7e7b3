// Placeholder until the block transfers land.
#include "diskio.h"
#include <cstring>

char* padcopy(char* dst, const char* src, uint16_t n)
{
    uint16_t i = 0;
    for (; i < n && src[i]; i++)
        dst[i] = src[i];
    for (; i <= n; i++)
        dst[i] = 0;
    return dst;
}
void splitpath(const char*, char* a, char* b, char* c, char* d) { *a = *b = *c = *d = 0; }
char* enterdir(const char*, char* name) { *name = 0; return nullptr; }
void leavedir(char*) {}
fcb* blckopen(const char*, uint16_t) { return nullptr; }
fcb* blckcreat(const char*, uint16_t, uint16_t, uint16_t) { return nullptr; }
uint16_t blckread(fcb*, void*, uint16_t, uint16_t, uint32_t) { return 0; }
int16_t blckwrit(fcb*, const void*, uint16_t, uint16_t, uint32_t) { return -1; }
int16_t blckclose(fcb*) { return -1; }

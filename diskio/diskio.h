// diskio: whole-block and record access to files through DOS file control
// blocks, output to the printer for names that begin with PRN, directory
// search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

// The diskio file record: the DOS file control block and the path text the
// file was opened or created with (at most 66 characters, zero filled).
struct fcb {
    tolvenka::dosfcb d;
    char path[67];
};
static_assert(sizeof(fcb) == 104 && offsetof(fcb, path) == 37);

char* padcopy(char* dst, const char* src, uint16_t n);

// ---- file control block and block transfer
// The working texts are sized to the whole path.
void splitpath(const char* path, std::string& drive, std::string& dir, std::string& name,
               std::string& ext);
// name: 16 bytes; receives the drive, the name cut to 8 and "." with at most
// 3 of the extension.
char* enterdir(const char* path, char* name);
void leavedir(char* saved);
fcb* blckopen(const char* path, uint16_t ignored);
fcb* blckcreat(const char* path, uint16_t ignored, uint16_t recsize, uint16_t initrecs);
uint16_t blckread(fcb* f, void* buf, uint16_t recsize, uint16_t count, uint32_t first);
int16_t blckwrit(fcb* f, const void* buf, uint16_t recsize, uint16_t count, uint32_t first);
int16_t blckclose(fcb* f);

// ---- printer output
namespace tolvenka {
int16_t prnwrit(const uint8_t* buf, uint16_t count);
}  // namespace tolvenka

// ---- random access and file length
int16_t randomread(fcb* f, void* buf, uint16_t recsize, uint32_t rec);
int16_t randomwrit(fcb* f, const void* buf, uint16_t recsize, uint32_t rec);
uint32_t blckflen(fcb* f);

// ---- directory search
fcb* makefcb(const char* name);
fcb* findfile(fcb* pattern);
fcb* nextfile(fcb* pattern);
fcb* findopen(fcb* found);

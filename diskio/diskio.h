// diskio: block and record access to files through DOS fcbs, printer output
// for names beginning PRN, directory search.  An fcb handed out is the
// caller's heap block (xfree it, after blckclose when opened); a null one
// ends the program.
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

// Copies src into dst until a zero byte or n characters, then zeros through
// dst[n]: always n + 1 bytes written.  Answers dst.
char* padcopy(char* dst, const char* src, uint16_t n);

// ---- file control block and block transfer
// Splits a path at its drive colon and last backslash or slash: "C:\M\T.MAC"
// gives "C:", "C:\M", "T", "MAC"; a blank ends the path.
void splitpath(const char* path, std::string& drive, std::string& dir, std::string& name,
               std::string& ext);
// Makes the path's directory current and puts into name (16 bytes) the drive, the name cut to 8 and "."
// with at most 3 of the extension.  Answers the directory to go back to (heap text), or null if none.
char* enterdir(const char* path, char* name);
// Makes saved current again and gives it back; null does nothing.
void leavedir(char* saved);
// Opens an existing file: a new fcb, or null (no such file, a bad drive or
// name).  The second argument is not used (pass 0).
fcb* blckopen(const char* path, uint16_t ignored);
// Creates a file, or empties the one there, initrecs records of recsize
// bytes long: a new fcb, or null.  The name is cut to 8.3 in the case given.
fcb* blckcreat(const char* path, uint16_t ignored, uint16_t recsize, uint16_t initrecs);
// Reads count records of recsize bytes from record first into buf: answers
// the records read (a partial last one zero filled and counted; 0 at the end).
uint16_t blckread(fcb* f, void* buf, uint16_t recsize, uint16_t count, uint32_t first);
// Writes count records of recsize bytes from buf at record first: answers
// the records written, or -1 for a full disk.  A name that begins with PRN
// prints count bytes instead (prnwrit).
int16_t blckwrit(fcb* f, const void* buf, uint16_t recsize, uint16_t count, uint32_t first);
// Closes the file (a created one takes its name now): 0, or -1.  The fcb
// stays the caller's, to give back with xfree.
int16_t blckclose(fcb* f);

// ---- printer output
namespace tolvenka {
// Sends count bytes to printer 0, pausing with a prompt on row 24 when a
// key is typed: answers count, or -1 when Esc stops it at that prompt.  Esc
// at the printer's not-ready prompt ends the program.
int16_t prnwrit(const uint8_t* buf, uint16_t count);
}  // namespace tolvenka

// ---- random access and file length
// Reads record rec of recsize bytes into buf: recsize, or -1 (end of file;
// a partial last record is in buf, zero filled, and still answers -1).
int16_t randomread(fcb* f, void* buf, uint16_t recsize, uint32_t rec);
// Writes record rec of recsize bytes from buf: recsize, or -1 (disk full).
int16_t randomwrit(fcb* f, const void* buf, uint16_t recsize, uint32_t rec);
// The file's length in bytes, as the open fcb holds it.
uint32_t blckflen(fcb* f);

// ---- directory search
// A search pattern ("*.MAC", "C:REPORT.?") in the current directory: a new
// fcb, not opened, or null for a bad drive.
fcb* makefcb(const char* name);
// The first match of the pattern: a new found block, or null.
fcb* findfile(fcb* pattern);
// The next match of the same, unchanged pattern: a new found block, or null.
fcb* nextfile(fcb* pattern);
// Opens a found block in place: the same block, now an open fcb, or null
// (the block has then been given back).
fcb* findopen(fcb* found);

namespace tolvenka {

// The entry of a found block (findfile, nextfile): its directory entry, the
// file's size, date and attribute (direntry, platform.h).  Valid until
// findopen makes the block an open fcb, whose fields then take its place.
const direntry* foundentry(const fcb* found);

}  // namespace tolvenka

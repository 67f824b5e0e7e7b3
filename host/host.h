// The host implementation's parts.  Each area lives in a file of its own
// (host_file.cpp, host_kbd.cpp, host_prn.cpp, host_video.cpp, host_spkr.cpp);
// host.cpp puts them into the one table.
#pragma once

#include <string>

#include "host_id.h"
#include "platform.h"

namespace tolvenka {

// The host's table.
const platform* hostplat();

namespace host {

// files and directories: host_file.cpp, the table's slots of the same
// names (platform.h) over the POSIX store
PLATFILES(PLATDECL, 0);

// path (relative to the process's directory) written whole as created files are: a synced temporary
// beside it exchanged with it, old mode and owner kept; a directory, a read-only file or a link a create
// must not follow is refused.  0, or an errno value (ESTALE: not the file req->expect names, or another
// writer's found in the last moment, put back or kept as req->kept); once in place 0, with req->made,
// a failed folder sync in req->unsynced and a replaced file left in req->left, or without req, warned
// of on stderr.
int putfile(const char* path, const uint8_t* p, size_t n, putreq* req = nullptr);

// Where putfile would write path (through the links it follows), or why
// it would refuse before writing (a link of another user said so on
// standard error): 0, or that errno value.
int wherewrites(const char* path, std::string& final);

// path opened for reading as an input of the run: through a symbolic link only where a create would
// follow it (never another user's as the last part; in an earlier part only where no one else may
// write the folder holding it, said why on standard error); a FIFO only where it is the running user's
// or root's (another user's could hold the run for ever).  Where input, noted as madefrom notes it.  A descriptor, or -1 and errno.
int openread(const char* path, bool input = true);

// fd's file (a regular file; anything else is no file) is what the run's outputs are made from: a
// replaced output keeps its old owner only where every input has it, and no permission bit or access
// list entry an input does not grant.  Every file the file services and openread open is noted so;
// only (tolvenka-edit, a finished merge: the macro file itself): fd alone, whatever is read after.
// Nothing noted (input from a pipe or a terminal): an output keeps the mode of the file it replaces.
void madefrom(int fd, bool only = false);

// The host file an open fcb holds, as the file services' open of its name
// reached it (SQLite's VFS answers a name so): its path, or "" where the
// fcb holds none.
std::string hostfile(const dosfcb* f);

// keyboard: host_kbd.cpp.  FFh when a key waits at standard input; the
// next key (cursor and function keys as 0 and the scan code, Esc at the end
// of the input or without a terminal)
uint8_t kbhit();
uint8_t getkey();

// printer 0: host_prn.cpp.  Sends al to TOLVENKA_PRINTER or lp; answers
// the status (prnready, or prnioerr, prnpaper, prntimeout)
uint8_t prnchar(uint8_t al, uint16_t dx);

// video BIOS, display memory, CRT registers, BIOS data: host_video.cpp
PLATVIDEO(PLATDECL, 0);
// the CRT status and mode-control registers of the display model
uint8_t vidinp(uint16_t port);
void vidoutp(uint16_t port, uint8_t v);
// Draws what changed in display memory since the last call (nothing without
// a terminal or a video operation).  The video, keyboard, printer and
// speaker operations call it first, so that the screen is current before
// they wait.
void vidsync();

// speaker ports 42h, 43h, 61h and the tone's wait: host_spkr.cpp.  The
// tone sounds while port 61h has bits 0 and 1 set: on a Linux console by
// its tone ioctl, elsewhere as one bell to the controlling terminal
uint8_t spkinp(uint16_t port);
void spkoutp(uint16_t port, uint8_t v);
// about 4 us a count where the console sounds the tone, else no wait
void spin(uint16_t count);

// fn runs at the run's end however it ends: newest first, once, perhaps in a signal handler (so
// async-signal-safe).  The first call catches SIGINT/TERM/HUP/QUIT unless ignored, and ignores
// SIGXFSZ and SIGPIPE so that a write fails and cleanup runs.
void onquit(void (*fn)());
// SIGXFSZ and SIGPIPE ignored (once), as onquit's first registration does:
// what an unnamed temporary needs, which leaves nothing at a signal.
void quietsigs();
// Runs the registered functions now (the exit handler and the signal
// handlers call it).
void quit();

}  // namespace host

}  // namespace tolvenka

// Fake file and directory services: in-memory drives with the host's name
// rules, and controls for what a real host rarely produces.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform.h"

namespace tolvenka {

namespace fake {

// the table's slots of the same names (platform.h) over the memory store
PLATFILES(PLATDECL, 0);

// Empty drive C: (the default, current directory the root) and no other
// drive; every control off; the call log empty.
void filereset();

// Paths as "C:/dir/name" or "/dir/name" (drive C:); the directories above
// are made as needed.  A created file appears when it is closed.
void addfile(const std::string& path, const std::string& data);
void adddir(const std::string& path);
// A file's time of last write and read-only attribute.
void setattr(const std::string& path, std::time_t mtime, bool readonly);
// A file's contents into data (false when there is no such file); whether
// a file or directory of that path exists.
bool getfile(const std::string& path, std::string& data);
bool exists(const std::string& path);
// Removes a file (as another process would).
void dropfile(const std::string& path);
// The names in a directory, in byte order.
std::vector<std::string> listing(const std::string& dir);

// Drives that exist: bit n for drive n + 1 (bit 0 = A:).
void drives(uint32_t mask);
// Writes stop (short, 01h) once n more bytes have been written; -1: never.
void diskfull(long n);
// Every close answers FFh (a created file is then not kept).
void closefail(bool on);
// 47h answers an error (the current directory cannot be read).
void cwdfail(bool on);
// 3Bh answers an error.
void chdirfail(bool on);
// The current directory of drive C: as a host path ("/" is the root).
std::string cwdof();

// One line per call: "open DEMO    MAC", "chdir C:\X", "getcwd 3", ...
const std::vector<std::string>& filecalls();

}  // namespace fake

}  // namespace tolvenka

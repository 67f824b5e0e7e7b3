// Placeholder until the fake drive lands.
#include "fake_file.h"

namespace fake {
// Like the other file services here, it reports failure and leaves the fcb untouched.
uint8_t parse(const char*, dosfcb*) { return 0xFF; }
uint8_t open(dosfcb*) { return 0xFF; }
uint8_t create(dosfcb*) { return 0xFF; }
uint8_t close(dosfcb*) { return 0xFF; }
void setdta(void*) {}
// AL 1 with CX 0 says no record moved, so a loop that reads until AL is nonzero stops at once.
dosres blkread(dosfcb*, uint16_t) { return {1, 0}; }
dosres blkwrite(dosfcb*, uint16_t) { return {1, 0}; }
uint8_t recread(dosfcb*) { return 1; }
uint8_t recwrite(dosfcb*) { return 1; }
uint8_t srchfirst(dosfcb*) { return 0xFF; }
uint8_t srchnext(dosfcb*) { return 0xFF; }
uint8_t getdrive() { return 2; }
bool getcwd(uint8_t, std::string&) { return false; }
bool chdir(const char*) { return false; }
void filereset() {}
}  // namespace fake

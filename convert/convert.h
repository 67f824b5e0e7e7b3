// The macro converters, their key-name tables, the tab expansion and the
// conversion driver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- key names, shared by both directions
extern const char* const crnames[2];
extern const char* const ctlnames[32];
extern const char* const extnames[133];

// ---- macro file to text form
extern uint16_t trigkey;    // scan code that opens a host command: 110 or 65
extern uint16_t incommand;  // a host command is open (lives for the run)
extern uint16_t numleft;    // bytes still to be shown as numbers (lives for the run)
int16_t mactoascii(const uint8_t* in, char* out, uint16_t len, uint16_t cap);

// ---- text form to macro file
uint16_t ctlindex(std::string_view name);
uint16_t extindex(std::string_view name);
int16_t asciitomac(uint8_t** text, uint8_t* out, uint16_t len, uint16_t cap);
// asciitomac's answer when the tab-expanded text would pass 65,535 bytes.
constexpr int16_t toolarge = -2;

// ---- tab expansion
extern uint16_t tabwidth;
extern uint16_t keepctlz;
// An expansion past 65,535 bytes answers 65,535, never a wrapped length.
uint16_t detablen(const uint8_t* text, uint16_t count);
uint16_t detabcopy(const uint8_t* text, uint16_t count, uint8_t* dst, uint16_t cap);
// Null, with the count unchanged, when the expansion would pass 65,535 bytes.
uint8_t* detab(const uint8_t* text, uint16_t* count);

// ---- the module settings as at program start: trigkey, the host-command
// state, the tab expansion's settings (for tests and fuzz targets)
void convreset();

// ---- the driver: argv[0] stands for the program name
int driver(int argc, char** argv);
// The words of a command tail, split at blanks and tabs with no quoting, as
// the DOS start-up split it.
std::vector<std::string> tailwords(std::string_view tail);

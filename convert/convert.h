// The macro converters, their key-name tables, the tab expansion and the
// conversion driver.
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- key names, shared by both directions: crnames, ctlnames, extnames
#include "keynames.h"

constexpr unsigned ncr = std::size(crnames);
constexpr unsigned nctl = std::size(ctlnames);
constexpr unsigned nextn = std::size(extnames);

// ---- the formats and their limits
constexpr uint32_t hdrlen = 100;    // a macro file's header bytes
constexpr uint32_t modebyte = 61;   // the header byte of the carriage-return mode
constexpr uint32_t keyzone = 99;    // a "{" before this text position is a header token
constexpr uint32_t linemax = 69;    // the writer breaks a line this long
constexpr uint16_t outcap = 10000;  // the driver's output buffer, either direction
constexpr uint32_t maxlen = 0xFFFF; // the 16-bit lengths: no file of maxlen + 1 bytes is read
constexpr uint16_t maxtext = 32767; // the longest output a signed 16-bit answer can report
// A size as the messages write it: 65536 as "65,536".
std::string grouped(uint32_t v);

// ---- the host-command state of the key stream: the trigger key opens a
// command, 66 closes it; inside one, 61 makes the next two bytes arguments
// and 62 the next one, in hexadecimal.  Arguments are written as numbers.
constexpr uint16_t trigalt = 110;   // Alt-f7, the trigger key by default
constexpr uint16_t trigplain = 65;  // f7, with -qkey
constexpr uint8_t hostclose = 66, hostargs = 61, hosthex = 62;
struct hoststate {
    uint16_t cmd;   // a command is open
    uint16_t left;  // argument bytes still to come
    bool hex;       // the next one in hexadecimal
};
// The state after the extended key s.
constexpr void steer(hoststate& h, uint8_t s, uint16_t trig)
{
    if (s == trig)
        h.cmd = 1;
    if (s == hostclose)
        h.cmd = 0;
    if (h.cmd && s == hostargs)
        h.left = 2;
    if (h.cmd && s == hosthex) {
        h.left = 1;
        h.hex = true;
    }
}

// ---- macro file to text form
extern uint16_t trigkey;    // scan code that opens a host command: trigalt or trigplain
extern uint16_t incommand;  // a host command is open (lives for the run)
extern uint16_t numleft;    // bytes still to be shown as numbers (lives for the run)
int16_t mactoascii(const uint8_t* in, char* out, uint16_t len, uint16_t cap);

// What the writer writes, for a caller that wants to know where (the
// checker).  An item is a header byte, a key, an extended key or an
// argument byte.
struct m2aitem {
    uint32_t in;    // its first byte in the macro
    uint32_t at;    // its first character in the text
    uint16_t len;   // its characters
    uint8_t bytes;  // the macro bytes it stands for: 2 for an extended key
    uint8_t brk;    // the line break after it: 0, 2 (CR LF), 4 (a continuation marker and CR LF)
    bool token;     // written in braces
};
struct m2awatch {
    virtual void item(const m2aitem& it) = 0;
protected:
    ~m2awatch() = default;
};
// mactoascii's writing, each item told to w once it and its line break
// are written.
int16_t macscan(const uint8_t* in, char* out, uint16_t len, uint16_t cap, m2awatch& w);
// Either of them as a run's first conversion with trig the trigger key
// (macscan when w is given); the run's state is neither read nor changed.
int16_t mactofresh(const uint8_t* in, char* out, uint16_t len, uint16_t cap, uint16_t trig, m2awatch* w = nullptr);

// ---- what is a macro file: at least its header, with the mode byte 0 or
// 1.  Other files named .mac (an assembler's macros) are left alone.
constexpr bool ismacro(std::span<const uint8_t> d) { return d.size() >= hdrlen && d[modebyte] <= 1; }

// ---- the text form laid out by its keys, for diffs and merges: the header's lines as mactoascii
// writes them, then a break after each Enter key ({CR}, {LF}); a line without one breaks before a
// blank or token that the few bytes before it choose (content-defined, so an edit moves only nearby
// breaks), any line before hardcol; the last line ends too.  The reader drops breaks, so this reads
// back wherever mactoascii's text does.  keys: where the key stream's lines begin.  False past maxtext
// (trig as for mactoascii).
constexpr uint32_t hardcol = 160;
bool keylayout(std::span<const uint8_t> mac, uint16_t trig, std::string& text, size_t* keys = nullptr);
// A line of that layout that ends a typed line: it ends in an Enter's token.
bool enterline(std::string_view line);
// A view, never read back: the text form (by keys, or as mactoascii writes it) with each typed key
// 128 to 255 outside a host command's argument as its code page 437 glyph (glyphs.h) in UTF-8.
bool glyphview(std::span<const uint8_t> mac, uint16_t trig, bool bykeys, std::string& text);

// ---- text form to macro file
uint16_t ctlindex(std::string_view name);
uint16_t extindex(std::string_view name);
// *text is replaced by its tab-expanded copy (the old block freed), or kept where it has no tab.
int16_t asciitomac(uint8_t** text, uint8_t* out, uint16_t len, uint16_t cap);
// asciitomac's answer when the tab-expanded text would pass 65,535 bytes.
constexpr int16_t toolarge = -2;

// What the text reader reads, for a caller that wants to know where (the
// checker).  Positions are in the tab-expanded text.
enum a2mkind : uint8_t { a2mhead, a2mctl, a2mext, a2mnum, a2mnone };
struct a2mtoken {
    uint32_t at;            // its "{"
    uint32_t end;           // its "}", or the text's length when none closes it
    uint32_t out;           // where its first byte goes in the output
    std::string_view name;  // between the braces
    a2mkind kind;           // a header token, a key by name, a number, unresolved
    uint8_t code;           // the byte written (the scan code for a2mext)
    int16_t value;          // a2mnum, a2mnone: the value read as a number
    uint16_t used;          // a2mnum, a2mnone: characters of the name that reading took
};
struct a2mwatch {
    virtual void token(const a2mtoken& t) = 0;
    // a continuation marker at "at": len bytes dropped from there
    virtual void marker(uint32_t at, uint32_t len) = 0;
    // len bytes copied as they are from "at" to out
    virtual void plain(uint32_t at, uint32_t len, uint32_t out) = 0;
protected:
    ~a2mwatch() = default;
};
// asciitomac's reading of an expanded text of any length into cap bytes,
// each item told to w; an unresolved token is told, not announced.  The
// bytes written, or -1 when they do not fit.
int32_t asciiscan(const uint8_t* text, uint32_t len, uint8_t* out, uint32_t cap, a2mwatch& w);

// ---- tab expansion
extern uint16_t tabwidth;
extern uint16_t keepctlz;
// An expansion past 65,535 bytes answers 65,535, never a wrapped length.
uint16_t detablen(const uint8_t* text, uint16_t count);
uint16_t detabcopy(const uint8_t* text, uint16_t count, uint8_t* dst, uint16_t cap);
// Null, with the count unchanged, when the expansion would pass 65,535 bytes.
uint8_t* detab(const uint8_t* text, uint16_t* count);
// The expansion whatever its length (below 4 GiB: positions are 32-bit),
// with where each tab went, so that an expanded position can be found in
// the text as written.
struct tabspan {
    uint32_t from;  // the tab's place in the text
    uint32_t to;    // where its spaces begin in the expansion
    uint32_t width; // how many spaces
};
std::vector<uint8_t> detabwide(const uint8_t* text, uint32_t count, std::vector<tabspan>* tabs);
// The place in the text of position pos of its expansion (a tab's spaces
// all map to the tab); tabs as detabwide gave them.
uint32_t detabfrom(const std::vector<tabspan>& tabs, uint32_t pos);

// ---- the module settings as at program start: trigkey, the host-command
// state, the tab expansion's settings (for tests and fuzz targets)
void convreset();

// ---- the driver: argv[0] stands for the program name
int driver(int argc, char** argv);
// A file word as the driver takes it: cut to 59 characters, base up to the first "." after the last
// "/", "\\" or drive colon, ext the rest.  False when base passes 35 characters ("File name too long").
bool wordbase(const char* word, std::string& base, std::string& ext);
// The words of a command tail, split at blanks and tabs with no quoting, as
// the DOS start-up split it.
std::vector<std::string> tailwords(std::string_view tail);

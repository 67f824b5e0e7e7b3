// tolvenka-check: where a text form or a macro file would go wrong in a
// conversion, found by the converters' own reading of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "convert.h"

enum chkkind : uint8_t {
    chkunknown,   // a key token that resolves to nothing (tolvenka A announces it)
    chkunclosed,  // a "{" not closed on its line, or never
    chkheader,    // the header zone: mode byte, header length, tokens in it
    chknumber,    // a numeric token that wraps or leaves characters unread
    chkmarker,    // a continuation marker that drops more than a line end
    chksize,      // too large for the converter or its output, or empty
    chkmac,       // a macro file: tolvenka M fails, or a byte does not come back
    chktab,       // a tab in the key stream, read as blanks
};

struct finding {
    uint32_t line, col;  // in the file as written, from 1
    bool error;          // else a warning
    chkkind kind;
    std::string text;
    std::string name;    // chkunknown: the name as read (expanded), for tests
    uint32_t len = 1;    // bytes of the file it is about, from col (a token: to its "}")
};

// A text form as tolvenka A reads it; trig is the scan code that opens a
// host command in the text tolvenka M writes (trigalt, trigplain for -qkey).
std::vector<finding> checktext(std::span<const uint8_t> file, uint16_t trig = trigalt);
// A macro file as tolvenka M writes it and tolvenka A reads that back; trig
// is the scan code that opens a host command (110, or 65 for -qkey).
std::vector<finding> checkmac(std::span<const uint8_t> file, uint16_t trig);
// The one finding of an input of 65,536 bytes or more: size bytes, or at
// least size where no more was read (a pipe, a device).
finding oversize(uint64_t size, bool more);
// "FILE:LINE:COLUMN: error: text"
std::string render(const std::string& file, const finding& f);
// As a terminal shows it: in colour ("error" red, "warning" magenta) when
// color, and with carets, the finding's line of the text form as written
// (tabs expanded, bytes shown as visible shows them) and "^~~" under its
// place.  The line as render writes it when neither.
std::string render(const std::string& file, const finding& f, std::span<const uint8_t> text, bool color,
                   bool carets);
// A name as a message shows it: control bytes as ^X, bytes above 126 as \xNN.
std::string visible(std::string_view s, size_t max = 40);
// The key name nearest to an unknown one, or empty when none is near.
std::string nearname(std::string_view s);

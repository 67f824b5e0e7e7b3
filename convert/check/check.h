// tolvenka-check: where a text form or a macro file would go wrong in a
// conversion, found by the converters' own reading of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum chkkind : uint8_t {
    chkunknown,   // a key token that resolves to nothing (tolvenka A announces it)
    chkunclosed,  // a "{" not closed on its line, or never
    chkheader,    // the header zone: mode byte, header length, tokens in it
    chknumber,    // a numeric token that wraps or leaves characters unread
    chkmarker,    // a continuation marker that drops more than a line end
    chksize,      // too large for the converter or its output, or empty
    chkmac,       // a macro file: tolvenka M fails, or a byte does not come back
};

struct finding {
    uint32_t line, col;  // in the file as written, from 1
    bool error;          // else a warning
    chkkind kind;
    std::string text;
    std::string name;    // chkunknown: the name as read (expanded), for tests
};

// A text form as tolvenka A reads it.
std::vector<finding> checktext(std::span<const uint8_t> file);
// A macro file as tolvenka M writes it and tolvenka A reads that back; trig
// is the scan code that opens a host command (110, or 65 for -qkey).
std::vector<finding> checkmac(std::span<const uint8_t> file, uint16_t trig);
// "FILE:LINE:COLUMN: error: text"
std::string render(const std::string& file, const finding& f);
// A name as a message shows it: control bytes as ^X, bytes above 126 as \xNN.
std::string visible(std::string_view s, size_t max = 40);
// The key name nearest to an unknown one, or empty when none is near.
std::string nearname(std::string_view s);

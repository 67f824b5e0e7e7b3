// tolvenka-check: where a text form or a macro file would go wrong in a
// conversion, found by the converters' own reading of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert.h"

enum chkkind : uint8_t {
    chkunknown,   // a key token that resolves to nothing (tolvenka A announces it)
    chkunclosed,  // a "{" not closed on its line, or never
    chkheader,    // the header zone: mode byte, header length, tokens in it
    chknumber,    // a numeric token that wraps or leaves characters unread
    chkmarker,    // a continuation marker that drops more than a line end
    chksize,      // too large for the converter or its output, or empty
    chkmac,       // a macro file that tolvenka M does not convert, or an empty one
    chklost,      // a macro file's byte that does not come back from its text form
    chktab,       // a tab in the key stream, read as blanks
    chkconflict,  // a line of git conflict markers
    chkraw,       // a raw byte among the keys that the text does not show as a key (a control byte, UTF-8)
};

struct finding {
    uint32_t line, col;  // in the file as written, from 1
    bool error;          // else a warning
    chkkind kind;
    std::string text;
    std::string name;    // chkunknown: the name as read (expanded), for tests
    uint32_t len = 1;    // bytes of the file it is about, from col (a token: to its "}")
};
// Whether f is placed by a byte offset of a macro file (line 1, column the
// offset + 1) rather than by a line of a text.
constexpr bool atoffset(const finding& f) { return f.kind == chkmac || f.kind == chklost; }

// Lines and columns of a file as written, from 1.
struct linemap {
    std::vector<uint32_t> starts{0};  // each line's first byte
    explicit linemap(std::span<const uint8_t> f);
    // line and column of byte off
    std::pair<uint32_t, uint32_t> at(uint32_t off) const;
    // line l of f (the file it was made of), without its line end; empty past the end
    std::string_view line(std::span<const uint8_t> f, uint32_t l) const;
};

// A text form as tolvenka A reads it; trig opens a host command in M's text (trigalt; trigplain for
// -qkey).  was: its macro file, when known: header bytes differing from it are told, since the text
// alone cannot tell a header edit on line 2 from a key edit.
std::vector<finding> checktext(std::span<const uint8_t> file, uint16_t trig = trigalt,
                               std::span<const uint8_t> was = {});
// The one error of a text about to replace the macro file was it was made from (a merge's ours, the
// file edited), when its header would shift: a byte of it read from elsewhere than tolvenka M writes it
// (a line's trailing blanks trimmed, a character added), or too few bytes for a header.  Such a text
// must not be written.  checktext with was tells it among its findings.
std::vector<finding> headershift(std::span<const uint8_t> text, uint16_t trig, std::span<const uint8_t> was);
// A macro file as tolvenka M writes it and tolvenka A reads that back; trig
// is the scan code that opens a host command (110, or 65 for -qkey).
std::vector<finding> checkmac(std::span<const uint8_t> file, uint16_t trig);
// The one finding of an input of 65,536 bytes or more: size bytes, or at
// least size where no more was read (a pipe, a device).
finding oversize(uint64_t size, bool more);
// "FILE:LINE:COLUMN: error: text"
std::string render(const std::string& file, const finding& f);
// As a terminal shows it: in colour ("error" red, "warning" magenta) when color; with carets, the
// finding's line as written (tabs expanded, bytes as visible shows them) and "^~~" under its place.
// Else as render writes it.
std::string render(const std::string& file, const finding& f, std::span<const uint8_t> text, bool color,
                   bool carets);
// A name as a message shows it: control bytes as ^X, bytes above 126 as \xNN.
std::string visible(std::string_view s, size_t max = 40);
// The key name nearest to an unknown one, or empty when none is near.
std::string nearname(std::string_view s);

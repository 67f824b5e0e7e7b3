// Three versions of a macro file merged on buffers, as git's low-level merge drivers merge theirs:
// the keys as lines of the text form laid out by keys, the header byte by byte, a file whose text
// form does not bring its bytes back as bytes.  The result is a buffer and a status; the caller
// writes files and messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"

// How a conflict shows: ours and theirs; the base between them too; that with the lines both
// sides share taken out of the conflict (git's merge.conflictStyle).
enum mergestyle : uint8_t { stylemerge, stylediff3, stylezdiff3 };

struct mergeopts {
    uint16_t trig = trigalt;  // the scan code that opens a host command
    mergestyle style = stylemerge;
    std::string ours = "ours", base = "base", theirs = "theirs";  // the markers' labels
};

enum mergestatus : uint8_t {
    mergeclean,     // mac: the merged macro file
    mergeconflict,  // text: the text form with git's markers (keys conflicts, clash the header bytes)
    mergebytes,     // both changed the same bytes of a file whose text form loses bytes: no text
    mergelarge,     // the three differ too much to be merged by lines
    mergetoobig,    // the merged macro file would pass maxlen bytes: size
    mergeunread,    // the merged text does not read back as a macro file: why
    mergenotmac,    // not all macro files: the caller merges them as text
};

struct mergeresult {
    mergestatus status = mergeclean;
    std::vector<uint8_t> mac;
    std::string text;
    int keys = 0;                 // conflicts in the keys
    std::vector<uint32_t> clash;  // header bytes both sides changed differently
    bool mixed = false;           // no clash, but the merged header's lines would not read back as it
    uint64_t size = 0;
    std::string why;
};

// base, ours and theirs merged (an empty base: added on both sides, every difference a conflict).
mergestatus macmerge(std::span<const uint8_t> base, std::span<const uint8_t> ours,
                     std::span<const uint8_t> theirs, const mergeopts& how, mergeresult& out);

// The pieces, on buffers of their own.
// Three texts merged by lines as git does, except that changes on adjacent lines are both made;
// other places both changed get git's markers, each on a line of its own.  The count of those,
// -1 when the texts are too large.
int linemerge(std::string_view base, std::string_view ours, std::string_view theirs, const mergeopts& how,
              std::string& out);
// The first n bytes three-way, byte by byte: a side's change wins over none, both alike is one
// change.  The bytes changed both ways (ours kept in out).
std::vector<uint32_t> bytemerge(std::span<const uint8_t> o, std::span<const uint8_t> a,
                                std::span<const uint8_t> b, size_t n, std::vector<uint8_t>& out);
// Byte strings of any length three-way, inserted and deleted bytes too: false where both changed
// the same bytes, or inserted differently at one place; -1 where too large to compare byte by byte
// and the changes, each taken as one span, touch.
int spanmerge(std::span<const uint8_t> o, std::span<const uint8_t> a, std::span<const uint8_t> b,
              std::vector<uint8_t>& out);

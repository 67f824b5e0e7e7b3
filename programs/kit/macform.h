// What tolvenka-cat and tolvenka-edit share: a file read whole as tolvenka
// reads its input, the two conversions exactly as tolvenka M and A make
// them (no banner, no tone), and why an output was not written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// path (or standard input for "-"), whole; refused, with why, when it is
// not readable, a directory, empty or 65,536 bytes or more.
bool readin(const char* path, std::vector<uint8_t>& data, std::string& why);
// The same of an open file.
bool readin(int fd, std::vector<uint8_t>& data, std::string& why);
// fd read to its end as the kit reads, of any size (false, with why, on an error).
bool drain(int fd, std::vector<uint8_t>& data, std::string& why);

// The text form tolvenka M writes (trig: the scan code that opens a host
// command, 110, or 65 for -qkey).
bool totext(std::span<const uint8_t> mac, uint16_t trig, std::string& text, std::string& why);

// The macro file tolvenka A writes; each key token that resolves to
// nothing is told to note, once the whole conversion has succeeded.
bool tomac(std::span<const uint8_t> text, std::vector<uint8_t>& mac, std::string& why,
           const std::function<void(std::string_view)>& note);

// The reason an output could not be written, from putfile's errno value.
std::string writewhy(const char* path, int err);

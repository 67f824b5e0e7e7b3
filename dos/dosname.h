// DOS names, shared by the host and the fake so that both answer alike: the
// FCB name parse, 8.3 forms and spellings, wildcards, directory paths, date
// and time words, found entries, per-fcb spellings, the printer's name.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace tolvenka {

namespace dosname {

// Name parse as 29h with AL = 01h, any letter a drive (the store says which
// exist).  spelt, unless null, receives the 11 name bytes as the text spelt
// them (not upper-cased).
uint8_t parse(const char* text, dosfcb* f, char* spelt);

// A byte that may stand in a DOS file name.
bool namechar(uint8_t c);

// The 11-byte blank-padded form of a host name when the name, upper-cased,
// is a valid 8.3 name: 1-8 name characters, optionally "." and 1-3 more.
bool form83(std::string_view host, char out[11]);

// host and name differ at most in the case of their letters: the lengths
// first, then the bytes case-folded.  For a valid 8.3 name, whether host
// has its 8.3 form (form83 maps byte for byte), without computing it.
bool alike(std::string_view host, std::string_view name);

// pat may hold '?' (any byte, blanks included).
bool match(const char pat[11], const char name[11]);

// The host name for a new file: the 8.3 name in the case spelt.
std::string hostname(const char n11[11], const char* spelt);

// A 3Bh path (after its drive) resolved against host directory cur: components split at '/' or '\',
// "." and ".." honoured, each matched against subdirs(dir) ignoring case, exact spelling first.
// False when one is missing.
bool resolve(const std::string& cur, const char* path, std::string& out,
             const std::function<bool(const std::string&, const std::string&)>& isdir,
             const std::function<std::vector<std::string>(const std::string&)>& subdirs);

// The path of name in the directory dir ("/" the root).
std::string join(const std::string& dir, const std::string& name);

// The text 47h answers for an absolute host directory: no leading '/', '\'
// between components.
std::string dospath(const std::string& dir);

// The directory entry's date and time words (local time, clamped to
// 1980-2107).
uint16_t dosdate(std::time_t t);
uint16_t dostime(std::time_t t);

// The 32-byte directory entry of a found file, after the drive byte.
void entry(direntry& out, const char n11[11], uint8_t attr, std::time_t mtime, uint32_t size);

// The 11 name and extension bytes of a host name with an 8.3 form, in the
// host's spelling.
void spell(const std::string& host, char sp[11]);

// An fcb name a file can be created under: no wildcard, a first byte that
// is not blank, blanks only as padding, every other byte a name character.
bool plain(const char n11[11]);

// The spelling each fcb was last parsed (or found) with, while its name is
// still the one parsed; for a block copied elsewhere, the latest spelling of
// its name.
class spellbook {
public:
    void remember(const dosfcb* f, const char* sp);
    const char* spelt(const dosfcb* f) const;
    void clear();

private:
    struct ent {
        const dosfcb* f;
        unsigned seq;  // 0: unused
        char n11[11];
        char sp[11];
    };
    ent ents[32] = {};
    unsigned next = 0;
};

void name11(const dosfcb* f, char* n);

// PRN, with any extension, is the printer as it is in DOS: making it must
// neither leave an empty file nor empty one that is there.
inline bool isprn(const char* n11) { return std::memcmp(n11, "PRN     ", 8) == 0; }

}  // namespace dosname

}  // namespace tolvenka

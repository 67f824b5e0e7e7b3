// The DOS, BIOS and port services the portable code stands on, as one
// table of operations (a VFS): the host's (host/) and a fake's (fake/).  An
// operation takes the service's arguments and answers its registers as
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace tolvenka {

// The 37-byte DOS file control block.  Every field is a byte array so the
// record has no padding and the same layout on every host; multi-byte fields
// are little-endian, read and written with get16/put16/get32/put32.
struct dosfcb {
    uint8_t drive;       // 0: 0 = default, 1 = A, ...
    char name[8];        // 1: blank padded, upper case
    char ext[3];         // 9
    uint8_t curblk[2];   // 12: current block
    uint8_t recsize[2];  // 14: record size
    uint8_t fsize[4];    // 16: file size in bytes
    uint8_t date[2];     // 20
    uint8_t time[2];     // 22
    uint8_t resv[8];     // 24: the platform's own
    uint8_t currec;      // 32: record within the current block
    uint8_t randrec[4];  // 33: random record number
};
static_assert(sizeof(dosfcb) == 37);
static_assert(offsetof(dosfcb, drive) == 0 && offsetof(dosfcb, name) == 1 && offsetof(dosfcb, ext) == 9);
static_assert(offsetof(dosfcb, curblk) == 12 && offsetof(dosfcb, recsize) == 14 && offsetof(dosfcb, fsize) == 16);
static_assert(offsetof(dosfcb, date) == 20 && offsetof(dosfcb, time) == 22 && offsetof(dosfcb, resv) == 24);
static_assert(offsetof(dosfcb, currec) == 32 && offsetof(dosfcb, randrec) == 33);

// The 32-byte directory entry a search (11h, 12h) writes into the transfer
// area after the drive byte.  Byte arrays as in dosfcb.
struct direntry {
    char name[8];         // 0: blank padded, upper case
    char ext[3];          // 8
    uint8_t attr;         // 11: 01h read-only, 20h archive
    uint8_t resv[10];     // 12: zero
    uint8_t time[2];      // 22: hours << 11 | minutes << 5 | seconds / 2
    uint8_t date[2];      // 24: (year - 1980) << 9 | month << 5 | day
    uint8_t cluster[2];   // 26: zero
    uint8_t fsize[4];     // 28: bytes
};
static_assert(sizeof(direntry) == 32);
static_assert(offsetof(direntry, name) == 0 && offsetof(direntry, ext) == 8 && offsetof(direntry, attr) == 11);
static_assert(offsetof(direntry, resv) == 12 && offsetof(direntry, time) == 22 && offsetof(direntry, date) == 24);
static_assert(offsetof(direntry, cluster) == 26 && offsetof(direntry, fsize) == 28);

// Little-endian fields: the 16- and 32-bit value at p, read and written.
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The drive "X:" a DOS name or path begins with: 1 for A (either case) to 26 for Z, baddrive for any
// other byte before the colon (DOS's invalid drive), 0 when none.  p moves past the drive.
constexpr uint8_t baddrive = 0xFF;
inline uint8_t drivepart(const char*& p)
{
    if (!p[0] || p[1] != ':')
        return 0;
    uint8_t c = uint8_t(uint8_t(p[0]) | 0x20);
    p += 2;
    return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 1) : baddrive;
}

// AL and CX of the random block transfers.
struct dosres {
    uint8_t al;
    uint16_t cx;
};

// Printer status (int 17h AH): a byte with any of the three not-ready
// bits set was not taken.
constexpr uint8_t prnready = 0x90;    // not busy, selected
constexpr uint8_t prntimeout = 0x01;
constexpr uint8_t prnioerr = 0x08;
constexpr uint8_t prnpaper = 0x20;    // out of paper
constexpr uint8_t prnnotready = prntimeout | prnioerr | prnpaper;

constexpr uint16_t monoseg = 0xB000;   // display memory segments
constexpr uint16_t colorseg = 0xB800;
constexpr uint16_t vidbytes = 4000;    // one 80 x 25 screen image

struct platform {
    // MS-DOS interrupt 21h, file control block services
    uint8_t (*parse)(const char* text, dosfcb* f);  // 29h, AL = 01h: AL
    uint8_t (*open)(dosfcb* f);                     // 0Fh: AL
    uint8_t (*create)(dosfcb* f);                   // 16h: AL
    uint8_t (*close)(dosfcb* f);                    // 10h: AL
    void (*setdta)(void* buf);                      // 1Ah
    dosres (*blkread)(dosfcb* f, uint16_t cx);      // 27h: AL, CX
    dosres (*blkwrite)(dosfcb* f, uint16_t cx);     // 28h: AL, CX (CX 0 sets the length)
    uint8_t (*recread)(dosfcb* f);                  // 21h: AL
    uint8_t (*recwrite)(dosfcb* f);                 // 22h: AL
    uint8_t (*srchfirst)(dosfcb* f);                // 11h: AL, entry in the DTA
    uint8_t (*srchnext)(dosfcb* f);                 // 12h: AL
    // directory services
    uint8_t (*getdrive)();                          // 19h: AL, 0 = A
    bool (*getcwd)(uint8_t dl, std::string& dir);   // 47h: false = carry set
    bool (*chdir)(const char* path);                // 3Bh: false = carry set
    // console
    uint8_t (*kbhit)();                             // 0Bh: AL, FFh = key waiting
    uint8_t (*getkey)();                            // 07h: AL
    // PC BIOS
    uint8_t (*prnchar)(uint8_t al, uint16_t dx);    // int 17h, AH = 00h: AH = status
    uint8_t (*vgetmode)();                          // int 10h 0Fh: AL
    void (*vsetmode)(uint8_t al);                   // 00h
    void (*vsetshape)(uint16_t bx, uint8_t ch, uint8_t cl, uint16_t dx);  // 01h
    void (*vsetcurs)(uint16_t bx, uint8_t dh, uint8_t dl);               // 02h
    uint16_t (*vgetcurs)(uint16_t bx, uint8_t* dh, uint8_t* dl);         // 03h: CX
    void (*vscroll)(uint8_t al, uint8_t bh, uint8_t ch, uint8_t cl, uint8_t dh,
                    uint8_t dl);                                          // 06h
    // hardware
    uint8_t* (*vidmem)(uint16_t seg);               // the 4000-byte image at seg:0
    uint8_t (*peek)(uint16_t seg, uint16_t off);    // BIOS data area byte
    uint8_t (*inp)(uint16_t port);                  // a port's byte
    void (*outp)(uint16_t port, uint8_t v);
    void (*spin)(uint16_t count);                   // a counted busy wait
};

// Every slot in the table's order, as X(a, slot).  A back end names each
// function after its slot, in a namespace ns, and fills its table with
// PLATTABLE(ns); the count below stops a list that leaves a slot out.
#define PLATFILES(X, a)                                                                          \
    X(a, parse) X(a, open) X(a, create) X(a, close) X(a, setdta) X(a, blkread) X(a, blkwrite) \
    X(a, recread) X(a, recwrite) X(a, srchfirst) X(a, srchnext) X(a, getdrive) X(a, getcwd)   \
    X(a, chdir)
#define PLATVIDEO(X, a)                                                                          \
    X(a, vgetmode) X(a, vsetmode) X(a, vsetshape) X(a, vsetcurs) X(a, vgetcurs) X(a, vscroll) \
    X(a, vidmem) X(a, peek)
#define PLATSLOTS(X, a)                                                                  \
    PLATFILES(X, a) X(a, kbhit) X(a, getkey) X(a, prnchar) PLATVIDEO(X, a) X(a, inp) \
    X(a, outp) X(a, spin)
#define PLATFILL(ns, s) .s = ns::s,
#define PLATTABLE(ns) {PLATSLOTS(PLATFILL, ns)}
#define PLATONE(a, s) +1
static_assert(0 PLATSLOTS(PLATONE, 0) == sizeof(platform) / sizeof(void (*)()), "a slot missing from PLATSLOTS");
#undef PLATONE

// A back end's functions, declared with their slots' types:
// "PLATFILES(PLATDECL, 0);" in its namespace; "PLATFILES(PLATSAME, ns);" by
// the definitions stops a build where one differs.
#define PLATDECL(a, s) std::remove_pointer_t<decltype(platform::s)> s;
#define PLATSAME(ns, s) \
    static_assert(std::is_same_v<decltype(&ns::s), decltype(platform::s)>, #s " is not its slot's type");

// The implementation in use, set once at start-up.  Never null: before
// platuse the first operation makes the host current where it is linked,
// else stops the program with a report.
extern const platform* plat;
// Makes p the implementation in use (hostplat(), fakeplat(), a table of
// one's own).
void platuse(const platform* p);

}  // namespace tolvenka

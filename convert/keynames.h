// The key names of the text form, indexed by code.  Both directions use
// them: the writer by index, the reader by name, through a table hashed
// from them when the program is compiled.
#pragma once

inline constexpr const char* crnames[2] = {"MANUALCR", "AUTOCR"};

inline constexpr const char* ctlnames[32] = {
    "C0-error", "Ctrl-A", "Ctrl-B", "Ctrl-C", "Ctrl-D", "Ctrl-E", "Ctrl-F", "BEL",
    "BS", "TAB", "LF", "HOME", "FF", "CR", "Ctrl-N", "Ctrl-O",
    "Ctrl-P", "Ctrl-Q", "Ctrl-R", "Ctrl-S", "Ctrl-T", "Ctrl-U", "Ctrl-V", "Ctrl-W",
    "Ctrl-X", "Ctrl-Y", "Ctrl-Z", "Esc", "CE-28", "Ctrl-]", "Ctrl-^", "Ctrl--",
};

// Scan codes of no key are named "E-" and the code.
inline constexpr const char* extnames[133] = {
    "0-error", "E-1", "E-2", "E-3", "E-4", "E-5", "E-6", "E-7", "E-8", "E-9",  // 0
    "E-10", "E-11", "E-12", "E-13", "E-14", "Shift-Tab", "Alt-Q", "Alt-W", "Alt-E", "Alt-R",  // 10
    "Alt-T", "Alt-Y", "Alt-U", "Alt-I", "Alt-O", "Alt-P", "E-26", "E-27", "E-28", "E-29",  // 20
    "Alt-A", "Alt-S", "Alt-D", "Alt-F", "Alt-G", "Alt-H", "Alt-J", "Alt-K", "Alt-L", "E-39",  // 30
    "E-40", "E-41", "E-42", "E-43", "Alt-Z", "Alt-X", "Alt-C", "Alt-V", "Alt-B", "Alt-N",  // 40
    "Alt-M", "E-51", "E-52", "E-53", "E-54", "E-55", "E-56", "E-57", "E-58", "f1",  // 50
    "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "E-69",  // 60
    "E-70", "<Home>", "UA", "<PgUp>", "E-74", "LA", "E-76", "RA", "E-78", "<End>",  // 70
    "DA", "<PgDn>", "<Ins>", "<Del>", "Shift-f1", "Shift-f2", "Shift-f3", "Shift-f4", "Shift-f5", "Shift-f6",  // 80
    "Shift-f7", "Shift-f8", "Shift-f9", "Shift-f10", "Ctrl-f1", "Ctrl-f2", "Ctrl-f3", "Ctrl-f4", "Ctrl-f5", "Ctrl-f6",  // 90
    "Ctrl-f7", "Ctrl-f8", "Ctrl-f9", "Ctrl-f10", "Alt-f1", "Alt-f2", "Alt-f3", "Alt-f4", "Alt-f5", "Alt-f6",  // 100
    "Alt-f7", "Alt-f8", "Alt-f9", "Alt-f10", "Ctrl-PrtSc", "Ctrl-Left", "Ctrl-Right", "Ctrl-<End>", "Ctrl-<PgDn>", "Ctrl-<Home>",  // 110
    "Alt-1", "Alt-2", "Alt-3", "Alt-4", "Alt-5", "Alt-6", "Alt-7", "Alt-8", "Alt-9", "Alt-0",  // 120
    "E-130", "E-131", "Ctrl-<PgUp>",  // 130
};

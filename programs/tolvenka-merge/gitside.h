// What the merge driver asks of git and leaves for it: programs run, the
// settings and labels, and the record of each conflict text written, which
// a pre-commit hook's --pending check reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merge.h"

namespace gitside {

// A program run: its exit status, or -1 when it could not run.  out, when
// given, receives its standard output.
int run(const std::vector<std::string>& argv, std::string* out = nullptr);

// merge.conflictStyle and the markers' labels: those git expanded from %S %X %Y (given, null where
// not), else the GITHEAD_* names git sets, else ours/base/theirs.
void howof(const char* const given[3], mergeopts& how);

// A path as the user sees it from where git ran (GIT_PREFIX), and quoted for a POSIX shell.
std::string fromprefix(const std::string& path);
std::string quoted(const std::string& s);

// One conflict text the driver wrote: the macro file's path (from the top of the work tree), the
// text's, the text's identity and ours' blob.
struct record {
    std::string path, text, id, blob;
};
// The records (none outside a repository).  False when they cannot be read.
bool records(std::vector<record>& all);
bool keeprecords(const std::vector<record>& all);

// Before path is merged: its last conflict text removed where still as recorded, its record dropped.
void forget(const std::string& path);
// After a conflict text is written: its record (nothing outside a repository).
void remember(const std::string& path, const std::string& text, const std::string& ours);

// --pending: 1 while a recorded conflict text is there and its macro file would be committed as ours'
// blob or unmerged, each said; with clear the records are dropped instead.  2 when they cannot be read.
int pending(bool clear);

}  // namespace gitside

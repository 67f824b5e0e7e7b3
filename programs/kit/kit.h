// What every program does alike: its options from one table (the parse,
// the usage report, --help, --version), the "PROG: NAME: why" report, an
// input read whole and bounded, and an output written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rt.h"

namespace progkit {

// How an option takes its argument.
enum argform : uint8_t {
    noarg,     // -r
    nextarg,   // -o FILE or -oFILE
    eqarg,     // --form=FORM or --form FORM
    maybearg,  // --color or --color=WHEN; alone it means bare
};

struct option {
    const char* name;
    const char* help;  // '\n' between its lines
    argform form = noarg;
    const char* arg = nullptr;                  // its argument's name in the help
    std::span<const char* const> choices = {};  // the values it takes; empty: any
    const char* bare = nullptr;                 // maybearg given alone
    // where parse puts it: on set when it is given, value to its value (the last given)
    bool* on = nullptr;
    const char** value = nullptr;
};
// o with parse's targets: a program's own copy of a shared row (qkey).
constexpr option into(option o, bool* on, const char** value = nullptr)
{
    o.on = on;
    o.value = value;
    return o;
}

// -qkey, alike in every program that reads host commands.
extern const option qkey;

struct program {
    const char* name;
    const char* operands;  // after the options in the usage line
    const char* about;     // the help between the usage line and the options
    std::span<const option> opts;
    const char* tail;      // the help after the options
    size_t most = 0;       // operands it takes; 0: any number
    tolvenka::showing names = {};  // a name in its reports
};

// The program running, as parse was given it: its name in every report.
extern const program* me;

// One option as given: its row and its value (null for noarg).
struct given {
    const option* opt;
    const char* value;
};
struct args {
    std::vector<given> opts;  // in the order given
    std::vector<const char*> files;
};

// argv by p's table, me set to p, each option given also put in its row's
// targets.  -1: go on; else the status to end with (--help or --version
// answered, or a usage error reported).
int parse(const program& p, int argc, char** argv, args& out);

// The option given is this one (a table holds copies of its rows).
inline bool is(const given& g, const option& o) { return std::string_view(g.opt->name) == o.name; }

// "PROG: what 'arg'" and the pointer to --help on standard error; 2.
int usage(const char* what, const char* arg = nullptr);

// "PROG: NAME: what" and then tail on standard error, the name and the tail
// shown as me shows a name.
void say(std::string_view name, std::string_view what, std::string_view tail = {});

// status, unless standard output was not all written: then 2, and why.
int written(int status);

// Memory that runs out (operator new failing, from the first static
// constructor on) ends the run as the program's own failure: "PROG: out of
// memory" on standard error, the quit functions run (temporaries go, a kept
// text stays), and status, 2 unless changed here.
void nomemory(int status);

// What a whole read met.
enum filekind : uint8_t { regular, directory, device, fifo, other };
struct input {
    std::vector<uint8_t> data;  // empty when over
    uint64_t size = 0;          // its bytes; with more, a lower bound
    filekind kind = regular;
    bool over = false;  // more than the limit: not kept
    bool more = false;  // over, and not all of it read (a stream)
    int err = 0;        // errno of a failed open, fstat or read
};
// fd read to its end, at most most bytes kept; a directory is not read, nor
// a regular file its size tells is over.
void readfd(int fd, size_t most, input& in);
// path opened and read as readfd reads ("-" too is a name here).  plain:
// only a regular file, opened without blocking and not through a link; what
// else is there is not read (kind says what it is, err 0; a link: ELOOP).
void readpath(const char* path, size_t most, input& in, bool plain = false);
// What a kind is, for "NAME: is KIND": "a FIFO".
const char* kindname(filekind k);

// All n bytes of p written to fd (async-signal-safe).
bool writefull(int fd, const void* p, size_t n);

}  // namespace progkit

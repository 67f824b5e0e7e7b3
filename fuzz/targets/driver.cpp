// The conversion driver on any command line and input file, against the
// fake drive, with a fatal hook that takes the run back.
//
// Input: an optional "#" with two bytes that switch on faults of the fake
// drive and printer (see below), the command tail up to the first LF, split
// at blanks and tabs as the start-up splits it, then the bytes of the files
// the drive holds: demo.mac, demo.asc, MACROS\DEMO.MAC, MACROS\DEMO.ASC and
// prn.mac (whose text form goes to the printer) all get them.
//
// Properties: the run ends by returning 0 or by a fatal report; afterwards
// the current directory is the one it started in; a fatal report leaves the
// drive as it was (no file added or changed, no temporary left); a completed
// run changed or added at most one file and left exactly its two buffers on
// the heap.
#include <map>
#include <string>
#include <vector>

#include "convert.h"
#include "fake.h"
#include "rt.h"
#include "scrnio.h"
#include "targets.h"

using namespace tolvenka;

namespace {

struct fatal {};
void hookthrow() { throw fatal{}; }

using drive = std::map<std::string, std::string>;

void walk(const std::string& dir, drive& out)
{
    for (auto& n : fake::listing(dir)) {
        std::string p = dir == "/" ? "/" + n : dir + "/" + n;
        std::string data;
        if (fake::getfile(p, data))
            out[p] = data;
        else
            walk(p, out);
    }
}

drive snapshot()
{
    drive d;
    walk("/", d);
    return d;
}

void collect(void* p, void* arg) { static_cast<std::vector<void*>*>(arg)->push_back(p); }

std::vector<void*> blocks()
{
    std::vector<void*> v;
    heapwalk(collect, &v);
    return v;
}


}  // namespace

int fz_driver(const uint8_t* data, size_t size)
{
    fzreset();
    scrnreset();
    std::string in(reinterpret_cast<const char*>(data), size);

    // faults: bit 0 disk full after n bytes, 1 every close fails, 2 the
    // current directory cannot be read, 3 cannot be changed, 4 the printer
    // is out of paper for n calls (its prompt then reads Esc: no key waits)
    unsigned faults = 0, n = 0;
    if (in.size() >= 3 && in[0] == '#') {
        faults = uint8_t(in[1]);
        n = uint8_t(in[2]);
        in.erase(0, 3);
    }
    size_t lf = in.find('\n');
    std::string tail = in.substr(0, lf);
    std::string file = lf == std::string::npos ? "" : in.substr(lf + 1);

    for (const char* p : {"/demo.mac", "/demo.asc", "/MACROS/DEMO.MAC", "/MACROS/DEMO.ASC", "/prn.mac"})
        fake::addfile(p, file);
    if (faults & 1)
        fake::diskfull(long(n));
    fake::closefail(faults & 2);
    fake::cwdfail(faults & 4);
    fake::chdirfail(faults & 8);
    if (faults & 16)
        fake::prnfail(prnpaper, n);

    std::vector<std::string> w{"tolvenka"};
    for (auto& x : tailwords(tail))
        w.push_back(std::move(x));
    std::vector<char*> argv;
    for (auto& s : w)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // a lone --help or --version answers, and converts nothing (as the
    // driver reads a word: up to a NUL)
    const std::string first = w.size() == 2 ? w[1].c_str() : "";
    const bool answers = first == "--help" || first == "--version";
    const drive before = snapshot();
    const std::string cwd = fake::cwdof();
    const std::vector<void*> held = blocks();

    bool stopped = false;
    fatalhook = hookthrow;
    try {
        FZCHECK(driver(int(w.size()), argv.data()) == 0);
    } catch (const fatal&) {
        stopped = true;
    }
    fatalhook = nullptr;

    FZCHECK(fake::cwdof() == cwd);
    const drive after = snapshot();
    if (stopped || answers) {
        FZCHECK(after == before);
    } else {
        size_t changed = 0;
        for (auto& [p, d] : after) {
            auto it = before.find(p);
            if (it == before.end() || it->second != d)
                changed++;
        }
        FZCHECK(changed <= 1);
        for (auto& [p, d] : before)
            FZCHECK(after.count(p) == 1);
    }

    // give back what the run left: the driver keeps its buffers to the end
    // of a run, and a fatal report ends a run wherever it stands
    scrnreset();
    std::vector<void*> left;
    for (void* p : blocks()) {
        bool old = false;
        for (void* q : held)
            old = old || p == q;
        if (!old)
            left.push_back(p);
    }
    if (!stopped)
        FZCHECK(left.size() == (answers ? 0 : 2));
    for (void* p : left)
        xfree(p);
    return 0;
}

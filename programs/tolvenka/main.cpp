// Start-up: the driver gets the command tail split at blanks and tabs, as
// the DOS start-up split it (no quoting), word 0 standing for the program.
#include <string>
#include <vector>

#include "convert.h"
#include "host.h"

using namespace tolvenka;

int main(int argc, char** argv)
{
    platuse(hostplat());

    std::string tail;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            tail += ' ';
        tail += argv[i];
    }
    std::vector<std::string> words{argc > 0 && argv[0] ? argv[0] : "tolvenka"};
    for (auto& w : tailwords(tail))
        words.push_back(std::move(w));
    std::vector<char*> args;
    for (auto& s : words)
        args.push_back(s.data());
    args.push_back(nullptr);
    return driver(int(words.size()), args.data());
}

// The start-up: the split of the command tail, and the settings a run
// starts with; the sizes as messages write them.
#include "convert.h"

std::vector<std::string> tailwords(std::string_view tail)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t'))
            i++;
        size_t b = i;
        while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t')
            i++;
        if (i > b)
            w.emplace_back(tail.substr(b, i - b));
    }
    return w;
}

std::string grouped(uint32_t v)
{
    const std::string d = std::to_string(v);
    std::string s;
    for (size_t i = 0; i < d.size(); i++) {
        if (i > 0 && (d.size() - i) % 3 == 0)
            s += ',';
        s += d[i];
    }
    return s;
}

void convreset()
{
    trigkey = trigalt;
    incommand = numleft = 0;
    tabwidth = 8;
    keepctlz = 0;
}

// A finding as a terminal shows it, compilers' way: the report line in
// colour, the line it is on, a caret under the place.

#include "check.h"
#include "convert.h"

namespace {

constexpr size_t window = 100;  // columns of a long line shown around the place

const char bold[] = "\033[1m", red[] = "\033[1;31m", magenta[] = "\033[1;35m", green[] = "\033[1;32m",
           plain[] = "\033[0m";

// The line as shown, and where each of its bytes begins there.
struct shownline {
    std::string text;
    std::vector<size_t> at;  // one more than the line's bytes: its end
};

shownline showline(std::string_view s)
{
    const size_t tw = tabwidth ? tabwidth : 8;
    shownline r;
    for (char c : s) {
        r.at.push_back(r.text.size());
        if (c == '\t')
            r.text.append(tw - r.text.size() % tw, ' ');
        else
            r.text += visible(std::string_view(&c, 1));
    }
    r.at.push_back(r.text.size());
    return r;
}

}  // namespace

std::string render(const std::string& file, const finding& f, std::span<const uint8_t> text, bool color,
                   bool carets)
{
    if (!color && !carets)
        return render(file, f);
    auto on = [color](const char* c) { return color ? c : ""; };
    std::string r = on(bold) + file + ":" + std::to_string(f.line) + ":" + std::to_string(f.col) + ":" +
                    on(plain) + " " + on(f.error ? red : magenta) + (f.error ? "error:" : "warning:") +
                    on(plain) + " " + f.text;
    // a macro file's place is a byte offset, not a line to show
    if (!carets || atoffset(f) || text.empty())
        return r;
    const std::string_view src = linemap(text).line(text, f.line);
    if (f.col - 1 > src.size())
        return r;
    const shownline sl = showline(src);
    const size_t from = sl.at[f.col - 1];
    const size_t upto = std::max(from + 1, sl.at[std::min<size_t>(f.col - 1 + std::max(f.len, 1u), src.size())]);
    // a long line: a window around the place, the cuts marked
    size_t first = sl.text.size() <= window ? 0 : std::min(from - std::min(from, window / 2), sl.text.size() - window);
    size_t last = std::min(sl.text.size(), first + window);
    std::string head = first ? "..." : "";
    const std::string num = std::to_string(f.line);
    const std::string gutter = std::string(std::max<size_t>(num.size(), 4), ' ');
    r.append("\n").append(gutter, num.size()).append(num).append(" | ").append(head);
    r.append(sl.text, first, last - first).append(last < sl.text.size() ? "..." : "");
    r.append("\n").append(gutter).append(" | ").append(head.size() + from - first, ' ');
    r.append(on(green)).append("^").append(std::min(upto, std::max(last, from + 1)) - from - 1, '~');
    return r.append(on(plain));
}

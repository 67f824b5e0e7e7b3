// The driver against a small model of typed lines: random macro files (a
// header, lines of keys each ending in Enter), random edits of header bytes
// and lines on two sides.  The model says what a merge must give: the
// edits of both where they share no byte or line, one edit where both made
// it, a conflict with ours kept where they differ (or both, where the key
// layout parts edits of one line); and a conflict text
// resolved to one side --finishes to exactly that side there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "combined.h"
#include "runbin.h"

namespace {

using kit::scratch;
using kit::slurp;
using kit::spit;

struct macfile {
    std::string head;
    std::vector<std::string> keys;  // each typed line, its Enter not included
    std::string bytes() const
    {
        std::string m = head;
        for (const std::string& l : keys)
            m += l + "\r";
        return m;
    }
};

macfile random(std::mt19937& rng)
{
    macfile f{std::string(100, ' '), std::vector<std::string>(3 + rng() % 6)};
    f.head[61] = char(rng() % 2);
    for (size_t i = 0; i < 30; i++)
        f.head[i] = char("ABCDEFGH abcdefgh"[rng() % 17]);
    for (std::string& l : f.keys) {
        l.resize(1 + rng() % 30);
        for (char& c : l)
            c = char("abcdefghijklmn ,."[rng() % 17]);
    }
    return f;
}

// A few edits of header bytes and of whole lines: a key typed, taken or
// changed.  The header's edits never touch the mode byte.
macfile edited(std::mt19937& rng, macfile f)
{
    for (int n = 1 + int(rng() % 2); n-- > 0;) {
        const char k = char("xyz XYZ:;"[rng() % 9]);
        if (rng() % 3 == 0) {
            f.head[rng() % 30] = k;
            continue;
        }
        std::string& l = f.keys[rng() % f.keys.size()];
        const size_t at = rng() % l.size();
        if (rng() % 3 == 0 && l.size() > 1)
            l.erase(at, 1);
        else if (rng() % 2)
            l.insert(at, 1, k);
        else
            l[at] = k == l[at] ? 'q' : k;
    }
    return f;
}

// The text resolved: of each conflict only the section of the side taken.
std::string resolved(const std::string& text, bool ours)
{
    std::string out;
    int in = 0;  // 0 outside, 1 ours, 2 the base, 3 theirs
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        const std::string l = text.substr(at, end - at);
        at = end;
        if (l.starts_with("<<<<<<< "))
            in = 1;
        else if (l.starts_with("||||||| ") && in == 1)
            in = 2;
        else if (l == "=======\r\n" && in)
            in = 3;
        else if (l.starts_with(">>>>>>> ") && in == 3)
            in = 0;
        else if (in == 0 || (in == 1 && ours) || (in == 3 && !ours))
            out += l;
    }
    return out;
}

// What the model says of the merge: the result, with the side taken at each conflict.
struct expect {
    bool clean = true;
    macfile with;
    // where each line both sides changed holds their edits apart, the key layout may part them onto
    // lines of their own: then a clean merge of both is right too
    bool apart = false;
    macfile both;
};
expect model(const macfile& o, const macfile& a, const macfile& b, bool ours)
{
    expect e{true, a, false, a};
    bool clash = false;
    for (size_t i = 0; i < 100; i++)
        if (a.head[i] == o.head[i])
            e.with.head[i] = b.head[i];
        else if (b.head[i] != o.head[i] && b.head[i] != a.head[i])
            clash = true;
    if (clash)  // each side's own header between the markers
        e.with.head = ours ? a.head : b.head;
    e.clean = !clash;
    // a side's run of changed lines is one change; runs of the two sides that share a line are one
    // place, a conflict where both changed it differently, of which the side taken gives every line
    const size_t n = o.keys.size();
    auto runs = [&](const macfile& s) {
        std::vector<std::pair<size_t, size_t>> r;
        for (size_t i = 0; i < n; i++)
            if (s.keys[i] != o.keys[i]) {
                if (r.empty() || r.back().second != i)
                    r.push_back({i, i});
                r.back().second = i + 1;
            }
        return r;
    };
    const auto ra = runs(a), rb = runs(b);
    for (size_t ia = 0, ib = 0; ia < ra.size() || ib < rb.size();) {
        const size_t lo = ib == rb.size() || (ia < ra.size() && ra[ia].first <= rb[ib].first) ? ra[ia].first : rb[ib].first;
        size_t hi = lo, ja = ia, jb = ib;
        for (bool grew = true; grew;) {
            grew = false;
            for (auto [r, j] : {std::pair{&ra, &ja}, std::pair{&rb, &jb}})
                if (*j < r->size() && ((*r)[*j].first < hi || (*r)[*j].first == lo)) {
                    hi = std::max(hi, (*r)[*j].second);
                    ++*j;
                    grew = true;
                }
        }
        bool same = true;
        for (size_t k = lo; k < hi; k++)
            same = same && a.keys[k] == b.keys[k];
        const bool conflict = ja != ia && jb != ib && !same;
        e.clean = e.clean && !conflict;
        for (size_t k = lo; k < hi; k++)
            e.with.keys[k] = conflict ? (ours ? a : b).keys[k] : ja != ia ? a.keys[k] : b.keys[k];
        ia = ja;
        ib = jb;
    }
    e.apart = !clash;
    e.both = e.with;
    for (size_t k = 0; k < n; k++)
        if (a.keys[k] != o.keys[k] && b.keys[k] != o.keys[k] && a.keys[k] != b.keys[k]) {
            e.both.keys[k] = combined(o.keys[k], a.keys[k], b.keys[k]);
            e.apart = e.apart && !e.both.keys[k].empty();
        } else
            e.both.keys[k] = a.keys[k] != o.keys[k] ? a.keys[k] : b.keys[k];
    return e;
}

TEST(MergeModel, MergesAsTheModelSaysAndFinishesToTheSideTaken)
{
    if (kit::popenread("git --version 2>/dev/null").empty())
        GTEST_SKIP() << "no git (--finish marks the file merged)";
    scratch d;
    auto git = [&](const std::string& args) { return std::system(("git -C '" + d.path + "' " + args).c_str()); };
    ASSERT_EQ(git("init -q"), 0);
    std::mt19937 rng(36);
    int clean = 0, conflicts = 0;
    for (int round = 0; round < 160; round++) {
        if (round == 80) {
            ASSERT_EQ(git("config merge.conflictStyle diff3"), 0);
        }
        const macfile o = random(rng), a = edited(rng, o), b = rng() % 8 ? edited(rng, o) : a;
        const bool ours = rng() % 2;
        const expect e = model(o, a, b, ours);
        spit(d / "o.mac", o.bytes());
        spit(d / "a.mac", a.bytes());
        spit(d / "b.mac", b.bytes());
        const auto r = kit::run(d.path, {"--", "o.mac", "a.mac", "b.mac", "x.mac"}, {.prog = "tolvenka-merge"});
        const std::string why = "round " + std::to_string(round) + ": " + r.err;
        if (e.clean) {
            EXPECT_EQ(r.status, 0) << why;
            EXPECT_EQ(slurp(d / "a.mac"), e.with.bytes()) << why;
            clean++;
            continue;
        }
        if (r.status == 0 && e.apart) {
            EXPECT_EQ(slurp(d / "a.mac"), e.both.bytes()) << why;
            clean++;
            continue;
        }
        ASSERT_EQ(r.status, 1) << why;
        EXPECT_EQ(slurp(d / "a.mac"), a.bytes()) << why;  // ours, byte for byte
        spit(d / "x.merge.asc", resolved(slurp(d / "x.merge.asc"), ours));
        const auto f = kit::run(d.path, {"--finish", "--", "x.merge.asc", "a.mac"}, {.prog = "tolvenka-merge"});
        EXPECT_EQ(f.status, 0) << why << f.out << f.err;
        EXPECT_EQ(slurp(d / "a.mac"), e.with.bytes()) << why << (ours ? " ours" : " theirs");
        std::remove((d / "x.merge.asc").c_str());
        conflicts++;
    }
    EXPECT_GT(clean, 50);
    EXPECT_GT(conflicts, 20);
}

}  // namespace

// Every target over its committed seed corpus (fuzz/corpus/<target>) and
// every input that once broke it (fuzz/crashes/<target>), in the ordinary
// and the sanitizer builds, so that a fixed fault stays fixed under g++ as
// well as under the fuzzer's clang build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "targets.h"
#include "testkit.h"

namespace fs = std::filesystem;

namespace {

struct target {
    const char* name;
    int (*fn)(const uint8_t*, size_t);
};

// gtest names the parameter in test listings with this
void PrintTo(const target& t, std::ostream* os) { *os << t.name; }

const target targets[] = {
    {"mactoascii", fz_mactoascii}, {"asciitomac", fz_asciitomac}, {"roundtrip", fz_roundtrip},
    {"paths", fz_paths},           {"driver", fz_driver},         {"check", fz_check},
};

struct broken : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void failthrow(const char* what) { throw broken(what); }

std::vector<fs::path> inputs(const fs::path& dir)
{
    std::vector<fs::path> v;
    if (fs::is_directory(dir))
        for (auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                v.push_back(e.path());
    std::sort(v.begin(), v.end());
    return v;
}

class Replay : public testing::TestWithParam<target> {};

TEST_P(Replay, CorpusAndPastFailures)
{
    const fs::path root = fs::path(TOLVENKA_SOURCE_DIR) / "fuzz";
    const target& t = GetParam();
    auto corpus = inputs(root / "corpus" / t.name);
    ASSERT_FALSE(corpus.empty()) << "no seed corpus for " << t.name;
    auto crashes = inputs(root / "crashes" / t.name);
    corpus.insert(corpus.end(), crashes.begin(), crashes.end());

    auto saved = fzfail;
    fzfail = failthrow;
    for (const auto& p : corpus) {
        std::string text = kit::slurp(p);
        std::vector<uint8_t> data(text.begin(), text.end());
        try {
            EXPECT_EQ(t.fn(data.data(), data.size()), 0) << p;
        } catch (const broken& e) {
            ADD_FAILURE() << p << ": " << e.what();
        }
    }
    fzfail = saved;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<target>& i) { return std::string(i.param.name); });

}  // namespace

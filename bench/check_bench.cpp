// tolvenka-check's reading of a text form of 64 KiB: the writer's text of a
// mixed macro, with tabs, an unknown name and a wrapping number every few
// lines, so that the findings are made and placed as well.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "convert.h"

namespace {

std::vector<uint8_t> sample(size_t n)
{
    std::string m(100, ' ');
    m[61] = 1;
    while (m.size() < 4000) {
        m += "copy report.txt a:";
        m += std::string("\r\x1b\t\0;\0H\0n", 9);
        m += "dir";
        m += std::string("\0=\x05\xc8\0>\x1b\0B\x82\xff", 12);
        m += "Hello, world \\ok\\";
    }
    std::string t(32767, 0);
    convreset();
    int16_t r = mactoascii(reinterpret_cast<const uint8_t*>(m.data()), t.data(), uint16_t(m.size()),
                           uint16_t(t.size()));
    incommand = numleft = 0;
    t.resize(size_t(r));
    std::string out = t;
    for (int i = 0; out.size() < n; i++)
        out += "\r\n\t{F1}{300}\t" + t.substr(110, 1000) + (i % 2 ? "{Ctrl-a}" : "{esc}");
    out.resize(n);
    return std::vector<uint8_t>(out.begin(), out.end());
}

void BM_checktext(benchmark::State& st)
{
    const auto t = sample(size_t(st.range(0)));
    size_t found = 0;
    for (auto _ : st) {
        auto v = checktext(t);
        found = v.size();
        benchmark::DoNotOptimize(v.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(t.size()));
    st.counters["findings"] = double(found);
}

}  // namespace

BENCHMARK(BM_checktext)->Arg(65535)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The converters over a mixed key stream: plain text, control keys,
// extended keys, host commands with their argument bytes, bytes of 128 and
// above.  Throughput is counted in bytes of input.  The macro of each size is
// chosen so that its text form fits the converters' 16-bit answer; the
// capacity given is the largest the answer can report (32,767).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "convert.h"
#include "fake.h"
#include "rt.h"

using namespace tolvenka;

namespace {

constexpr uint16_t cap = 32767;

// A macro of at least n bytes: a 100-byte header with the mode byte set,
// then a repeated mix of the key kinds.
std::vector<uint8_t> macro(size_t n)
{
    std::vector<uint8_t> m(100, ' ');
    std::memcpy(m.data(), "BENCH MACRO", 11);
    m[61] = 1;
    auto ext = [&m](uint8_t s) {
        m.push_back(0);
        m.push_back(s);
    };
    auto text = [&m](const char* s) { m.insert(m.end(), s, s + std::strlen(s)); };
    while (m.size() < n) {
        text("copy report.txt a:");      // plain text, spaces
        m.push_back(13);                  // control keys
        m.push_back(27);
        m.push_back(9);
        ext(59);                          // extended keys
        ext(72);
        ext(81);
        ext(132);
        ext(110);                         // a host command with arguments
        text("dir");
        ext(61);
        m.push_back(5);
        m.push_back(200);
        ext(62);
        m.push_back(27);
        ext(66);
        m.push_back(130);                 // bytes of 128 and above
        m.push_back(255);
        text("Hello, world \\ok\\");
    }
    m.resize(n);
    return m;
}

std::vector<char> textof(const std::vector<uint8_t>& m)
{
    std::vector<char> t(cap);
    convreset();
    int16_t r = mactoascii(m.data(), t.data(), uint16_t(m.size()), cap);
    t.resize(r < 0 ? 0 : size_t(r));
    return t;
}

void BM_mactoascii(benchmark::State& st)
{
    auto m = macro(size_t(st.range(0)));
    std::vector<char> out(cap);
    if (textof(m).empty()) {
        st.SkipWithError("text form does not fit");
        return;
    }
    for (auto _ : st) {
        incommand = numleft = 0;
        int16_t r = mactoascii(m.data(), out.data(), uint16_t(m.size()), cap);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(m.size()));
    st.counters["text_bytes"] = double(textof(m).size());
}

// Each call is given a fresh heap copy of the text (asciitomac hands back
// the block to release: its expansion, or the one given where it has no
// tab); the copy is part of the measured time.
void BM_asciitomac(benchmark::State& st)
{
    fake::reset();
    auto t = textof(macro(size_t(st.range(0))));
    if (t.empty()) {
        st.SkipWithError("text form does not fit");
        return;
    }
    const auto len = uint16_t(t.size());
    std::vector<uint8_t> out(cap);
    for (auto _ : st) {
        auto* buf = static_cast<uint8_t*>(xalloc(len));
        std::memcpy(buf, t.data(), len);
        int16_t r = asciitomac(&buf, out.data(), len, cap);
        benchmark::DoNotOptimize(r);
        xfree(buf);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(len));
}

// The tab expansion alone, which asciitomac runs first.
void BM_detab(benchmark::State& st)
{
    auto t = textof(macro(size_t(st.range(0))));
    uint16_t len = uint16_t(t.size());
    for (auto _ : st) {
        uint16_t n = len;
        uint8_t* e = detab(reinterpret_cast<const uint8_t*>(t.data()), &n);
        benchmark::DoNotOptimize(e);
        xfree(e);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(len));
}

}  // namespace

// Sizes of input from 1 KiB to the largest whose text form still fits: the
// bytes per second stay flat when the work per byte is constant.
BENCHMARK(BM_mactoascii)->Arg(1 << 10)->Arg(4 << 10)->Arg(8 << 10)->Arg(12 << 10);
BENCHMARK(BM_asciitomac)->Arg(1 << 10)->Arg(4 << 10)->Arg(8 << 10)->Arg(12 << 10);
BENCHMARK(BM_detab)->Arg(12 << 10);

BENCHMARK_MAIN();

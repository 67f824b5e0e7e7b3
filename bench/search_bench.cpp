// Directory search: a whole search (findfile, then nextfile until null)
// of a folder of n files, over a real folder and over the fake's memory
// store.  Items are files found; a flat items_per_second across the sizes
// means the same work per file.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "diskio.h"
#include "fake.h"
#include "host.h"
#include "rt.h"

using namespace tolvenka;

namespace {

// Built whole by snprintf: g++ 12 at -O3 warns falsely on "/" + a string.
std::string name(int i, const char* pre = "")
{
    char b[24];
    std::snprintf(b, sizeof b, "%sF%05d.DAT", pre, i);
    return b;
}

size_t searchall()
{
    fcb* pat = makefcb("*.*");
    size_t n = 0;
    for (fcb* f = findfile(pat); f; f = nextfile(pat)) {
        n++;
        xfree(f);
    }
    xfree(pat);
    return n;
}

void run(benchmark::State& state, int files)
{
    for (auto _ : state) {
        size_t n = searchall();
        if (n != size_t(files))
            state.SkipWithError("not every file found");
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * files);
}

void host(benchmark::State& state)
{
    int files = int(state.range(0));
    char t[] = "/tmp/searchbenchXXXXXX";
    if (!mkdtemp(t)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::string dir = t;
    for (int i = 0; i < files; i++)
        if (FILE* f = std::fopen((dir + "/" + name(i)).c_str(), "w"))
            std::fclose(f);
    platuse(hostplat());
    std::string prev;
    plat->getcwd(0, prev);
    plat->chdir(dir.c_str());
    run(state, files);
    plat->chdir(("\\" + prev).c_str());
    std::error_code e;
    std::filesystem::remove_all(dir, e);
}

void memory(benchmark::State& state)
{
    int files = int(state.range(0));
    fake::reset();
    for (int i = 0; i < files; i++)
        fake::addfile(name(i, "/"), "");
    run(state, files);
}

BENCHMARK(host)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(memory)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

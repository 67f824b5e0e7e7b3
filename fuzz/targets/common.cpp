// What every target shares: the failure report and the starting state.
#include <cstdio>
#include <cstdlib>

#include "convert.h"
#include "fake.h"
#include "rt.h"
#include "targets.h"

using namespace tolvenka;

namespace {

void failabort(const char* what)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void (*fzfail)(const char*) = failabort;

void fzreset()
{
    fake::reset();
    convreset();
    fatalhook = nullptr;
}

// The run-time's fatal hook and heap walk, which the fuzz targets use to take
// a run back from a fatal report and to give back what it left allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rt.h"
#include "testkit.h"

using namespace tolvenka;

namespace {

struct stopped {};

void hookthrow() { throw stopped{}; }

// Runs f with the throwing hook installed and tells whether a fatal report ended it. The throw
// unwinds out of the reporting call, so control returns here instead of the process ending; the
// hook is then cleared for later tests.
template <class F>
bool stops(F f)
{
    fatalhook = hookthrow;
    bool caught = false;
    try {
        f();
    } catch (const stopped&) {
        caught = true;
    }
    fatalhook = nullptr;
    return caught;
}

TEST(FatalHook, TakesTheRunBackAfterTheMessage)
{
    bool ended = false;
    EXPECT_EQ(kit::captured(2, [&] { ended = stops([] { fatalmsg("Error opening %s ", "demo.mac"); }); }),
              "\nABORT:- Error opening demo.mac \n");
    EXPECT_TRUE(ended);

    bool heap = false, foreign = false;
    EXPECT_EQ(kit::captured(1, [&] {
                  heap = stops([] {
                      heapfail(0);
                      xalloc(10);
                  });
                  // Ends the forced allocation failure before the second case, which needs only a
                  // pointer the heap never handed out; the two reports run together as ALLOCFREE.
                  heapfail(-1);
                  foreign = stops([] {
                      static char notours;
                      xfree(&notours);
                  });
              }),
              "ALLOCFREE");
    EXPECT_TRUE(heap);
    EXPECT_TRUE(foreign);
}

TEST(FatalHookDeath, UnsetTheProgramStillEnds)
{
    // The death test runs this in a child process, so the exit does not end the test program.
    EXPECT_EXIT(fatalmsg("x"), testing::ExitedWithCode(exitfatal), "ABORT:- x");
}

TEST(HeapWalk, VisitsEveryLiveBlockOnce)
{
    void* a = xalloc(1);
    void* b = xalloc(100);
    // A request for zero bytes still gives a live block, which the walk visits and which must be
    // freed.
    void* c = xalloc(0);
    xfree(b);
    std::vector<void*> seen;
    heapwalk([](void* p, void* arg) { static_cast<std::vector<void*>*>(arg)->push_back(p); }, &seen);
    EXPECT_EQ(seen.size(), heapcount());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), a), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), b), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), c), 1);
    xfree(a);
    xfree(c);
}

}  // namespace

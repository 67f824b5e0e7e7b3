// A scratch directory made the platform's current directory for the FCB
// services while a test runs (the process's own directory never moves),
// the old one current again after.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "testkit.h"

using namespace tolvenka;

namespace kit {

struct drivedir : scratch {
    const platform* p = nullptr;
    std::string prev, start;

    // In SetUp: ASSERT_TRUE(dir.enter(hostplat())).
    bool enter(const platform* with)
    {
        platuse(with);
        start = procwd();
        if (!with->getcwd(0, prev) || !with->chdir(path.c_str()))
            return false;
        p = with;
        return true;
    }
    ~drivedir()
    {
        if (!p)
            return;
        EXPECT_EQ(procwd(), start);
        p->chdir(("\\" + prev).c_str());
    }
};

}  // namespace kit

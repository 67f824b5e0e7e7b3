// One test run over both back ends: on the host a scratch directory is the
// current directory, on the fake the store's root.  A suite derives from
// kit::hostandfake, writes TEST_P, and is instantiated with
// KIT_HOSTANDFAKE(Suite); its runs are named .../host and .../fake.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <optional>
#include <string>

#include "drivedir.h"
#include "fake.h"
#include "host.h"
#include "testkit.h"

namespace kit {

class hostandfake : public testing::TestWithParam<bool> {
protected:
    std::optional<drivedir> drive;  // the host's only
    std::string tmp;                // the host's directory; "" on the fake

    bool host() const { return GetParam(); }
    void SetUp() override
    {
        if (!host()) {
            fake::reset();
            return;
        }
        drive.emplace();
        tmp = drive->path;
        ASSERT_TRUE(drive->enter(hostplat()));
    }

    void put(const std::string& name, const std::string& data)
    {
        if (host())
            spit(tmp + "/" + name, data);
        else
            fake::addfile("/" + name, data);
    }
    // "" also for a file that is not there
    std::string get(const std::string& name)
    {
        if (host())
            return slurp(tmp + "/" + name);
        std::string d;
        fake::getfile("/" + name, d);
        return d;
    }
    void setattr(const std::string& name, std::time_t t, bool ro)
    {
        if (!host()) {
            fake::setattr("/" + name, t, ro);
            return;
        }
        struct utimbuf ut = {t, t};
        ASSERT_EQ(utime((tmp + "/" + name).c_str(), &ut), 0);
        ASSERT_EQ(chmod((tmp + "/" + name).c_str(), ro ? 0444 : 0644), 0);
    }
    void remove(const std::string& name)
    {
        if (host())
            ASSERT_EQ(unlink((tmp + "/" + name).c_str()), 0);
        else
            fake::dropfile("/" + name);
    }
};

inline std::string platname(const testing::TestParamInfo<bool>& i) { return i.param ? "host" : "fake"; }

}  // namespace kit

#define KIT_HOSTANDFAKE(suite) INSTANTIATE_TEST_SUITE_P(HostAndFake, suite, testing::Bool(), kit::platname)

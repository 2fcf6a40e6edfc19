#pragma once

#include "UnitSim.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

/** Starts a simulated unit on a loopback address of the running test's own: the search for
    a free address starts at a place picked by the test's name, so tests running in parallel
    rarely even probe the same one. Fails the test (non-fatally) when no unit could start.
*/
inline std::unique_ptr<UnitSim> startTestUnit (const UnitSim::Config& config = {})
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto seed =
        (unsigned) std::hash<std::string> {}(std::string (info->test_suite_name()) + "." + info->name());

    std::string error;
    auto unit = UnitSim::startOnFreeLoopback (config, seed, &error);
    EXPECT_NE (unit, nullptr) << error;
    return unit;
}

/** The address of the running process's n-th simulated unit on loopback, started at its first
    use and kept until the process ends: for tests that hand the mailbox unit lists, whose units
    a slave looks at before it takes one. Test thread only.
*/
inline std::string liveUnitAddress (int n)
{
    static std::map<int, std::unique_ptr<UnitSim>> units;
    auto& unit = units[n];

    if (unit == nullptr)
        unit = startTestUnit();

    return unit != nullptr ? unit->getAddress() : std::string ("0.0.0.0");
}

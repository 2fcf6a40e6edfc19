// The master's re-discovery against simulated units in a private test network
// (tests/support/TestNetwork): the lists it fills, units coming and going between checks, and
// its wait for a running device search.

#include "Network/MasterDeviceChecker.h"

#include "support/NetworkInstance.h"
#include "support/TempHome.h"
#include "support/TestNetwork.h"
#include "UnitSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

template <typename Condition>
bool waitUntil (Condition condition, int timeoutMs = 30000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (Clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

std::set<std::string> asSet (const std::vector<std::string>& list)
{
    return { list.begin(), list.end() };
}

UnitSim::Config unitConfig (const std::string& serial)
{
    UnitSim::Config config;
    config.serial = serial;
    return config;
}

class MasterDeviceCheckerTest : public NetworkTestBase
{
protected:
    MasterDeviceCheckerTest()
        : NetworkTestBase (true)
    {
    }

    void SetUp() override
    {
        NetworkTestBase::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        auto& g = instance->globalData;
        checker = std::make_unique<MasterDeviceChecker> (&g, &instance->tcpip, &instance->broadcast,
                                                         MasterDeviceChecker::Timing(), false);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->globalData.SetPleaseExit();

        checker.reset();
    }

    /** One timer tick on the plug-in side, so the check it starts runs there; then waits for
        the check to end. @returns false when it did not end in time.
    */
    bool checkNow()
    {
        auto& g = instance->globalData;
        const int before = g.checksEnded;
        EXPECT_TRUE (network->runOnPluginSide ([this] { checker->tick(); }));
        return waitUntil ([&] { return g.checksEnded > before && g.checkIdle == 1; });
    }

    std::unique_ptr<MasterDeviceChecker> checker;
};
} // namespace

//==============================================================================
// Catches found units missing from the lists, a count and its list out of step, the master's
// own unit offered as free, or a serial stored against the wrong unit.
TEST_F (MasterDeviceCheckerTest, FillsTheListsAndFreeUnits)
{
    TestNetwork::Link own, other;
    ASSERT_NE (addUnit (unitConfig ("VM50000001"), &own), nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM50000002"), &other), nullptr);

    auto& g = instance->globalData;
    g.SetInstanceIp (1, own.unitAddress);
    g.knownInstanceCount = 1;

    ASSERT_TRUE (checkNow());

    const auto lists = g.getDeviceLists();
    EXPECT_EQ (asSet (lists.known), (std::set<std::string> { own.unitAddress, other.unitAddress }));
    EXPECT_EQ (lists.check, lists.known);
    EXPECT_EQ (lists.free, (std::vector<std::string> { other.unitAddress }));
    EXPECT_EQ (g.knownDeviceCount.load(), 2);
    EXPECT_EQ (g.checkCount.load(), 2);
    EXPECT_EQ (g.freeIpCount.load(), 1);

    for (int i = 1; i <= 2; ++i)
        EXPECT_EQ (g.getDiscoveredSerial (i),
                   g.getKnownDeviceIp (i) == own.unitAddress ? "VM50000001" : "VM50000002");

    const auto log = home.logText ("Velmora");
    EXPECT_NE (log.find ("99:::MasterDeviceChecker timercallback start"), std::string::npos);
    EXPECT_NE (log.find ("99:::Check Device Thread started"), std::string::npos);
    EXPECT_NE (log.find ("99:::Check Device Thread ended"), std::string::npos);
}

// Catches a list that keeps a unit gone since (entry 1 included, when nothing is found),
// misses one that came, or lets a tick start a second check (a second discovery) while one
// runs.
TEST_F (MasterDeviceCheckerTest, UnitsComingAndGoingShowAtTheNextCheck)
{
    TestNetwork::Link first, second;
    auto* firstUnit = addUnit (unitConfig ("VM60000001"), &first);
    ASSERT_NE (firstUnit, nullptr);

    auto& g = instance->globalData;
    ASSERT_TRUE (checkNow());
    EXPECT_EQ (g.getDeviceLists().known, (std::vector<std::string> { first.unitAddress }));

    auto* secondUnit = addUnit (unitConfig ("VM60000002"), &second);
    ASSERT_NE (secondUnit, nullptr);

    // Ticks while this check runs start nothing more.
    const int before = g.checksEnded;
    ASSERT_TRUE (network->runOnPluginSide (
        [this]
        {
            for (int i = 0; i < 5; ++i)
                checker->tick();
        }));
    ASSERT_TRUE (waitUntil ([&] { return g.checksEnded > before && g.checkIdle == 1; }));
    EXPECT_EQ (g.checksEnded.load(), before + 1);
    EXPECT_EQ (secondUnit->getDiscoveryRequestCount(), 1u);
    EXPECT_EQ (asSet (g.getDeviceLists().known),
               (std::set<std::string> { first.unitAddress, second.unitAddress }));

    firstUnit->stop();
    ASSERT_TRUE (checkNow());
    EXPECT_EQ (g.getDeviceLists().known, (std::vector<std::string> { second.unitAddress }));
    EXPECT_EQ (g.knownDeviceCount.load(), 1);

    // Nothing found: entry 1 is this discovery's result again, not the unit that went.
    secondUnit->stop();
    ASSERT_TRUE (checkNow());
    EXPECT_EQ (g.knownDeviceCount.load(), 0);
    EXPECT_EQ (g.checkCount.load(), 1);
    EXPECT_EQ (g.getCheckIp (1), "");
    EXPECT_EQ (g.getKnownDeviceIp (1), "");
    EXPECT_EQ (g.getDiscoveredSerial (1), "");
}

// Catches a check whose discovery runs alongside a device search on the same Broadcast, or a
// wait for the search that shut-down does not end.
TEST_F (MasterDeviceCheckerTest, CheckWaitsForARunningSearch)
{
    auto* unit = addUnit (unitConfig ("VM70000001"));
    ASSERT_NE (unit, nullptr);

    auto& g = instance->globalData;
    g.finderRunning = 1;
    ASSERT_TRUE (network->runOnPluginSide ([this] { checker->StartCheckNow(); }));
    EXPECT_EQ (g.checkIdle.load(), 0) << "taken before the check's thread starts";

    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (unit->getDiscoveryRequestCount(), 0u);
    EXPECT_EQ (checker->getRunningChecks(), 1);

    g.finderRunning = 0;
    ASSERT_TRUE (waitUntil ([&] { return g.checkIdle == 1 && g.checksEnded == 1; }));
    EXPECT_EQ (unit->getDiscoveryRequestCount(), 1u);

    // A search that never ends: pleaseExit ends the check's wait, and it stores nothing.
    g.finderRunning = 1;
    ASSERT_TRUE (network->runOnPluginSide ([this] { checker->StartCheckNow(); }));
    g.SetPleaseExit();

    const auto start = Clock::now();
    checker.reset();
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (3));
    EXPECT_EQ (g.checkIdle.load(), 1);
    EXPECT_EQ (g.checksEnded.load(), 1);
}

// Catches a second check, started beside a running one once a device search through the saved
// address marked the checker idle, breaking the first one's discovery or lists, or the checker
// going before both have ended.
TEST_F (MasterDeviceCheckerTest, CheckStartedBesideARunningOneEndsAfterIt)
{
    TestNetwork::Link link;
    auto* unit = addUnit (unitConfig ("VM80000001"), &link);
    ASSERT_NE (unit, nullptr);

    // The first check's pass stays open a second after the unit's reply.
    auto windows = quickBroadcastTiming();
    windows.nextReplyMs = 1000;
    instance->broadcast.setTiming (windows);

    auto& g = instance->globalData;
    ASSERT_TRUE (network->runOnPluginSide ([this] { checker->tick(); }));
    ASSERT_TRUE (unit->waitForDiscoveryRequests (1, 30000));

    g.checkIdle = 1; // what the search does when the saved address is the unit
    ASSERT_TRUE (network->runOnPluginSide ([this] { checker->tick(); }));
    EXPECT_EQ (checker->getRunningChecks(), 2);

    ASSERT_TRUE (waitUntil ([&] { return g.checksEnded == 2 && checker->getRunningChecks() == 0; }));
    EXPECT_EQ (g.checkIdle.load(), 1);
    EXPECT_EQ (unit->getDiscoveryRequestCount(), 2u);
    EXPECT_EQ (g.getDeviceLists().known, (std::vector<std::string> { link.unitAddress }));
    EXPECT_EQ (g.knownDeviceCount.load(), 1);
}

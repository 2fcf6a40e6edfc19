#pragma once

#include "Core/GlobalData.h"
#include "Core/SafeAndLoad.h"
#include "Core/VelmoraDefinition.h"
#include "Network/Broadcast.h"
#include "Network/TCPIP.h"

#include "support/TempHome.h"
#include "support/TestNetwork.h"
#include "UnitSim.h"

#include <gtest/gtest.h>

#include <memory>

/** One plug-in instance's network objects, as the processor builds them; not the master
    unless asked for.
*/
struct NetworkInstance
{
    explicit NetworkInstance (bool master = false)
    {
        if (master)
            globalData.isMaster = 1;
    }

    VelmoraDefinition definition;
    GlobalData globalData { &definition };
    SafeAndLoad safeAndLoad { &globalData, &definition };
    TCPIP tcpip { &safeAndLoad, &globalData, &definition };
    Broadcast broadcast { definition.getDeviceType(), &globalData };
};

/** Discovery windows short enough for many interfaces per test, long enough for a loaded machine. */
inline Broadcast::Timing quickBroadcastTiming()
{
    Broadcast::Timing timing;
    timing.firstReplyMs = 500;
    timing.nextReplyMs = 300;
    timing.passLimitMs = 3000;
    return timing;
}

/** A fixture for tests against simulated units in a private test network (TestNetwork).

    SetUp skips the test where no test network can be made; otherwise it builds the network
    and one instance with quickBroadcastTiming(). The temporary home comes first, so every file
    the instance writes lands in it, and goes last.
*/
class NetworkTestBase : public ::testing::Test
{
protected:
    /** @param masterInstance  whether the fixture's instance is the master */
    explicit NetworkTestBase (bool masterInstance = false)
        : master (masterInstance)
    {
    }

    void SetUp() override
    {
        const auto why = TestNetwork::unavailableReason();

        if (! why.empty())
            GTEST_SKIP() << why;

        network = std::make_unique<TestNetwork>();
        ASSERT_TRUE (network->isReady()) << network->getError();

        instance = makeInstance();
        instance->broadcast.setTiming (quickBroadcastTiming());
    }

    /** A new instance, the master if the fixture's is; with the unit's own timing. */
    std::unique_ptr<NetworkInstance> makeInstance() const
    {
        return std::make_unique<NetworkInstance> (master);
    }

    /** A simulated unit on a link of its own; nullptr (and a failed expectation) on failure. */
    UnitSim* addUnit (const UnitSim::Config& config, TestNetwork::Link* link = nullptr)
    {
        auto* unit = network->addUnit (config, link);
        EXPECT_NE (unit, nullptr) << network->getError();
        return unit;
    }

    TempHome home;
    std::unique_ptr<TestNetwork> network;
    std::unique_ptr<NetworkInstance> instance;

private:
    const bool master;
};

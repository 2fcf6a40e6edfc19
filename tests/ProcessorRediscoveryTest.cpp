// Several whole processors in one process on the plug-in side of a private test network: the
// master's re-discovery keeps every instance's list current, once per interval.

#include "Core/GlobalData.h"
#include "Network/MasterDeviceChecker.h"
#include "Network/PluginCommunication.h"
#include "Plugin/VelmoraProcessor.h"

#include "support/NetworkInstance.h"
#include "support/TestNetwork.h"
#include "UnitSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (Clock::now() >= deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

/** Moves the calling thread (here the message thread, which runs every timer) into a network
    namespace for as long as it lives, so that every thread the processors start lives there.
*/
class OnThisThreadIn
{
public:
    explicit OnThisThreadIn (const std::string& name)
        : original (::open ("/proc/thread-self/ns/net", O_RDONLY))
    {
        const int target = ::open (("/run/netns/" + name).c_str(), O_RDONLY);
        entered = original >= 0 && target >= 0 && ::setns (target, CLONE_NEWNET) == 0;

        if (target >= 0)
            ::close (target);
    }

    ~OnThisThreadIn()
    {
        if (entered)
            ::setns (original, CLONE_NEWNET);

        if (original >= 0)
            ::close (original);
    }

    bool entered = false;

private:
    const int original;
};

UnitSim::Config unitConfig (const std::string& serial)
{
    UnitSim::Config config;
    config.serial = serial;
    return config;
}

class ProcessorRediscoveryTest : public NetworkTestBase
{
protected:
    ProcessorRediscoveryTest()
        : NetworkTestBase (true)
    {
    }
};
} // namespace

// Catches slaves that run re-discoveries of their own (more than one discovery per interval),
// a checker never created on the master, or a unit added or removed that does not reach every
// instance's list at the next interval.
TEST_F (ProcessorRediscoveryTest, OneCheckPerIntervalKeepsEveryListCurrent)
{
    TestNetwork::Link own, spare, added;
    ASSERT_NE (addUnit (unitConfig ("VM90000001"), &own), nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM90000002"), &spare), nullptr);

    // The master's saved unit.
    instance->safeAndLoad.SafeFiles ("IP", own.unitAddress);
    instance.reset();

    OnThisThreadIn pluginSide (network->getPluginNamespace());
    ASSERT_TRUE (pluginSide.entered);

    std::vector<std::unique_ptr<VelmoraProcessor>> processors;
    for (int i = 0; i < 3; ++i)
        processors.push_back (std::make_unique<VelmoraProcessor>());

    auto* master = processors[0]->getGlobalData();
    auto* slave = processors[1]->getGlobalData();
    ASSERT_EQ (master->isMaster.load(), 1);

    ASSERT_TRUE (
        pumpUntil ([&] { return master->deviceConnected == 1 && slave->deviceConnected == 1; }, 40000));
    EXPECT_EQ (processors[1]->getTCPIP()->GetIP(), spare.unitAddress);
    EXPECT_NE (processors[0]->getMasterDeviceChecker(), nullptr);
    EXPECT_EQ (processors[1]->getMasterDeviceChecker(), nullptr);
    EXPECT_EQ (processors[2]->getMasterDeviceChecker(), nullptr);

    const auto everyListHas = [&] (int count)
    {
        for (auto& p : processors)
            if (p->getGlobalData()->knownDeviceCount != count)
                return false;

        return true;
    };

    ASSERT_TRUE (pumpUntil ([&] { return everyListHas (2); }, 30000));

    auto* addedUnit = addUnit (unitConfig ("VM90000003"), &added);
    ASSERT_NE (addedUnit, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return everyListHas (3); }, 30000))
        << "the added unit at the next interval";

    for (auto& p : processors)
        EXPECT_EQ (p->getGlobalData()->getKnownDeviceIp (3).empty(), false);

    // Three instances, one checker: about one discovery per 10 s.
    const auto before = addedUnit->getDiscoveryRequestCount();
    pumpUntil ([] { return false; }, 21000);
    const auto discoveries = addedUnit->getDiscoveryRequestCount() - before;
    EXPECT_GE (discoveries, 1u);
    EXPECT_LE (discoveries, 3u);

    addedUnit->stop();
    EXPECT_TRUE (pumpUntil ([&] { return everyListHas (2); }, 30000))
        << "the removed unit at the next interval";

    processors.clear();
    EXPECT_EQ (PluginCommunication::getInstanceCount(), 0);
}

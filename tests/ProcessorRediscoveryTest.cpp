// Several whole processors in one process on the plug-in side of a private test network: the
// master's re-discovery keeps every instance's list current, once per interval.

#include "Core/GlobalData.h"
#include "Network/MasterDeviceChecker.h"
#include "Network/PluginCommunication.h"
#include "Plugin/VelmoraProcessor.h"

#include "support/MailboxInstance.h"
#include "support/NetworkInstance.h"
#include "support/PumpUntil.h"
#include "support/TestNetwork.h"
#include "UnitSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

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
// a checker never created on the master, a unit driven by two instances (three instances, two
// units: the third must be asked, not given a unit in use), or a unit added or removed that
// does not reach every instance's list at the next interval.
TEST_F (ProcessorRediscoveryTest, OneCheckPerIntervalKeepsEveryListCurrent)
{
    TestNetwork::Link own, spare, added;
    ASSERT_NE (addUnit (unitConfig ("VM90000001"), &own), nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM90000002"), &spare), nullptr);

    // The master's saved unit.
    instance->safeAndLoad.SafeFiles ("IP", own.unitAddress);
    instance.reset();

    // The message thread runs every timer: every thread the processors start lives there.
    TestNetwork::CallingThreadIn pluginSide (network->getPluginNamespace());
    ASSERT_TRUE (pluginSide.entered());

    std::vector<std::unique_ptr<VelmoraProcessor>> processors;
    for (int i = 0; i < 3; ++i)
        processors.push_back (std::make_unique<VelmoraProcessor>());

    auto* master = processors[0]->getGlobalData();
    ASSERT_EQ (master->isMaster.load(), 1);

    const auto everyUnitDrivenOnce = [&]
    {
        std::set<std::string> driven;

        for (auto& p : processors)
            if (p->getGlobalData()->deviceConnected != 0 && ! driven.insert (p->getTCPIP()->GetIP()).second)
                return false;

        return true;
    };

    // The two slaves ask at about the same time: whichever asks first gets the spare unit,
    // and the other, with no free unit left, is asked instead of given a unit in use.
    const auto settled = [&] (int k)
    {
        auto* g = processors[(size_t) k]->getGlobalData();
        return g->deviceConnected == 1 || g->showAllOccupiedAlert == 1;
    };

    ASSERT_TRUE (
        pumpUntil ([&] { return master->deviceConnected == 1 && settled (1) && settled (2); }, 40000));
    pumpUntil ([] { return false; }, 500);

    const int taker = processors[1]->getGlobalData()->deviceConnected == 1 ? 1 : 2;
    const int asked = 3 - taker;
    EXPECT_EQ (processors[(size_t) taker]->getTCPIP()->GetIP(), spare.unitAddress);
    EXPECT_EQ (processors[(size_t) asked]->getGlobalData()->showAllOccupiedAlert.load(), 1);
    EXPECT_EQ (processors[(size_t) asked]->getGlobalData()->deviceConnected.load(), 0);
    EXPECT_TRUE (everyUnitDrivenOnce());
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

    EXPECT_TRUE (everyUnitDrivenOnce());
    addedUnit->stop();
    EXPECT_TRUE (pumpUntil ([&] { return everyListHas (2); }, 30000))
        << "the removed unit at the next interval";

    processors.clear();
    EXPECT_EQ (PluginCommunication::getInstanceCount(), 0);
}

// Catches a slave promoted to master after its unit was lost that never searches (the
// processor searched only before its first read) and so never answers: every later instance
// waits on "connecting", also one whose saved unit is there and driven by nobody.
TEST_F (ProcessorRediscoveryTest, APromotedMasterWithoutAUnitSearchesAndAnswers)
{
    TestNetwork::Link first, second;
    ASSERT_NE (addUnit (unitConfig ("VM90000011"), &first), nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM90000012"), &second), nullptr);

    // The first instance's folder saves the first unit, the second's the second.
    instance->safeAndLoad.SafeFiles ("IP", first.unitAddress);
    instance.reset();
    saveUnitAddress (2, second.unitAddress);

    TestNetwork::CallingThreadIn pluginSide (network->getPluginNamespace());
    ASSERT_TRUE (pluginSide.entered());

    auto master = std::make_unique<VelmoraProcessor>();
    ASSERT_TRUE (pumpUntil ([&] { return master->getGlobalData()->deviceConnected != 0; }, 30000));

    auto slave = std::make_unique<VelmoraProcessor>();
    auto* s = slave->getGlobalData();
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            return s->deviceConnected != 0 && slave->getTCPIP()->GetIP() == second.unitAddress
                   && slave->areValuesRead();
        },
        30000));

    // Its unit is lost after its values were read, as the processor finds after its empty
    // polls; then the master goes.
    s->deviceConnected = 0;
    master.reset();

    // The next instance gets number 1 again, and the first unit it saved is free now.
    auto next = std::make_unique<VelmoraProcessor>();
    auto* n = next->getGlobalData();
    EXPECT_TRUE (pumpUntil ([&] { return n->deviceConnected != 0 && n->awaitingDevice == 0; }, 40000))
        << "the new instance waits on \"connecting\" for a master that never answers";
    EXPECT_EQ (next->getTCPIP()->GetIP(), first.unitAddress);
    EXPECT_EQ (s->isMaster.load(), 1);

    next.reset();
    slave.reset();
}

// Catches a master without a unit that keeps its one search as its lists for good: a unit
// added (or gone) since is never offered (or is offered still) to a new instance.
TEST_F (ProcessorRediscoveryTest, AMasterWithoutAUnitKeepsItsListsCurrent)
{
    TestNetwork::Link first, second, added;
    ASSERT_NE (addUnit (unitConfig ("VM90000021"), &first), nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM90000022"), &second), nullptr);

    // Its usual unit is not there: it finds only units with other serials and waits for its user.
    instance->globalData.SetSerial ("VM90000029");
    instance.reset();

    TestNetwork::CallingThreadIn pluginSide (network->getPluginNamespace());
    ASSERT_TRUE (pluginSide.entered());

    auto master = std::make_unique<VelmoraProcessor>();
    auto* m = master->getGlobalData();
    ASSERT_TRUE (pumpUntil ([&] { return m->searchesEnded > 0 && m->finderRunning == 0; }, 30000));
    ASSERT_EQ (m->deviceConnected.load(), 0);
    EXPECT_EQ (m->knownDeviceCount.load(), 2);

    auto* addedUnit = addUnit (unitConfig ("VM90000023"), &added);
    ASSERT_NE (addedUnit, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return m->knownDeviceCount == 3; }, 30000))
        << "the added unit at the next interval";

    addedUnit->stop();
    EXPECT_TRUE (pumpUntil ([&] { return m->knownDeviceCount == 2; }, 30000))
        << "the removed unit at the next interval";

    master.reset();
}

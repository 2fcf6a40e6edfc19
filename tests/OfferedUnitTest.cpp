// Whole processors on the plug-in side of a private test network: a new instance whose saved
// unit the master offers, where that unit does not work (switched off or silent since the
// master's lists were made, or a responder that is no unit), with a master that drives a unit
// and with one that has none.

#include "Core/GlobalData.h"
#include "Core/VelmoraDefinition.h"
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
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

enum class Dead
{
    switchedOff, ///< after the master's lists were made
    silent,      ///< the same, but it still answers discovery
    noUnit       ///< answers discovery as a unit, but its HTTP is no unit's
};

struct OfferCase
{
    const char* name;
    Dead dead;
    bool masterHasUnit;
};

class OfferedUnitTest : public NetworkTestBase, public ::testing::WithParamInterface<OfferCase>
{
protected:
    OfferedUnitTest()
        : NetworkTestBase (true)
    {
    }

    static UnitSim::Config unitConfig (const std::string& serial)
    {
        UnitSim::Config config;
        config.serial = serial;
        return config;
    }
};
} // namespace

// Catches a new instance that takes the unit it saved from the master's offer without looking
// at it: it ends on its address page, or "connected" for good to something that is no unit,
// while a working unit is free; and a unit driven by two instances.
TEST_P (OfferedUnitTest, ANewInstanceEndsOnAWorkingUnitWhileOneIsFree)
{
    const auto& c = GetParam();

    TestNetwork::Link own, dead, spare;
    UnitSim* deadUnit = addUnit (unitConfig ("VM80000002"), &dead);
    ASSERT_NE (deadUnit, nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM80000003"), &spare), nullptr);

    if (c.masterHasUnit)
    {
        ASSERT_NE (addUnit (unitConfig ("VM80000001"), &own), nullptr);
        instance->safeAndLoad.SafeFiles ("IP", own.unitAddress);
    }
    else
    {
        // Its usual unit is not there: it searches, finds only units with other serials and
        // waits for its user, who does not answer.
        instance->globalData.SetSerial ("VM80000099");
    }

    instance.reset();
    saveUnitAddress (2, dead.unitAddress);

    if (c.dead == Dead::noUnit)
        deadUnit->setHttpFault (UnitSim::HttpFault::error404);

    TestNetwork::CallingThreadIn pluginSide (network->getPluginNamespace());
    ASSERT_TRUE (pluginSide.entered());

    auto master = std::make_unique<VelmoraProcessor>();
    auto* m = master->getGlobalData();
    ASSERT_EQ (m->isMaster.load(), 1);
    std::unique_ptr<VelmoraProcessor> newcomer;

    // A responder that is no unit is offered where the newcomer already waits for it while the
    // master makes its lists (a search leaves it to it), or where the lists come from discovery
    // alone (the re-discovery of a master with a unit).
    if (c.dead == Dead::noUnit)
        newcomer = std::make_unique<VelmoraProcessor>();

    if (c.masterHasUnit)
        ASSERT_TRUE (pumpUntil (
            [&] { return m->deviceConnected != 0 && m->checksEnded > 0 && m->checkIdle != 0; }, 40000));
    else
        ASSERT_TRUE (pumpUntil ([&] { return m->searchesEnded > 0 && m->finderRunning == 0; }, 40000));

    ASSERT_EQ (m->deviceConnected.load(), c.masterHasUnit ? 1 : 0);

    if (c.dead == Dead::switchedOff)
        ASSERT_TRUE (deadUnit->setSwitchedOff (true));

    if (c.dead == Dead::silent)
        ASSERT_TRUE (deadUnit->setSilent (true));

    if (newcomer == nullptr)
        newcomer = std::make_unique<VelmoraProcessor>();

    auto* n = newcomer->getGlobalData();
    ASSERT_EQ (n->slaveNumber.load(), 2);

    // Settled on a unit whose values it has read, or on its address page; then a while more,
    // in which a unit that does not answer is found lost.
    pumpUntil ([&]
               { return n->awaitingDevice == 0 && (n->deviceConnected == 0 || newcomer->areValuesRead()); },
               60000);
    pumpUntil ([] { return false; }, 3000);

    EXPECT_EQ (n->deviceConnected.load(), 1) << "without a unit while " << spare.unitAddress << " is free";
    EXPECT_EQ (newcomer->getTCPIP()->GetIP(), spare.unitAddress);
    EXPECT_TRUE (newcomer->areValuesRead());
    EXPECT_EQ (n->showChooseDeviceAlert.load() + n->showAllOccupiedAlert.load(), 0) << "one unit is free";

    if (c.masterHasUnit)
    {
        EXPECT_EQ (m->deviceConnected.load(), 1);
        EXPECT_EQ (master->getTCPIP()->GetIP(), own.unitAddress);
    }

    newcomer.reset();
    master.reset();
    EXPECT_EQ (PluginCommunication::getInstanceCount(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    DeadUnits, OfferedUnitTest,
    ::testing::Values (OfferCase { "SwitchedOffMasterWithUnit", Dead::switchedOff, true },
                       OfferCase { "SwitchedOffMasterWithoutUnit", Dead::switchedOff, false },
                       OfferCase { "SilentMasterWithUnit", Dead::silent, true },
                       OfferCase { "SilentMasterWithoutUnit", Dead::silent, false },
                       OfferCase { "NoUnitMasterWithUnit", Dead::noUnit, true },
                       OfferCase { "NoUnitMasterWithoutUnit", Dead::noUnit, false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Finding the unit: the saved address, the discovery and the choice among units, against
// simulated units in a private test network (tests/support/TestNetwork); the reply cuts
// against a simulated unit on a loopback address of the test's own.

#include "Network/DeviceFinder.h"

#include "support/MailboxInstance.h"
#include "support/NetworkInstance.h"
#include "support/TempHome.h"
#include "support/TestNetwork.h"
#include "UnitSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace
{
namespace fs = std::filesystem;

constexpr int waitMs = 60000; // bound of every wait for a search on the plug-in side

DeviceFinder::Timing quickProbes()
{
    DeviceFinder::Timing timing;
    timing.probeMs = 300;
    return timing;
}

UnitSim::Config unitConfig (const std::string& serial, const std::string& name = "Velmora")
{
    UnitSim::Config config;
    config.serial = serial;
    config.name = name;
    return config;
}

std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

/** A file of the instance's folder (the master's), as it is on disk. */
std::string instanceFile (const TempHome& home, const char* name)
{
    return readFile (fs::path (home.getAppData().getFullPathName().toStdString()) / "Orsolent" / "Velmora"
                     / "1" / name);
}

/** Waits, with a deadline, until a condition holds. */
template <typename Condition>
bool waitUntil (Condition condition, int timeoutMs = waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

/** A "/dinfo"-like reply padded to a length, for the reply rules. */
std::string padded (std::string text, size_t length)
{
    if (text.size() < length)
        text.append (length - text.size(), '.');

    return text;
}

//==============================================================================
class DeviceFinderTest : public NetworkTestBase
{
protected:
    DeviceFinderTest()
        : NetworkTestBase (true)
    {
    }

    void saveAddress (const std::string& address) { instance->safeAndLoad.SafeFiles ("IP", address); }

    /** One whole search on the plug-in side, as the processor's thread runs it. */
    int findDevice (DeviceFinder::Timing timing = quickProbes())
    {
        int result = 0;

        EXPECT_TRUE (network->runOnPluginSide (
            [&]
            {
                DeviceFinder finder (&instance->definition, &instance->tcpip, &instance->broadcast,
                                     &instance->definition, &instance->globalData);
                finder.setTiming (timing);
                result = finder.findDevice();
            }));

        return result;
    }

    /** The search a promoted master runs for itself, as the processor starts it for a master
        without a unit.
    */
    int findDeviceAsPromoted (MailboxInstance& promoted)
    {
        Broadcast broadcast { promoted.definition.getDeviceType(), &promoted.globalData };
        broadcast.setTiming (quickBroadcastTiming());
        int result = 0;

        EXPECT_TRUE (network->runOnPluginSide (
            [&]
            {
                DeviceFinder finder (&promoted.definition, &promoted.tcpip, &broadcast, &promoted.definition,
                                     &promoted.globalData);
                finder.setTiming (quickProbes());
                result = finder.findDevice();
            }));

        return result;
    }

    int alertCount() const
    {
        const auto& g = instance->globalData;
        return g.showWrongSerialAlert + g.showChooseDeviceAlert + g.showOtherDevicesAlert;
    }
};
} // namespace

//==============================================================================
// Catches the saved unit not being taken, its serial or port not read, the editor released
// before the unit counts as connected, or the re-discovery not marked idle again.
TEST_F (DeviceFinderTest, SavedAddressOfTheRightUnitIsTaken)
{
    const char* savedSerials[] = { "VM10000001", "" };

    for (const auto* savedSerial : savedSerials)
    {
        TempHome caseHome;
        instance = makeInstance();
        instance->broadcast.setTiming (quickBroadcastTiming());

        TestNetwork::Link link;
        auto* unit = addUnit (unitConfig ("VM10000001"), &link);
        auto* other = addUnit (unitConfig ("VM10000002"));
        ASSERT_TRUE (unit != nullptr && other != nullptr);

        saveAddress (link.unitAddress);
        instance->globalData.SetSerial (savedSerial);
        instance->globalData.checkIdle = 0; // a re-discovery is running meanwhile

        const int result = findDevice();
        const auto& g = instance->globalData;

        EXPECT_EQ (result, 1) << savedSerial;
        EXPECT_EQ (g.deviceConnected.load(), 1) << savedSerial;
        EXPECT_EQ (g.deviceInfoChanged.load(), 1) << savedSerial;
        EXPECT_EQ (g.awaitingDevice.load(), 0) << savedSerial;
        EXPECT_EQ (g.getSerial(), "VM10000001") << savedSerial;
        EXPECT_NE (instanceFile (caseHome, "GuiSettings.txt").find ("Serial = VM10000001;"),
                   std::string::npos)
            << savedSerial;
        EXPECT_EQ (g.udpPort.load(), (int) unit->getStatusPort()) << savedSerial;
        EXPECT_EQ (instance->tcpip.GetIP(), link.unitAddress) << savedSerial;
        EXPECT_EQ (alertCount(), 0) << savedSerial;
        EXPECT_EQ (g.checkIdle.load(), 1) << savedSerial;
        EXPECT_EQ (g.finderRunning.load(), 1) << "cleared by the thread that runs the search, last";

        EXPECT_EQ (unit->getRequestPaths(), (std::vector<std::string> { "/dinfo", "/dinfo", "/info" }))
            << savedSerial;
        EXPECT_EQ (unit->getDiscoveryRequestCount() + other->getDiscoveryRequestCount(), 0u) << savedSerial;

        const auto log = caseHome.logText ("Velmora");
        EXPECT_NE (log.find ("1:::CheckAndLoad Result:::DeviceFinder"), std::string::npos) << savedSerial;
        EXPECT_NE (log.find ("35:::Device gefunden :::DeviceFinder"), std::string::npos) << savedSerial;

        instance.reset();
    }
}

// Catches a unit with another serial at the saved address being taken, or the saved serial
// being overwritten, instead of asking the editor about the usual unit.
TEST_F (DeviceFinderTest, SavedUnitWithAnotherSerialAsksForTheUsualUnit)
{
    TestNetwork::Link link;
    auto* unit = addUnit (unitConfig ("VM20000002", "Studio B"), &link);
    ASSERT_NE (unit, nullptr);

    saveAddress (link.unitAddress);
    instance->globalData.SetSerial ("VM20000001");

    const int result = findDevice();
    const auto& g = instance->globalData;

    EXPECT_EQ (result, 1);
    EXPECT_EQ (g.showWrongSerialAlert.load(), 1);
    EXPECT_EQ (g.showChooseDeviceAlert + g.showOtherDevicesAlert, 0);
    EXPECT_EQ (g.awaitingDevice.load(), 1) << "the editor waits for the alert's answer";
    EXPECT_EQ (g.deviceConnected.load(), 0);
    EXPECT_EQ (g.getDeviceName (0), "Studio B");
    EXPECT_EQ (g.getSerial(), "VM20000001");
    EXPECT_NE (instanceFile (home, "GuiSettings.txt").find ("Serial = VM20000001;"), std::string::npos);
    EXPECT_EQ (unit->getDiscoveryRequestCount(), 1u);

    const auto log = home.logText ("Velmora");
    EXPECT_NE (log.find ("-1:::CheckAndLoad Result"), std::string::npos);
    EXPECT_EQ (log.find ("Could load a ip"), std::string::npos);
}

// Catches a single responder not being taken when the saved address gives nothing, its
// address, serial or port not being stored, or the re-discovery marked idle by this path.
TEST_F (DeviceFinderTest, SingleResponderIsTaken)
{
    enum class Saved
    {
        nothing,
        silentAddress
    };

    const struct
    {
        const char* name;
        Saved saved;
        const char* savedSerial;
        const char* checkCode;
    } cases[] = {
        { "no IP.txt, no serial", Saved::nothing, "", "-4:::CheckAndLoad Result" },
        { "no IP.txt, its serial", Saved::nothing, "VM30000001", "-4:::CheckAndLoad Result" },
        { "unreachable saved address", Saved::silentAddress, "", "-2:::CheckAndLoad Result" },
    };

    for (const auto& c : cases)
    {
        TempHome caseHome;
        instance = makeInstance();
        instance->broadcast.setTiming (quickBroadcastTiming());

        TestNetwork::Link link;
        auto* unit = addUnit (unitConfig ("VM30000001"), &link);
        ASSERT_NE (unit, nullptr) << c.name;

        if (c.saved == Saved::silentAddress)
            saveAddress (network->addSilentAddress (link));

        instance->globalData.SetSerial (c.savedSerial);
        instance->globalData.checkIdle = 0; // a re-discovery is running meanwhile

        const int result = findDevice();
        const auto& g = instance->globalData;

        EXPECT_EQ (result, 1) << c.name;
        EXPECT_EQ (g.checkIdle.load(), 0) << c.name;
        EXPECT_EQ (g.deviceConnected.load(), 1) << c.name;
        EXPECT_EQ (g.awaitingDevice.load(), 0) << c.name;
        EXPECT_EQ (g.getDeviceIp(), link.unitAddress) << c.name;
        EXPECT_EQ (instanceFile (caseHome, "IP.txt"), link.unitAddress) << c.name;
        EXPECT_EQ (g.getSerial(), "VM30000001") << c.name;
        EXPECT_EQ (g.udpPort.load(), (int) unit->getStatusPort()) << c.name;
        EXPECT_EQ (alertCount(), 0) << c.name;

        const auto log = caseHome.logText ("Velmora");
        EXPECT_NE (log.find (c.checkCode), std::string::npos) << c.name;
        EXPECT_NE (log.find ("35::: Mit Broadcast Device gefunden "), std::string::npos) << c.name;

        instance.reset();
        network = std::make_unique<TestNetwork>(); // the next case starts on an empty network
        ASSERT_TRUE (network->isReady()) << network->getError();
    }
}

//==============================================================================
namespace
{
struct Responder
{
    const char* serial;
    const char* name;
    bool refusing = false;           ///< answers discovery, refuses TCP
    const char* dinfoType = nullptr; ///< another type word in "/dinfo" (discovery still says VELMORA)
};

struct SeveralCase
{
    const char* label;
    std::vector<Responder> units;
    const char* savedSerial;
    int taken;                     ///< 1-based responder taken, 0: none
    int alert;                     ///< 0 none, 10 choose, 12 other devices
    std::vector<int> otherSerials; ///< responders reported with another serial
};

void PrintTo (const SeveralCase& c, std::ostream* os)
{
    *os << c.label;
}

class DeviceFinderChoiceTest : public DeviceFinderTest, public ::testing::WithParamInterface<SeveralCase>
{
};
} // namespace

// Catches the wrong one of several responders being taken (not the first reachable fitting
// one), the wrong alert, serials or names being left for the editor, or a candidate that was
// only probed replacing the saved address or the instance's recorded unit.
TEST_P (DeviceFinderChoiceTest, SeveralRespondersGiveTheFirstFittingOneOrAnAlert)
{
    const auto& c = GetParam();
    std::vector<TestNetwork::Link> links (c.units.size());

    for (size_t i = 0; i < c.units.size(); ++i)
    {
        const auto& responder = c.units[i];
        auto config = unitConfig (responder.serial, responder.name);

        if (responder.dinfoType != nullptr)
            config.deviceType = responder.dinfoType;

        auto* unit = addUnit (config, &links[i]);
        ASSERT_NE (unit, nullptr);

        if (responder.dinfoType != nullptr)
            unit->setRawDiscoveryReply (std::string ("{SNR:\"") + responder.serial + "\", type:\"VELMORA\"}");

        if (responder.refusing)
            ASSERT_TRUE (unit->setRefusing (true));
    }

    instance->globalData.SetSerial (c.savedSerial);
    const std::string savedAddress = "198.51.100.9"; // nothing answers there
    saveAddress (savedAddress);

    const int result = findDevice();
    const auto& g = instance->globalData;

    EXPECT_EQ (result, 1);

    const auto takenAddress = c.taken > 0 ? links[(size_t) c.taken - 1].unitAddress : std::string();
    EXPECT_EQ (instanceFile (home, "IP.txt"), c.taken > 0 ? takenAddress : savedAddress);
    EXPECT_EQ (g.getInstanceIp (1), takenAddress);

    if (c.taken > 0)
    {
        const auto& link = links[(size_t) c.taken - 1];
        EXPECT_EQ (g.deviceConnected.load(), 1);
        EXPECT_EQ (g.awaitingDevice.load(), 0);
        EXPECT_EQ (g.getDeviceIp(), link.unitAddress);
        EXPECT_EQ (instance->tcpip.GetIP(), link.unitAddress);
        EXPECT_EQ (g.getSerial(), c.units[(size_t) c.taken - 1].serial);
        EXPECT_EQ (alertCount(), 0);
    }
    else
    {
        EXPECT_EQ (g.deviceConnected.load(), 0);
        EXPECT_EQ (g.awaitingDevice.load(), 1) << "the editor waits for the alert's answer";
        EXPECT_EQ (g.showChooseDeviceAlert.load(), c.alert == 10 ? 1 : 0);
        EXPECT_EQ (g.showOtherDevicesAlert.load(), c.alert == 12 ? 1 : 0);
        EXPECT_EQ (g.showWrongSerialAlert.load(), 0);
        EXPECT_EQ (g.getSerial(), c.savedSerial);
    }

    for (int i = 1; i <= (int) c.units.size(); ++i)
    {
        const bool reported =
            std::find (c.otherSerials.begin(), c.otherSerials.end(), i) != c.otherSerials.end();
        const auto& responder = c.units[(size_t) i - 1];
        EXPECT_EQ (g.getDiscoveredSerial (i), reported ? responder.serial : "") << i;
        EXPECT_EQ (g.getDeviceName (i - 1), reported ? responder.name : "") << i;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Cases, DeviceFinderChoiceTest,
    ::testing::Values (
        SeveralCase { "NoSerialFirstReachableOfTheRightType",
                      { { "VM40000001", "A", true },
                        { "VM40000002", "B", false, "OTHERDEV" },
                        { "VM40000003", "C" },
                        { "VM40000004", "D" } },
                      "",
                      3,
                      0,
                      {} },
        SeveralCase { "SavedSerialPicksItsUnit",
                      { { "VM40000001", "Unit A" }, { "VM40000002", "Unit B" }, { "VM40000003", "Unit C" } },
                      "VM40000003",
                      3,
                      0,
                      { 1, 2 } },
        SeveralCase { "NoSerialNoneUsableAsksForAChoice",
                      { { "VM40000001", "A", true }, { "VM40000002", "B", false, "OTHERDEV" } },
                      "",
                      0,
                      10,
                      {} },
        SeveralCase {
            "SavedSerialNoneMatchesAsksForOtherDevices",
            { { "VM40000001", "Unit A" }, { "VM40000002", "Unit B", true }, { "VM40000003", "Unit C" } },
            "VM49999999",
            0,
            12,
            { 1, 3 } }),
    [] (const ::testing::TestParamInfo<SeveralCase>& info) { return std::string (info.param.label); });

//==============================================================================
// Catches a search that finds nothing usable leaving the editor on its connecting page, an
// alert raised for it, or a unit marked connected.
TEST_F (DeviceFinderTest, NothingUsableEndsAsNotFound)
{
    enum class Responder
    {
        none,
        wrongDiscoveryType,
        wrongDinfoType,
        refusing
    };

    const struct
    {
        const char* name;
        Responder responder;
        int expectedResult;
    } cases[] = {
        { "no responder", Responder::none, -1 },
        { "discovery reply of another type", Responder::wrongDiscoveryType, -1 },
        { "\"/dinfo\" of another type", Responder::wrongDinfoType, -1 },
        { "responder refuses TCP", Responder::refusing, -2 },
    };

    for (const auto& c : cases)
    {
        TempHome caseHome;
        network = std::make_unique<TestNetwork>();
        ASSERT_TRUE (network->isReady()) << network->getError();
        instance = makeInstance();
        instance->broadcast.setTiming (quickBroadcastTiming());

        auto config = unitConfig ("VM50000001");

        if (c.responder == Responder::wrongDinfoType)
            config.deviceType = "OTHERDEV";

        auto* unit = addUnit (config);
        ASSERT_NE (unit, nullptr) << c.name;

        switch (c.responder)
        {
            case Responder::none: unit->setDiscoveryReply (UnitSim::DiscoveryReply::silent); break;
            case Responder::wrongDiscoveryType:
                unit->setDiscoveryReply (UnitSim::DiscoveryReply::wrongType);
                break;
            case Responder::wrongDinfoType:
                unit->setRawDiscoveryReply ("{SNR:\"VM50000001\", type:\"VELMORA\"}");
                break;
            case Responder::refusing: ASSERT_TRUE (unit->setRefusing (true)) << c.name; break;
        }

        const int result = findDevice();
        const auto& g = instance->globalData;

        EXPECT_EQ (result, c.expectedResult) << c.name;
        EXPECT_EQ (g.awaitingDevice.load(), 0) << c.name << ": the editor goes to page 5";
        EXPECT_EQ (g.deviceConnected.load(), 0) << c.name;
        EXPECT_EQ (alertCount(), 0) << c.name;
        EXPECT_EQ (unit->getDiscoveryRequestCount(), 1u) << c.name;

        instance.reset();
    }
}

// Catches the second search of a master with several instances being run but its result
// dropped (a unit taken but reported as not found, or an alert requested while the editor
// is let go to its not-found page), or a second search run where none is due.
TEST_F (DeviceFinderTest, SecondSearchOfAMasterIsActedOn)
{
    const struct
    {
        const char* name;
        int knownInstances;
        const char* savedSerial;
        size_t searches;
        int result;
        bool connected;
        bool awaiting; // the editor stays on its connecting page
        bool wrongSerialAlert;
    } cases[] = {
        { "master of two instances", 2, "", 2, 1, true, false, false },
        { "master of two, another serial", 2, "VM69999999", 2, 1, false, true, true },
        { "single instance", 1, "", 1, -2, false, false, false },
    };

    for (const auto& c : cases)
    {
        TempHome caseHome;
        network = std::make_unique<TestNetwork>();
        ASSERT_TRUE (network->isReady()) << network->getError();
        instance = makeInstance();

        // Long enough for the unit to start listening between the second discovery's reply
        // and the probe that follows the window.
        auto windows = quickBroadcastTiming();
        windows.nextReplyMs = 1000;
        instance->broadcast.setTiming (windows);
        instance->globalData.knownInstanceCount = c.knownInstances;
        instance->globalData.SetSerial (c.savedSerial);

        TestNetwork::Link link;
        auto* unit = addUnit (unitConfig ("VM60000001"), &link);
        ASSERT_NE (unit, nullptr) << c.name;
        ASSERT_TRUE (unit->setRefusing (true)) << c.name;

        std::atomic<bool> searchOver { false };
        std::thread comesBack (
            [&]
            {
                while (! searchOver)
                {
                    if (unit->waitForDiscoveryRequests (2, 20))
                    {
                        unit->setRefusing (false);
                        break;
                    }
                }
            });

        const int result = findDevice();
        searchOver = true;
        comesBack.join();

        const auto& g = instance->globalData;
        EXPECT_EQ (unit->getDiscoveryRequestCount(), c.searches) << c.name;
        EXPECT_EQ (result, c.result) << c.name;
        EXPECT_EQ (g.deviceConnected.load(), c.connected ? 1 : 0) << c.name;
        EXPECT_EQ (g.awaitingDevice.load(), c.awaiting ? 1 : 0) << c.name;
        EXPECT_EQ (g.showWrongSerialAlert.load(), c.wrongSerialAlert ? 1 : 0) << c.name;
        EXPECT_EQ (g.getSerial(), c.connected ? "VM60000001" : c.savedSerial) << c.name;

        instance.reset();
    }
}

// Catches a unit heard on two interfaces counting as two candidates (which would ask for a
// choice among "other devices" instead of about the usual unit).
TEST_F (DeviceFinderTest, UnitOnTwoInterfacesIsOneCandidate)
{
    const auto dualHomed = network->addUnitNamespace();
    const auto first = network->addLink (dualHomed);
    const auto second = network->addLink (dualHomed);
    ASSERT_NE (network->startUnit (first, unitConfig ("VM70000002", "Twice")), nullptr)
        << network->getError();
    ASSERT_NE (network->startUnit (second, unitConfig ("VM70000002", "Twice")), nullptr)
        << network->getError();

    instance->globalData.SetSerial ("VM70000001");

    EXPECT_EQ (findDevice(), 1);
    EXPECT_EQ (instance->globalData.showWrongSerialAlert.load(), 1);
    EXPECT_EQ (instance->globalData.showOtherDevicesAlert.load(), 0);
    EXPECT_EQ (instance->globalData.getDeviceIp(), first.unitAddress);
    EXPECT_EQ (instance->globalData.getDeviceName (0), "Twice");
}

// Catches a search that goes on with its waits (1 s discovery windows, 5 s probes) after
// shut-down has begun, and so holds up the processor's destructor.
TEST_F (DeviceFinderTest, PleaseExitEndsTheSearchWithinASecond)
{
    enum class Phase
    {
        discovery,
        probes
    };

    for (const auto phase : { Phase::discovery, Phase::probes })
    {
        TempHome caseHome;
        network = std::make_unique<TestNetwork>();
        ASSERT_TRUE (network->isReady()) << network->getError();
        instance = makeInstance(); // the unit's own timing throughout

        std::vector<UnitSim*> units;
        std::string silent;

        if (phase == Phase::discovery)
        {
            // Four silent interfaces: a full run takes at least four seconds.
            for (int i = 0; i < 4; ++i)
            {
                units.push_back (addUnit (unitConfig ("VM8000000" + std::to_string (i))));
                ASSERT_NE (units.back(), nullptr);
                units.back()->setDiscoveryReply (UnitSim::DiscoveryReply::silent);
            }
        }
        else
        {
            // Three silent 5 s probes of the saved address: fifteen seconds.
            TestNetwork::Link link;
            ASSERT_NE (addUnit (unitConfig ("VM80000009"), &link), nullptr);
            silent = network->addSilentAddress (link);
            saveAddress (silent);
        }

        int result = 0;
        auto search = network->startOnPluginSide (
            [&]
            {
                DeviceFinder finder (&instance->definition, &instance->tcpip, &instance->broadcast,
                                     &instance->definition, &instance->globalData);
                result = finder.findDevice();
            });

        if (phase == Phase::discovery)
            ASSERT_TRUE (units[0]->waitForDiscoveryRequests (1, waitMs));
        else
            ASSERT_TRUE (waitUntil ([&] { return instance->tcpip.GetIP() == silent; }));

        instance->globalData.SetPleaseExit();

        const bool ended = search->waitFor (2000);
        EXPECT_TRUE (ended) << (phase == Phase::discovery ? "discovery" : "probes");
        ASSERT_TRUE (search->waitFor (waitMs));
        ASSERT_TRUE (search->entered());

        EXPECT_EQ (result, -1);
        EXPECT_EQ (instance->globalData.deviceConnected.load(), 0);
        EXPECT_EQ (alertCount(), 0);
        EXPECT_EQ (instance->globalData.broadcastRunning.load(), 0);

        if (phase == Phase::discovery)
            EXPECT_EQ (units[3]->getDiscoveryRequestCount(), 0u) << "the run stops between interfaces";

        search.reset();
        instance.reset();
    }
}

// Catches a "/dinfo" without a serial field ending as "Error" in the saved settings, and a
// missing port read from some other reply.
TEST_F (DeviceFinderTest, UnreadableSerialKeepsTheSavedOne)
{
    TestNetwork::Link link;
    auto* unit = addUnit (unitConfig ("VM90000001"), &link);
    ASSERT_NE (unit, nullptr);

    // The saved serial stands in the reply (so the unit is the right one), but not after "{SNR: ".
    unit->setRawReply (padded ("HTTP/1.1 200 OK\r\n\r\n{serial \"VM90000001\", type \"VELMORA\"", 260));

    saveAddress (link.unitAddress);
    instance->globalData.SetSerial ("VM90000001");

    EXPECT_EQ (findDevice(), 1);

    const auto& g = instance->globalData;
    EXPECT_EQ (g.deviceConnected.load(), 1);
    EXPECT_EQ (g.getSerial(), "VM90000001");

    const auto settings = instanceFile (home, "GuiSettings.txt");
    EXPECT_NE (settings.find ("Serial = VM90000001;"), std::string::npos) << settings;
    EXPECT_EQ (settings.find ("Error"), std::string::npos) << settings;
    EXPECT_EQ (g.udpPort.load(), 0) << "a port still to be asked for";

    EXPECT_NE (home.logText ("Velmora").find ("Error in GetSerialFromDevice"), std::string::npos);
    EXPECT_NE (home.logText ("Lorventhal").find ("99999:::ACHTUNG PORT NICHT GEFUNDEN"), std::string::npos);
}

// Catches the editor's search thread leaving finderRunning set, or still at work once it has
// cleared it: its last log lines must be written by then, and the test frees every borrowed
// object the moment the flag drops (ASan reports a later use).
TEST_F (DeviceFinderTest, EditorSearchClearsItsFlagAsItsLastAct)
{
    TestNetwork::Link link;
    ASSERT_NE (addUnit (unitConfig ("VM11000001"), &link), nullptr);

    auto borrowed = makeInstance();
    borrowed->broadcast.setTiming (quickBroadcastTiming());
    borrowed->globalData.finderRunning = 1; // raised by the starter, as the editor's OK button does

    auto* definition = &borrowed->definition;
    auto* tcpip = &borrowed->tcpip;
    auto* broadcast = &borrowed->broadcast;
    auto* globalData = &borrowed->globalData;

    auto search = network->startOnPluginSide (
        [=] { delegatorFindDeviceFromEditor (definition, tcpip, broadcast, globalData, quickProbes()); });

    // No sleep between looks: the thread must have nothing left to do once the flag drops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);

    while (borrowed->globalData.finderRunning != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    ASSERT_EQ (borrowed->globalData.finderRunning.load(), 0);
    const auto logWhenCleared = home.logText ("Velmora");
    const int connected = borrowed->globalData.deviceConnected;
    const auto address = borrowed->globalData.getDeviceIp();
    borrowed.reset();

    ASSERT_TRUE (search->waitFor (waitMs));
    ASSERT_TRUE (search->entered());

    EXPECT_EQ (connected, 1);
    EXPECT_EQ (address, link.unitAddress);

    const auto start = logWhenCleared.find ("99:::delegatorFindDeviceFromEditor start:::PluginEditor");
    const auto finderEnd = logWhenCleared.find ("99:::DeviceFinder ende:::DeviceFinder");
    const auto end = logWhenCleared.find ("99:::delegatorFindDeviceFromEditor ende:::PluginEditor");
    ASSERT_NE (start, std::string::npos);
    ASSERT_NE (finderEnd, std::string::npos) << "the finder was still alive when the flag dropped";
    ASSERT_NE (end, std::string::npos) << "the thread was still working when the flag dropped";
    EXPECT_LT (start, finderEnd);
    EXPECT_LT (finderEnd, end);
}

//==============================================================================
// The reply rules and cuts, against a simulated unit on a loopback address of the test's own.
namespace
{
class DeviceFinderReplyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto seed =
            (unsigned) std::hash<std::string> {}(std::string (info->test_suite_name()) + "." + info->name());

        std::string error;
        unit = UnitSim::startOnFreeLoopback (unitConfig ("VM12000001", "Desk"), seed, &error);
        ASSERT_NE (unit, nullptr) << error;

        instance.tcpip.SetIP (unit->getAddress());
        finder.setTiming (quickProbes());
    }

    TempHome home;
    NetworkInstance instance { true };
    DeviceFinder finder { &instance.definition, &instance.tcpip, &instance.broadcast, &instance.definition,
                          &instance.globalData };
    std::unique_ptr<UnitSim> unit;
};

const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
} // namespace

// Catches a short or "Error 404" reply judged wrongly, the serial sought only in its field,
// or a name stored at the wrong index.
TEST_F (DeviceFinderReplyTest, CheckRightDeviceJudgesTheDinfoReply)
{
    const struct
    {
        const char* name;
        std::string reply;
        const char* savedSerial;
        int expected;
    } cases[] = {
        { "199 characters", padded (ok + "VELMORA", 199), "", -1 },
        { "200 characters", padded (ok + "VELMORA", 200), "", 1 },
        { "Error 404 at position 0", padded ("Error 404 VELMORA", 200), "", 1 },
        { "Error 404 later", padded (ok + "Error 404 VELMORA", 200), "", -1 },
        { "no type word", padded (ok + "VELMOR", 200), "", -1 },
        { "saved serial anywhere", padded (ok + "VELMORA x VM12000009", 200), "VM12000009", 1 },
        { "saved serial missing", padded (ok + "VELMORA dname: \"Studio \"7\" x", 200), "VM12000009", 2 },
        { "serial but no type word", padded (ok + "VM12000009", 200), "VM12000009", -1 },
    };

    for (const auto& c : cases)
    {
        unit->setRawReply (c.reply);
        instance.globalData.SetSerial (c.savedSerial);
        instance.globalData.SetDeviceName (2, "");

        EXPECT_EQ (finder.CheckRightDevice (3), c.expected) << c.name;
        EXPECT_EQ (instance.globalData.getDeviceName (2), c.expected == 2 ? "Studio " : "") << c.name;
    }

    unit->setRawReply (std::nullopt);
    ASSERT_TRUE (unit->setRefusing (true));
    EXPECT_EQ (finder.CheckRightDevice (1), -2) << "request failed";
}

// Catches a serial cut past the end of the reply, or a failed cut giving anything but "Error".
TEST_F (DeviceFinderReplyTest, GetSerialFromDeviceCutsAfterItsMarker)
{
    const struct
    {
        const char* name;
        std::string reply;
        const char* expected;
    } cases[] = {
        { "normal", padded (ok + "{SNR: \"VM12000001\", x", 220), "VM12000001" },
        { "no marker", padded (ok + "{serial: \"VM12000001\"", 220), "Error" },
        { "marker at the very end", padded (ok, 220) + "{SNR: ", "Error" },
        { "marker and quote at the end", padded (ok, 220) + "{SNR: \"", "Error" },
        { "field cut short by the end", padded (ok, 220) + "{SNR: \"VM1", "VM1" },
        { "bad reply", ok + "{SNR: \"VM12000001\"", "Error" },
    };

    for (const auto& c : cases)
    {
        unit->setRawReply (c.reply);
        EXPECT_EQ (finder.GetSerialFromDevice(), c.expected) << c.name;
    }

    unit->setRawReply (std::nullopt);
    EXPECT_EQ (finder.GetSerialFromDevice(), "VM12000001") << "the simulated unit's own reply";
}

// Catches a port cut past the end, one out of range, or one read from an earlier reply, and a
// port that could not be read without its 99999 line (a failed request among them).
TEST_F (DeviceFinderReplyTest, GetDevicePortReadsOnlyItsOwnReply)
{
    const struct
    {
        const char* name;
        std::string reply;
        int expected;
    } cases[] = {
        { "normal", ok + "{\"meter\": 3, \"port\": 40123}", 40123 },
        { "no marker", ok + "{\"meter\": 3}", 0 },
        { "marker at the very end", ok + "{\"meter\": 3, \"port", 0 },
        { "marker at position 0", "port\": 40123 and more", 0 },
        { "out of range", ok + "{\"port\": 70000}", 0 },
        { "not a number", ok + "{\"port\": \"x\"}", 0 },
    };

    const std::string notFound = "99999:::ACHTUNG PORT NICHT GEFUNDEN:::DeviceFinder:::";
    auto notFoundLines = [&]
    {
        const auto log = home.logText ("Lorventhal");
        size_t n = 0;

        for (auto at = log.find (notFound); at != std::string::npos; at = log.find (notFound, at + 1))
            ++n;

        return n;
    };

    for (const auto& c : cases)
    {
        unit->setRawReply (c.reply);
        const auto linesBefore = notFoundLines();

        EXPECT_EQ (finder.GetDevicePort(), c.expected) << c.name;
        EXPECT_EQ (notFoundLines() - linesBefore, c.expected == 0 ? 1u : 0u) << c.name;
    }

    // A good reply first, then a failed request: the old reply must not be read again.
    unit->setRawReply (ok + "{\"port\": 40123}");
    ASSERT_EQ (finder.GetDevicePort(), 40123);
    ASSERT_TRUE (unit->setRefusing (true));

    const auto linesBefore = notFoundLines();
    EXPECT_EQ (finder.GetDevicePort(), 0);
    EXPECT_EQ (notFoundLines() - linesBefore, 1u) << "failed request";
}

// Catches a failed step whose log line differs from the expected one in its code, text, number
// format, source file or tag.
TEST_F (DeviceFinderReplyTest, FailedStepsWriteTheirLogLines)
{
    const struct
    {
        const char* name;
        std::optional<std::string> reply;
        bool refusing;
        std::function<void (DeviceFinder&)> step;
        const char* tag;
        std::string line;
    } cases[] = {
        { "short \"/dinfo\"", std::string ("HTTP/1.1 200 OK VELMORA"), false,
          [] (DeviceFinder& f) { f.CheckRightDevice (1); }, "Velmora",
          "101:::Error in CheckRightDevice, length is 23 returned = HTTP/1.1 200 OK VELMORA "
          "1:::DeviceFinder:::" },
        { "\"/dinfo\" with 404", padded (ok + "Error 404 VELMORA", 200), false,
          [] (DeviceFinder& f) { f.CheckRightDevice (1); }, "Velmora",
          "101:::Error in CheckRightDevice, find 404:::DeviceFinder:::" },
        { "saved unit of another type", padded (ok + "OTHERDEV", 200), false,
          [] (DeviceFinder& f) { f.LoadAndCheck(); }, "Velmora",
          "121:::Could load a ip and a device is answering but has not the right device name or serien "
          "number:::DeviceFinder:::" },
        { "serial, short reply", std::string ("HTTP"), false,
          [] (DeviceFinder& f) { f.GetSerialFromDevice(); }, "Velmora",
          "101:::Error in GetSerialFromDevice, length is 4 returned = HTTP 1:::DeviceFinder:::" },
        { "serial, 404", padded (ok + "Error 404", 200), false,
          [] (DeviceFinder& f) { f.GetSerialFromDevice(); }, "Velmora",
          "101:::Error in GetSerialFromDevice, find 404 1:::DeviceFinder:::" },
        { "serial, refused", std::nullopt, true, [] (DeviceFinder& f) { f.GetSerialFromDevice(); }, "Velmora",
          "101:::Error in GetSerialFromDevice, result < 0 0:::DeviceFinder:::" },
        { "port, short reply", std::string ("HTTP"), false, [] (DeviceFinder& f) { f.GetDevicePort(); },
          "Velmora", "101:::Error in CheckDeviceSequenz, length is 4 returned = HTTP 1:::DeviceFinder:::" },
        { "port, 404", ok + "Error 404 \"port\": 40123", false, [] (DeviceFinder& f) { f.GetDevicePort(); },
          "Velmora", "101:::Error in GetDevicePort, find 404 1:::DeviceFinder:::" },
        { "port, refused", std::nullopt, true, [] (DeviceFinder& f) { f.GetDevicePort(); }, "Velmora",
          "101:::Error in GetDevicePort, result < 0 0:::DeviceFinder:::" },
        { "port, none", ok + "{\"meter\": 3}", false, [] (DeviceFinder& f) { f.GetDevicePort(); },
          "Lorventhal", "99999:::ACHTUNG PORT NICHT GEFUNDEN:::DeviceFinder:::" },
    };

    instance.safeAndLoad.SafeFiles ("IP", unit->getAddress());

    for (const auto& c : cases)
    {
        unit->setRawReply (c.reply);
        ASSERT_TRUE (unit->setRefusing (c.refusing)) << c.name;

        const auto before = home.logText (c.tag).size();
        c.step (finder);
        const auto written = home.logText (c.tag).substr (before);

        EXPECT_NE (written.find (c.line), std::string::npos) << c.name << "\n" << written;
    }

    instance.globalData.pleaseExit = 1;
    finder.GetDName ("dname: \"Desk\"");
    EXPECT_NE (home.logText ("Lorventhal").find ("0:::DeviceFinderForceQuit2:::DeviceFinder:::"),
               std::string::npos);
}

// Catches a name cut past the end or beyond 30 characters, and the shut-down answer.
TEST_F (DeviceFinderReplyTest, GetDNameCutsTheName)
{
    const struct
    {
        const char* in;
        const char* expected;
    } cases[] = {
        { "x dname: \"Studio A\", y", "Studio A" },
        { "dname: \"123456789012345678901234567890ABC\"", "123456789012345678901234567890" },
        { "dname: \"Desk\"", "Desk" },
        { "dname: \"", "" },
        { "dname: ", "" },
        { "dname:", "" },
        { "no name here", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (finder.GetDName (c.in), c.expected) << c.in;

    instance.globalData.pleaseExit = 1;
    EXPECT_EQ (finder.GetDName ("dname: \"Desk\""), "Exit");
}

//==============================================================================
// Catches a slave promoted to master without a unit whose search takes the first unit that
// answers, although another instance drives it (two instances on one unit, the free one left
// alone), or that keeps the all-occupied alert it waited for as a slave.
TEST_F (DeviceFinderTest, PromotedMasterPassesOverUnitsOthersDrive)
{
    TestNetwork::Link first, second;
    ASSERT_NE (addUnit (unitConfig ("VM70000001"), &first), nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM70000002"), &second), nullptr);
    instance.reset();

    // Each way round: the unit the third instance takes may answer the search first or last.
    for (const bool thirdTakesFirst : { true, false })
    {
        SCOPED_TRACE (thirdTakesFirst ? "the third takes the first unit" : "the third takes the second unit");
        TempHome caseHome;

        // The slaves look at what they are offered before they take it.
        TestNetwork::CallingThreadIn pluginSide (network->getPluginNamespace());
        ASSERT_TRUE (pluginSide.entered());
        const auto masters = thirdTakesFirst ? second.unitAddress : first.unitAddress;
        const auto thirds = thirdTakesFirst ? first.unitAddress : second.unitAddress;

        // The master has its unit; the other is switched off.
        auto master = std::make_unique<MailboxInstance>();
        master->settleMaster ({ masters }, masters);

        // The second is offered only occupied units and waits in its alert.
        auto waiting = std::make_unique<MailboxInstance>();
        ASSERT_TRUE (tickUntil ({ master.get(), waiting.get() },
                                [&] { return waiting->globalData.showAllOccupiedAlert == 1; }));

        // The other unit appears and the third instance takes it.
        master->globalData.SetCheckResult ({ masters, thirds }, { "VM", "VM" });
        auto third = std::make_unique<MailboxInstance>();
        ASSERT_TRUE (tickUntil ({ master.get(), waiting.get(), third.get() },
                                [&] { return third->globalData.deviceConnected == 1; }));
        ASSERT_EQ (third->tcpip.GetIP(), thirds);

        master.reset();
        ASSERT_TRUE (tickUntil ({ waiting.get(), third.get() },
                                [&] { return waiting->mailbox->getRunningThreads() == 0; }));
        auto& g = waiting->globalData;
        ASSERT_EQ (g.isMaster.load(), 1);
        EXPECT_EQ (g.alertOpen.load(), 0) << "the alert it waited for as a slave is void";
        EXPECT_EQ (g.showAllOccupiedAlert.load(), 0);

        EXPECT_EQ (findDeviceAsPromoted (*waiting), 1);
        EXPECT_EQ (g.deviceConnected.load(), 1);
        EXPECT_EQ (waiting->tcpip.GetIP(), masters) << "the free unit, not the third's";
        EXPECT_EQ (g.getInstanceIp (1), masters);
        EXPECT_EQ (third->tcpip.GetIP(), thirds);

        waiting.reset();
        third.reset();
    }
}

// Catches one free unit beside a unit another instance drives being handled as the only
// responder: with another serial it would be asked about as the usual unit (and recorded as
// the instance's unit before any answer), and with nothing usable the search would end as
// not found instead of offering the units that answered.
TEST_F (DeviceFinderTest, OneFreeUnitBesideADrivenOneIsOneOfSeveral)
{
    TestNetwork::Link drivenLink, freeLink;
    ASSERT_NE (addUnit (unitConfig ("VM72000001", "Studio A"), &drivenLink), nullptr);
    auto* freeUnit = addUnit (unitConfig ("VM72000002", "Studio B"), &freeLink);
    ASSERT_NE (freeUnit, nullptr);

    MailboxInstance driver;
    driver.settleMaster ({ drivenLink.unitAddress }, drivenLink.unitAddress);

    const struct
    {
        const char* name;
        const char* savedSerial;
        bool freeRefuses;
        int alert; ///< 10 choose, 12 other devices
    } cases[] = {
        { "saved serial, the free unit has another", "VM72000009", false, 12 },
        { "no serial saved, the free unit refuses TCP", "", true, 10 },
    };

    for (const auto& c : cases)
    {
        instance = makeInstance();
        instance->broadcast.setTiming (quickBroadcastTiming());
        instance->globalData.SetSerial (c.savedSerial);
        ASSERT_TRUE (freeUnit->setRefusing (c.freeRefuses)) << c.name;

        EXPECT_EQ (findDevice(), 1) << c.name;
        const auto& g = instance->globalData;

        EXPECT_EQ (g.showWrongSerialAlert.load(), 0) << c.name;
        EXPECT_EQ (g.showChooseDeviceAlert.load(), c.alert == 10 ? 1 : 0) << c.name;
        EXPECT_EQ (g.showOtherDevicesAlert.load(), c.alert == 12 ? 1 : 0) << c.name;
        EXPECT_EQ (g.awaitingDevice.load(), 1) << c.name << ": the editor waits for the alert's answer";
        EXPECT_EQ (g.deviceConnected.load(), 0) << c.name;
        EXPECT_NE (g.getDeviceIp(), freeLink.unitAddress) << c.name << ": a candidate is only probed";
        EXPECT_EQ (g.choiceCount.load(), 1) << c.name << ": the driven unit is not offered";
        EXPECT_EQ (g.getChoiceIp (1), freeLink.unitAddress) << c.name;

        const bool reported = c.alert == 12;
        EXPECT_EQ (g.getDiscoveredSerial (1), reported ? "VM72000002" : "") << c.name;
        EXPECT_EQ (g.getDeviceName (0), reported ? "Studio B" : "") << c.name;
    }
}

// Catches a slave promoted to master before it had a unit whose search looks for the departed
// master's saved unit (settings folder "1") instead of its own.
TEST_F (DeviceFinderTest, PromotedMasterSearchTakesItsOwnSavedUnit)
{
    TestNetwork::Link first, second;
    ASSERT_NE (addUnit (unitConfig ("VM71000001"), &first), nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM71000002"), &second), nullptr);
    instance.reset();

    saveUnitAddress (1, first.unitAddress);
    saveUnitAddress (2, second.unitAddress);

    auto master = std::make_unique<MailboxInstance>();
    auto promoted = std::make_unique<MailboxInstance>(); // no answer yet: the master never ticks
    master.reset();
    ASSERT_TRUE (tickUntil ({ promoted.get() }, [&] { return promoted->mailbox->getRunningThreads() == 0; }));
    auto& g = promoted->globalData;
    ASSERT_EQ (g.isMaster.load(), 1);

    EXPECT_EQ (findDeviceAsPromoted (*promoted), 1);
    EXPECT_EQ (promoted->tcpip.GetIP(), second.unitAddress) << "its own saved unit";
    EXPECT_EQ (g.getSerial(), "VM71000002");
}

// Catches a promoted master without a unit whose search by discovery takes a unit that a new
// instance saved and is still waiting to be given: that instance then stays without its own
// unit although it was free when it came.
TEST_F (DeviceFinderTest, PromotedMasterLeavesAWaitingInstanceItsSavedUnit)
{
    TestNetwork::Link first, second;
    ASSERT_NE (addUnit (unitConfig ("VM72000001"), &first), nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM72000002"), &second), nullptr);
    instance.reset();

    auto master = std::make_unique<MailboxInstance>();
    auto promoted = std::make_unique<MailboxInstance>(); // nothing saved
    master.reset();
    ASSERT_TRUE (tickUntil ({ promoted.get() }, [&] { return promoted->mailbox->getRunningThreads() == 0; }));
    ASSERT_EQ (promoted->globalData.isMaster.load(), 1);

    // A new instance comes with the first unit saved, before the master's search looks.
    saveUnitAddress (1, first.unitAddress);
    auto newcomer = std::make_unique<MailboxInstance>();
    ASSERT_EQ (newcomer->number(), 1);

    EXPECT_EQ (findDeviceAsPromoted (*promoted), 1);
    EXPECT_EQ (promoted->tcpip.GetIP(), second.unitAddress) << "the unit nobody waits for";
    EXPECT_FALSE (PluginCommunication::isDrivenByAnother (first.unitAddress, &newcomer->globalData));
}

// Catches a master without a unit of its own (its saved unit is down, and the units its search
// found carry other serials, so its user is asked) that answers new instances with an empty
// offer: of two that saved the same unit, the second then stands on its address page while the
// third unit is free and never offered. A unit the search found but could not reach (silent,
// still answering discovery) is not offered either: it would be taken and lost at once, or
// make a single free unit look like a choice.
TEST_F (DeviceFinderTest, AMasterWithoutAUnitOffersWhatItsSearchFound)
{
    TestNetwork::Link own, saved, spare;
    auto* ownUnit = addUnit (unitConfig ("VM73000001"), &own);
    ASSERT_NE (ownUnit, nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM73000002"), &saved), nullptr);
    ASSERT_NE (addUnit (unitConfig ("VM73000003"), &spare), nullptr);
    instance.reset();

    // The slaves' unreachable saved units are probed from their mailbox threads: everything
    // runs on the plug-in side.
    TestNetwork::CallingThreadIn pluginSide (network->getPluginNamespace());
    ASSERT_TRUE (pluginSide.entered());

    for (const bool switchedOff : { true, false })
    {
        SCOPED_TRACE (switchedOff ? "the master's unit is switched off" : "the master's unit is silent");
        TempHome caseHome;
        ASSERT_TRUE (switchedOff ? ownUnit->setSwitchedOff (true) : ownUnit->setSilent (true));
        saveUnitAddress (1, own.unitAddress);
        saveUnitAddress (2, saved.unitAddress);
        saveUnitAddress (3, saved.unitAddress);

        {
            MailboxInstance master;
            master.globalData.SetSerial ("VM73000001");
            ASSERT_EQ (findDeviceAsPromoted (master), 1);
            master.globalData.finderRunning = 0; // the search thread's last act
            ASSERT_EQ (master.globalData.showOtherDevicesAlert.load(), 1) << "its user is asked";
            ASSERT_EQ (master.globalData.deviceConnected.load(), 0);

            // Each ends with a unit, on its address page, or asking its user.
            MailboxInstance second, third;
            const auto settled = [] (MailboxInstance& i)
            {
                return (i.globalData.awaitingDevice == 0 && i.mailbox->getRunningThreads() == 0)
                       || i.globalData.showChooseDeviceAlert != 0;
            };
            ASSERT_TRUE (tickUntil ({ &master, &second, &third },
                                    [&] { return settled (second) && settled (third); }));

            const auto unitOf = [] (MailboxInstance& i)
            { return i.globalData.deviceConnected != 0 ? i.tcpip.GetIP() : std::string ("nothing"); };

            EXPECT_EQ (std::set<std::string> ({ unitOf (second), unitOf (third) }),
                       std::set<std::string> ({ saved.unitAddress, spare.unitAddress }))
                << "one takes the saved unit, the other the free one";
            EXPECT_EQ (second.globalData.showChooseDeviceAlert + third.globalData.showChooseDeviceAlert, 0)
                << "one free unit is taken without asking";
        }

        ASSERT_TRUE (switchedOff ? ownUnit->setSwitchedOff (false) : ownUnit->setSilent (false));
    }
}

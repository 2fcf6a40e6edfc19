// Discovery and status datagrams on real sockets. The discovery tests build a private test
// network of their own (tests/support/TestNetwork): the plug-in side and every simulated unit
// live in network namespaces made for the test, so no broadcast ever reaches a real interface.

#include "Network/Broadcast.h"
#include "Platform/Ipv4Address.h"
#include "Platform/NetworkInterfaces.h"
#include "Platform/UdpSocket.h"

#include "support/NetworkInstance.h"
#include "support/TestNetwork.h"
#include "UnitSim.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
constexpr int waitMs = 30000; // bound of every wait for a run on the plug-in side

UnitSim::Config unitWithSerial (const std::string& serial)
{
    UnitSim::Config config;
    config.serial = serial;
    return config;
}

size_t occurrences (const std::string& text, const std::string& part)
{
    size_t n = 0;

    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++n;

    return n;
}

class BroadcastNetworkTest : public NetworkTestBase
{
protected:
    /** One discovery run of an instance on the plug-in side. */
    Broadcast::Found discover (NetworkInstance& which)
    {
        Broadcast::Found found;
        EXPECT_TRUE (network->runOnPluginSide ([&] { which.broadcast.BroadcastToAllInterfaces (&found); }));
        return found;
    }
};
} // namespace

//==============================================================================
// Catches a parse that takes the type word from before the ":", needs quotes, or cuts past the end.
TEST (BroadcastTest, ParsesDiscoveryReplies)
{
    const struct
    {
        const char* in;
        const char* type;
        bool accepted;
        const char* serial;
    } cases[] = {
        { "{SNR:\"VM10000001\", type:\"VELMORA\"}", "VELMORA", true, "VM10000001" },
        { "VELMORA SNR:\"VM10000001\"", "VELMORA", false, "VM10000001" }, // type only before ":"
        { "SNR \"VM10000001\" type VELMORA", "VELMORA", false, "" },      // no ":": nothing left
        { "SNR \"VM10000001\" type VELMORA", "", true, "" },              // ... unless no word is asked for
        { "{SNR:VM10000001, type:VELMORA}", "VELMORA", true, ":VM10000001, type:VELMORA}" },
        { ":\"VM10000001", "VELMORA", false, "VM10000001" }, // no closing quote
        { ":\"VM10000001\"VELMORA", "VELMORA", true, "VM10000001" },
        { ":\"VM10000001\" velmora", "VELMORA", false, "VM10000001" }, // case matters
        { "a:b:\"VM2\" x VELMORA", "VELMORA", true, "VM2" },
        { ":\"", "VELMORA", false, "" }, // quote at the very end
        { ":", "VELMORA", false, ":" },
        { "", "VELMORA", false, "" },
        { "", "", true, "" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = Broadcast::parseReply (c.in, c.type);
        EXPECT_EQ (parsed.accepted, c.accepted) << c.in << " / " << c.type;
        EXPECT_EQ (parsed.serial, c.serial) << c.in << " / " << c.type;
    }
}

// Catches a conversion that rejects or mis-shifts parts instead of keeping each part's low 8 bits.
TEST (BroadcastTest, TextToAddressKeepsTheLowBitsOfFourParts)
{
    const struct
    {
        const char* in;
        uint32_t expected;
    } cases[] = {
        { "192.168.1.20", 0xc0a80114u },
        { "10.0.0.300", 0x0a00002cu },
        { "1.2", 0x01020000u },
        { "1.2.3.4.5", 0x01020304u },
        { "", 0u },
        { "a.b.c.d", 0u },
        { " 7.08.x9.-1", 0x070800ffu },
        { "4294967297.0.0.1", 0x01000001u },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Broadcast::TextToAddress (c.in), c.expected) << c.in;
}

//==============================================================================
// Catches loopback being broadcast on, or a wrong mask or broadcast address for a link.
TEST_F (BroadcastNetworkTest, InterfacesAreTheLinksWithoutLoopback)
{
    TestNetwork::Link first, second;
    const auto unitNamespace = network->addUnitNamespace();
    first = network->addLink (unitNamespace);
    second = network->addLink (unitNamespace);
    ASSERT_FALSE (second.pluginAddress.empty()) << network->getError();

    std::vector<NetworkInterfaces::Entry> entries;
    ASSERT_TRUE (network->runOnPluginSide ([&] { entries = NetworkInterfaces::listIpv4(); }));

    ASSERT_EQ (entries.size(), 2u);

    for (size_t i = 0; i < 2; ++i)
    {
        const auto& link = i == 0 ? first : second;
        EXPECT_EQ (entries[i].address.toString(), link.pluginAddress) << i;
        EXPECT_EQ (entries[i].netmask.toString(), "255.255.255.0") << i;
        EXPECT_TRUE (entries[i].canBroadcast) << i;
        EXPECT_EQ (Ipv4Address::fromHostOrder (NetworkInterfaces::broadcastAddressOf (entries[i])).toString(),
                   link.broadcastAddress)
            << i;
    }
}

// Catches a run that skips interfaces, sends the wrong bytes, or accepts replies it must drop,
// and run and object log lines with another code, source file or tag.
TEST_F (BroadcastNetworkTest, KeepsOnlyRepliesOfTheRightTypeFromEveryInterface)
{
    using Reply = UnitSim::DiscoveryReply;

    const struct
    {
        const char* serial;
        Reply reply;
        const char* keptAs; // nullptr: dropped
    } cases[] = {
        { "VM10000001", Reply::normal, "VM10000001" },
        { "VM10000002", Reply::wrongType, nullptr },
        { "VM10000003", Reply::typeBeforeColon, nullptr },
        { "VM10000004", Reply::noColon, nullptr },
        { "VM10000005", Reply::noQuotes, ":VM10000005, type:VELMORA}" },
        { "VM10000006", Reply::empty, nullptr },
        { "VM10000007", Reply::silent, nullptr },
    };

    std::vector<UnitSim*> units;
    std::vector<TestNetwork::Link> links;

    for (const auto& c : cases)
    {
        TestNetwork::Link link;
        auto* unit = addUnit (unitWithSerial (c.serial), &link);
        ASSERT_NE (unit, nullptr);
        unit->setDiscoveryReply (c.reply);
        units.push_back (unit);
        links.push_back (link);
    }

    const auto found = discover (*instance);

    int kept = 0;

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto datagrams = units[i]->getDiscoveryDatagrams();

        ASSERT_EQ (datagrams.size(), 1u) << c.serial;
        EXPECT_EQ (datagrams[0].first, "Ciao Mac ist hier") << c.serial;
        EXPECT_EQ (datagrams[0].second, links[i].pluginAddress) << c.serial;

        if (c.keptAs == nullptr)
            continue;

        ++kept;
        EXPECT_EQ (found.names[(size_t) kept], c.keptAs) << c.serial;
        EXPECT_EQ (found.ips[(size_t) kept], links[i].unitAddress) << c.serial;
        EXPECT_EQ (instance->globalData.getChoiceIp (kept), links[i].unitAddress) << c.serial;
    }

    EXPECT_EQ (found.count, kept);
    EXPECT_EQ (instance->broadcast.getCount(), kept);
    EXPECT_EQ (instance->globalData.choiceCount.load(), kept);
    EXPECT_EQ (found.lastSenderIp, found.ips[(size_t) kept]);
    EXPECT_EQ (instance->globalData.broadcastRunning.load(), 0);

    const auto log = home.logText ("Lorventhal");
    EXPECT_EQ (occurrences (log, "1:::Start Broadcast To All Interfaces:::Broadcast:::"), 1u);
    EXPECT_EQ (occurrences (log, "1:::Ended Broadcast To All Interfaces:::Broadcast:::"), 1u);

    instance.reset();
    EXPECT_EQ (occurrences (home.logText ("Velmora"), "99:::Broadcast ende:::Broadcast:::"), 1u);
}

// Catches the same unit heard on two interfaces being counted twice, or its later address winning.
TEST_F (BroadcastNetworkTest, UnitOnTwoInterfacesIsCountedOnce)
{
    const auto dualHomed = network->addUnitNamespace();
    const auto first = network->addLink (dualHomed);
    const auto second = network->addLink (dualHomed);
    auto* onFirst = network->startUnit (first, unitWithSerial ("VM20000001"));
    auto* onSecond = network->startUnit (second, unitWithSerial ("VM20000001"));
    ASSERT_TRUE (onFirst != nullptr && onSecond != nullptr) << network->getError();

    TestNetwork::Link thirdLink;
    ASSERT_NE (addUnit (unitWithSerial ("VM20000002"), &thirdLink), nullptr);

    const auto found = discover (*instance);

    EXPECT_EQ (onFirst->getDiscoveryRequestCount(), 1u);
    EXPECT_EQ (onSecond->getDiscoveryRequestCount(), 1u);

    ASSERT_EQ (found.count, 2);
    EXPECT_EQ (found.names[1], "VM20000001");
    EXPECT_EQ (found.ips[1], first.unitAddress);
    EXPECT_EQ (found.names[2], "VM20000002");
    EXPECT_EQ (found.ips[2], thirdLink.unitAddress);
    EXPECT_EQ (instance->globalData.choiceCount.load(), 2);
    EXPECT_EQ (instance->globalData.getChoiceIp (2), thirdLink.unitAddress);
}

// Catches discovery keeping fewer units than the address tables hold (a fifth unit could never
// be chosen), or overflowing its lists, or a count past what they hold, when more units answer.
TEST_F (BroadcastNetworkTest, ListsTakeAsManyUnitsAsTheTablesHold)
{
    constexpr int kept = GlobalData::tableSize - 1;
    constexpr int unitCount = kept + 2;

    // All on one link, so that the run takes one window, not one per unit.
    const auto link = network->addLink (network->addUnitNamespace());
    ASSERT_NE (link.subnet, 0) << network->getError();
    std::map<std::string, std::string> addressOf; // serial -> address

    for (int i = 0; i < unitCount; ++i)
    {
        const auto address = i == 0 ? link.unitAddress : network->addUnitAddress (link);
        ASSERT_FALSE (address.empty()) << network->getError();

        const auto serial = "VM3" + std::to_string (1000000 + i);
        ASSERT_NE (network->startUnit (link, unitWithSerial (serial), address), nullptr)
            << network->getError();
        addressOf[serial] = address;
    }

    const auto found = discover (*instance);

    ASSERT_EQ (found.count, kept);
    EXPECT_EQ (instance->globalData.choiceCount.load(), kept);

    std::set<std::string> serialsFound;

    for (int i = 1; i <= kept; ++i)
    {
        const auto& serial = found.names[(size_t) i];
        ASSERT_EQ (addressOf.count (serial), 1u) << i << " " << serial;
        EXPECT_TRUE (serialsFound.insert (serial).second) << serial << " kept twice";
        EXPECT_EQ (found.ips[(size_t) i], addressOf[serial]) << i;
        EXPECT_EQ (instance->globalData.getChoiceIp (i), addressOf[serial]) << i;
    }

    EXPECT_EQ (occurrences (home.logText ("Lorventhal"), ":::Broadcast:::"), 2u) << "only the run's own lines";
}

// Catches a run without answers wiping the lists that the re-discovery still reads entry 1 of.
TEST_F (BroadcastNetworkTest, RunWithoutAnswerKeepsTheEntriesOfTheRunBefore)
{
    TestNetwork::Link link;
    auto* unit = addUnit (unitWithSerial ("VM40000001"), &link);
    ASSERT_NE (unit, nullptr);

    ASSERT_EQ (discover (*instance).count, 1);

    unit->setDiscoveryReply (UnitSim::DiscoveryReply::silent);
    const auto found = discover (*instance);

    EXPECT_EQ (found.count, 0);
    EXPECT_EQ (instance->broadcast.getName (1), "VM40000001");
    EXPECT_EQ (instance->broadcast.getIp (1), link.unitAddress);
    EXPECT_EQ (instance->globalData.choiceCount.load(), 1);
    EXPECT_EQ (unit->getDiscoveryRequestCount(), 2u);
}

// Catches a second instance's run failing to bind port 4028 while another run holds it.
TEST_F (BroadcastNetworkTest, RunsOfTwoInstancesAtOnceBothFindTheUnit)
{
    TestNetwork::Link link;
    auto* unit = addUnit (unitWithSerial ("VM50000001"), &link);
    ASSERT_NE (unit, nullptr);

    NetworkInstance other;
    other.broadcast.setTiming (quickBroadcastTiming());

    Broadcast::Found foundByFirst, foundBySecond;
    auto first =
        network->startOnPluginSide ([&] { instance->broadcast.BroadcastToAllInterfaces (&foundByFirst); });
    auto second =
        network->startOnPluginSide ([&] { other.broadcast.BroadcastToAllInterfaces (&foundBySecond); });

    ASSERT_TRUE (first->waitFor (waitMs) && second->waitFor (waitMs));
    ASSERT_TRUE (first->entered() && second->entered());

    EXPECT_EQ (foundByFirst.count, 1);
    EXPECT_EQ (foundBySecond.count, 1);
    EXPECT_EQ (foundBySecond.ips[1], link.unitAddress);
    EXPECT_EQ (unit->getDiscoveryRequestCount(), 2u);
    EXPECT_EQ (instance->globalData.broadcastRunning.load(), 0);
    EXPECT_EQ (other.globalData.broadcastRunning.load(), 0);
}

// Catches a pass that sends while port 4028 is held outside this process, a run that stops
// there, and log lines beyond the run's own start and end, for such a pass or for a run that
// waited too long for an earlier one on the same object.
TEST_F (BroadcastNetworkTest, PassesWithoutThePortAndRunsLeftOutWriteNoLines)
{
    TestNetwork::Link first, second;
    auto* onFirst = addUnit (unitWithSerial ("VM52000001"), &first);
    auto* onSecond = addUnit (unitWithSerial ("VM52000002"), &second);
    ASSERT_TRUE (onFirst != nullptr && onSecond != nullptr);

    {
        // Another program's socket: no lock of this process covers it.
        UdpSocket holder;
        bool held = false;
        ASSERT_TRUE (network->runOnPluginSide (
            [&] { held = holder.open() && holder.bind (Ipv4Address(), Broadcast::replyPort); }));
        ASSERT_TRUE (held);

        const auto found = discover (*instance);
        EXPECT_EQ (found.count, 0);
        EXPECT_EQ (onFirst->getDiscoveryRequestCount() + onSecond->getDiscoveryRequestCount(), 0u);
        EXPECT_EQ (instance->globalData.broadcastRunning.load(), 0);
    }

    ASSERT_EQ (discover (*instance).count, 2) << "the port is free again";

    // A second run on the same object gives up waiting for the first.
    onFirst->setDiscoveryReply (UnitSim::DiscoveryReply::silent);
    onSecond->setDiscoveryReply (UnitSim::DiscoveryReply::silent);
    auto timing = quickBroadcastTiming();
    timing.firstReplyMs = 1000;
    timing.lockWaitMs = 100;
    instance->broadcast.setTiming (timing);

    auto longRun = network->startOnPluginSide ([&] { instance->broadcast.BroadcastToAllInterfaces(); });
    ASSERT_TRUE (onFirst->waitForDiscoveryRequests (2, waitMs));

    const auto leftOut = discover (*instance);
    EXPECT_EQ (leftOut.count, 0);
    ASSERT_TRUE (longRun->waitFor (waitMs) && longRun->entered());
    EXPECT_EQ (onFirst->getDiscoveryRequestCount() + onSecond->getDiscoveryRequestCount(), 4u)
        << "the left-out run sent nothing";

    const auto log = home.logText ("Lorventhal");
    EXPECT_EQ (occurrences (log, "1:::Start Broadcast To All Interfaces:::Broadcast:::"), 4u);
    EXPECT_EQ (occurrences (log, "1:::Ended Broadcast To All Interfaces:::Broadcast:::"), 4u);
    EXPECT_EQ (occurrences (log, ":::Broadcast:::"), 8u);
}

// Catches a pass that never ends while replies keep coming faster than its window.
TEST_F (BroadcastNetworkTest, PassEndsWhileRepliesKeepComing)
{
    TestNetwork::Link link;
    ASSERT_NE (addUnit (unitWithSerial ("VM55000001"), &link), nullptr);

    auto timing = quickBroadcastTiming();
    timing.passLimitMs = 1500;
    instance->broadcast.setTiming (timing);

    std::atomic<bool> stopFlood { false };
    TestNetwork::Task flood (link.unitNamespace,
                             [&]
                             {
                                 UdpSocket socket;

                                 if (! socket.open() || ! socket.bind (Ipv4Address(), 0))
                                     return;

                                 const std::string reply = "{SNR:\"VM55000002\", type:\"VELMORA\"}";
                                 const auto target = *Ipv4Address::parse (link.pluginAddress);

                                 // Every 50 ms, far inside the 300 ms window, until the test is over.
                                 while (! stopFlood)
                                 {
                                     socket.sendTo (reply.data(), (int) reply.size(), target,
                                                    Broadcast::replyPort);
                                     std::this_thread::sleep_for (std::chrono::milliseconds (50));
                                 }
                             });

    Broadcast::Found found;
    auto run = network->startOnPluginSide ([&] { instance->broadcast.BroadcastToAllInterfaces (&found); });

    const bool ended = run->waitFor (20000);
    stopFlood = true;
    ASSERT_TRUE (ended);
    ASSERT_TRUE (flood.waitFor (waitMs) && flood.entered());

    // The flood may get in before the unit's own reply: the order of the two is not the point.
    ASSERT_EQ (found.count, 2);
    const std::set<std::string> names { found.names[1], found.names[2] };
    EXPECT_EQ (names, (std::set<std::string> { "VM55000001", "VM55000002" }));
}

// Catches the unit's own timing (1 s windows) missing a reply that the short test windows see.
TEST_F (BroadcastNetworkTest, FindsTheUnitWithTheRealWindows)
{
    TestNetwork::Link link;
    ASSERT_NE (addUnit (unitWithSerial ("VM60000001"), &link), nullptr);

    instance->broadcast.setTiming (Broadcast::Timing());
    const auto found = discover (*instance);

    ASSERT_EQ (found.count, 1);
    EXPECT_EQ (found.names[1], "VM60000001");
    EXPECT_EQ (found.ips[1], link.unitAddress);
}

// Catches a status datagram accepted from anyone but the unit's address, exactly as written.
TEST_F (BroadcastNetworkTest, ReceiveDatagramTakesOnlyTheUnitsDatagrams)
{
    TestNetwork::Link link;
    auto* unit = addUnit (unitWithSerial ("VM70000001"), &link);
    ASSERT_NE (unit, nullptr);

    auto timing = quickBroadcastTiming();
    timing.statusReceiveMs = 5000; // datagrams come every 20 ms: one is always in the window
    instance->broadcast.setTiming (timing);
    unit->setStatusInterval (20);

    const auto sameAddressWithLeadingZero = link.unitAddress.substr (0, link.unitAddress.size() - 1) + "02";

    const struct
    {
        std::string deviceIp;
        int port;
        bool expectText;
    } cases[] = {
        { link.unitAddress, unit->getStatusPort(), true },
        { link.pluginAddress, unit->getStatusPort(), false },
        { sameAddressWithLeadingZero, unit->getStatusPort(), false },
        { link.unitAddress, 70000, false },
    };

    for (const auto& c : cases)
    {
        instance->globalData.udpPort = c.port;
        std::string text = "(not run)";
        ASSERT_TRUE (
            network->runOnPluginSide ([&] { text = instance->broadcast.ReceiveDatagram (c.deviceIp); }));

        if (c.expectText)
            EXPECT_EQ (text, unit->getStatusText()) << c.deviceIp << ":" << c.port;
        else
            EXPECT_EQ (text, "") << c.deviceIp << ":" << c.port;
    }
}

// Catches a receive that returns at once while the unit's port is still to be asked for (0),
// so that the loop polling it runs without its window's pause.
TEST_F (BroadcastNetworkTest, ReceiveDatagramWaitsItsWindowBeforeThePortIsKnown)
{
    auto timing = quickBroadcastTiming();
    timing.statusReceiveMs = 400;
    instance->broadcast.setTiming (timing);
    instance->globalData.udpPort = 0;

    std::string text = "(not run)";
    long long waitedMs = 0;
    ASSERT_TRUE (network->runOnPluginSide (
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            text = instance->broadcast.ReceiveDatagram ("127.0.0.1");
            waitedMs = std::chrono::duration_cast<std::chrono::milliseconds> (
                           std::chrono::steady_clock::now() - start)
                           .count();
        }));

    EXPECT_EQ (text, "");
    EXPECT_GE (waitedMs, 350);
}

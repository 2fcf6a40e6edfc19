// The firmware check against the simulated unit on a loopback address of each test's own.

#include "Core/Conversions.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/SafeAndLoad.h"
#include "Core/VelmoraDefinition.h"
#include "Network/TCPIP.h"
#include "Network/UpdateOrRepair.h"
#include "Plugin/VelmoraProcessor.h"

#include "UnitSim.h"
#include "support/LoopbackUnit.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
class UpdateDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unit = startTestUnit();
        ASSERT_NE (unit, nullptr);
        tcpip.SetIP (unit->getAddress());

        TCPIP::Timeouts t;
        t.connectMs = 1000;
        t.receiveMs = 1500;
        t.probeMs = 1000;
        tcpip.setTimeouts (t);
    }

    int check()
    {
        UpdateOrRepair firmware (UpdateDevice::requiredFirmware, 137, &tcpip, &globalData, &definition);
        return firmware.checkLorventFirmware();
    }

    std::string log() const { return home.logText ("Velmora"); }

    TempHome home;
    VelmoraDefinition definition;
    GlobalData globalData { &definition };
    SafeAndLoad safeAndLoad { &globalData, &definition };
    TCPIP tcpip { &safeAndLoad, &globalData, &definition };
    std::unique_ptr<UnitSim> unit;
};

std::string logLine (const std::string& message)
{
    return "101:::" + message + ":::UpdateDevice:::";
}
} // namespace

// Catches a wrong comparison with 14017 or a number read from the wrong characters.
TEST_F (UpdateDeviceTest, ComparesTheFirmwareNumberWith14017)
{
    struct
    {
        const char* firmware;
        int expected;
    } cases[] = {
        { "1.4.016", 1 }, { "1.4.017", 0 }, { "1.4.018", 0 },
        { "2.0.000", 0 }, { "0.9.999", 1 }, { "x.4.017", 1 }, // no digit first: number 0, older than anything
        { "1x4y017", 0 }, // characters 1 and 3 are skipped whatever they are
        { "-.9.999", 1 }, // -9999 is a number, and older than anything
    };

    for (const auto& c : cases)
    {
        unit->setFirmware (c.firmware);
        EXPECT_EQ (check(), c.expected) << c.firmware;
    }

    EXPECT_EQ (log().find ("101:::"), std::string::npos) << log();
}

// Catches replies that fail the check without cause, fail it silently, or are read past their end.
TEST_F (UpdateDeviceTest, RepliesThatCannotBeReadGiveTheirResultAndLogLines)
{
    const std::string raw150 = "HTTP/1.1 200 OK\r\n\r\nFWVer: \"1.0.000\"" + std::string (115, '.');
    ASSERT_EQ (raw150.size(), 150u);

    struct
    {
        const char* name;
        UnitSim::HttpFault fault;
        std::optional<std::string> raw;
        int expected;
        std::vector<std::string> lines; // each must be in the log; none when empty
    } cases[] = {
        { "no marker", UnitSim::HttpFault::missingMarkers, std::nullopt, 0, {} },
        { "150 bytes", UnitSim::HttpFault::none, raw150, 0, {} },
        { "4 bytes",
          UnitSim::HttpFault::tooShort,
          std::nullopt,
          -5,
          { "Error in CheckDeviceSequenz, length is 4 returned = HTTP 1" } },
        { "404",
          UnitSim::HttpFault::error404,
          std::nullopt,
          -5,
          { "Error in CheckDeviceSequenz, find 404 1",
            "Error in CheckDeviceSequenz, length is 110 returned = "
            "HTTP/1.1 404 Not Found??Content-Type" } },
        { "marker at the end", UnitSim::HttpFault::markersAtEnd, std::nullopt, 0, {} },
    };

    unit->setEndMarker ("FWVer: \"1.4");

    for (const auto& c : cases)
    {
        unit->clearHttpFaults();
        unit->setRawReply (c.raw);
        unit->setHttpFaultFor ("/dinfo", c.fault);
        const auto before = log().size();

        EXPECT_EQ (check(), c.expected) << c.name;

        const auto added = log().substr (before);
        if (c.lines.empty())
            EXPECT_TRUE (added.empty()) << c.name << ": " << added;

        for (const auto& line : c.lines)
            EXPECT_NE (added.find (logLine (line).substr (0, 6 + line.size())), std::string::npos)
                << c.name << ": " << added;
    }
}

// Catches a refused unit taken for a good one, and the lines it must leave.
TEST_F (UpdateDeviceTest, ARefusingUnitFailsWithItsLogLines)
{
    ASSERT_TRUE (unit->setRefusing (true));

    EXPECT_EQ (check(), -5);
    EXPECT_NE (log().find (logLine ("Error in CheckDeviceSequenz, result < 0 0")), std::string::npos)
        << log();
    EXPECT_NE (log().find (logLine ("Error in CheckDeviceSequenz, length is 0 returned =  0")),
               std::string::npos)
        << log();
}

// Catches a silent unit holding the check past the link's bounds.
TEST_F (UpdateDeviceTest, ASilentUnitFailsWithinTheLinkBounds)
{
    unit->setHttpFaultFor ("/dinfo", UnitSim::HttpFault::neverAnswer);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (check(), -5);
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (15));
    EXPECT_NE (log().find ("101:::Error in CheckDeviceSequenz, result < 0 "), std::string::npos) << log();
}

// Catches a result that never reaches the message thread, or reaches it from the worker.
TEST_F (UpdateDeviceTest, TheWorkerHandsItsResultToTheMessageThread)
{
    unit->setFirmware ("1.3.999");
    std::atomic<int> delivered { 99 };
    std::atomic<bool> onMessageThread { false };
    std::thread worker;

    const auto start = [&] (std::function<void()> body)
    {
        worker = std::thread (std::move (body));
        return true;
    };

    ASSERT_TRUE (startFirmwareCheck (start, &tcpip, &globalData, &definition,
                                     [&] (int r)
                                     {
                                         onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
                                         delivered = r;
                                     }));

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (delivered == 99 && std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    worker.join();
    EXPECT_EQ (delivered, 1);
    EXPECT_TRUE (onMessageThread);
    EXPECT_NE (home.logText ("Velmora").find ("99:::updatedeviceasync ende:::PluginEditor:::"),
               std::string::npos);
}

// Catches a processor that frees the link while its firmware worker still waits on a silent unit.
TEST (UpdateDeviceLifecycleTest, ProcessorEndsDuringASilentDinfo)
{
    TempHome home;
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);
    unit->setHttpFaultFor ("/dinfo", UnitSim::HttpFault::neverAnswer);

    auto processor = std::make_unique<VelmoraProcessor>();
    processor->stopPollingTimer();
    auto* tcpip = processor->getTCPIP();
    tcpip->SetIP (unit->getAddress());
    auto t = tcpip->getTimeouts();
    t.receiveMs = 60000;
    tcpip->setTimeouts (t);

    std::atomic<bool> called { false };
    ASSERT_TRUE (startFirmwareCheck ([&] (std::function<void()> body)
                                     { return processor->startEditorWorker ("firmware", std::move (body)); },
                                     tcpip, processor->getGlobalData(), processor->getDefinition(),
                                     [&] (int) { called = true; }));

    bool asked = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! asked && std::chrono::steady_clock::now() < end)
    {
        const auto paths = unit->getRequestPaths();
        asked = std::find (paths.begin(), paths.end(), "/dinfo") != paths.end();
        if (! asked)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // The processor must go while the worker waits for the silent unit, not before it asks.
    ASSERT_TRUE (asked) << "the firmware check never asked for /dinfo";

    const auto start = std::chrono::steady_clock::now();
    processor.reset();
    // pleaseExit ends the wait; the receive time-out (60 s) must not be what ends it.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (called);
}

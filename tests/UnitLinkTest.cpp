// The processor's polling loop and unit protocol against the simulated unit, over real
// sockets on a loopback address of each test's own.
#include "Core/GlobalData.h"
#include "Core/UnitProtocol.h"
#include "Plugin/VelmoraProcessor.h"
#include "Controls/Knob.h"
#include "Network/TCPIP.h"
#include "support/LoopbackUnit.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include "UnitSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

namespace
{
using namespace std::chrono_literals;

class UnitLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UnitSim::Config config;
        config.statusTarget = "127.0.0.1";
        unit = startTestUnit (config);
        ASSERT_NE (unit, nullptr);

        // Knob rows 0..100 and switch rows 0..1, so positions and wire values are easy to read.
        for (int id = 1; id <= 9; ++id)
            unit->setRow (id, { 25, 100, 0, 1, 0 });

        processor = std::make_unique<VelmoraProcessor>();
        processor->stopPollingTimer();
        ASSERT_TRUE (waitFor ([this] { return global().finderRunning == 0; }, 15s))
            << "initial search never ended";
    }

    void TearDown() override
    {
        processor.reset();
        unit.reset();
    }

    GlobalData& global() { return *processor->getGlobalData(); }

    /** The unit chosen in the device menu: the next ticks have serial and port read, then the
        unit's values.
    */
    void connect()
    {
        global().SetIP (unit->getAddress());
        global().ipChanged = 1;
        global().deviceConnected = 1;
        unit->setStatusInterval (10);
        ASSERT_TRUE (tickUntil ([this] { return processor->areValuesRead(); }, 10s));
        pumpMessages();
    }

    /** Ticks every 5 ms until the condition holds; the steps that wait on the unit run on
        workers, and their results are applied by later ticks.
    */
    bool tickUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            processor->runTimerTickNow();
            std::this_thread::sleep_for (5ms);
        }
        return true;
    }

    /** Ticks until no step waiting on the unit is left, and its result is applied. */
    bool settleLink()
    {
        return tickUntil ([this] { return ! processor->isLinkStepRunning(); }, 10s)
               && (processor->runTimerTickNow(), true);
    }

    /** Connects, then lets the echo of the first read and the repeat of the values read go
        out, so that a test starts from a quiet steady state.
    */
    void connectAndSettle()
    {
        connect();
        for (int i = 0; i < 4; ++i)
            steadyTick();
        waitForKnobRequests (2);
        std::this_thread::sleep_for (30ms);
        takeKnobRequests();
    }

    /** A steady-state tick after the 100 ms limit has passed, waiting for its receive thread. */
    void steadyTick()
    {
        std::this_thread::sleep_for (110ms);
        processor->runTimerTickNow();
        ASSERT_TRUE (waitFor ([this] { return processor->receiveRunning == 0; }, 5s));
        pumpMessages();
    }

    static void pumpMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

    juce::RangedAudioParameter* parameter (const char* id)
    {
        return processor->getParameterTree().getParameter (id);
    }

    /** The "/knob?" requests the unit received since the last call. */
    std::vector<std::string> takeKnobRequests()
    {
        std::vector<std::string> knobRequests;
        for (auto& path : unit->getRequestPaths())
            if (path.rfind ("/knob?", 0) == 0)
                knobRequests.push_back (path);
        unit->clearRequests();
        return knobRequests;
    }

    /** Waits until the detached sender has delivered n knob requests. */
    std::vector<std::string> waitForKnobRequests (size_t n)
    {
        waitFor (
            [&]
            {
                size_t count = 0;
                for (auto& path : unit->getRequestPaths())
                    count += path.rfind ("/knob?", 0) == 0 ? 1 : 0;
                return count >= n;
            },
            3s);
        return takeKnobRequests();
    }

    TempHome home;
    std::unique_ptr<UnitSim> unit;
    std::unique_ptr<VelmoraProcessor> processor;
};
} // namespace

// A new unit address must bring its serial and status port, then the unit's values into
// the knobs, switches and parameters.
TEST_F (UnitLinkTest, AddressChangeReadsSerialPortAndValues)
{
    unit->setRow (3, { 80, 100, 0, 1, 0 }); // knob 1, "low-freq"
    unit->setRow (11, { 1, 1, 0, 1, 0 });   // 120 Hz side-chain on
    connect();

    EXPECT_EQ (global().getSerial(), unit->getSerial());
    EXPECT_EQ (global().udpPort.load(), (int) unit->getStatusPort());

    const auto paths = unit->getRequestPaths();
    ASSERT_GE (paths.size(), 3u);
    EXPECT_EQ (paths[0], "/dinfo");
    EXPECT_EQ (paths[1], "/info");

    auto* lowFreq = parameter ("low-freq");
    EXPECT_NEAR (lowFreq->convertFrom0to1 (lowFreq->getValue()), 0.8f, 1.0e-6f);
    EXPECT_NEAR (processor->getKnobs()[0]->getValue(), 0.25, 1.0e-6);
    EXPECT_EQ (global().knobValueChanged[1].load(), 1);
    EXPECT_NEAR (global().parameterValues[1].load(), 0.8f, 1.0e-6f);

    EXPECT_TRUE (processor->getSwitchButton (2)->getToggleState());
    EXPECT_EQ (global().buttonState[2].load(), 1);
    EXPECT_EQ (global().buttonChanged[2].load(), 1);
}

// After the first read every non-zero knob and the three mode switches go back to the
// unit in one request, in control order, the first value decimal and the rest whole.
TEST_F (UnitLinkTest, FirstReadIsEchoedInOneRequest)
{
    connect();
    unit->clearRequests();
    steadyTick();

    const auto requests = waitForKnobRequests (1);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0], "/knob?1/25/3/25/5/25/7/25/9/25/2/25/4/25/6/25/8/25/10/0/11/0/12/0");
}

// Changes within 100 ms of the last request wait; nothing taken from a one-shot flag may
// be lost meanwhile, and the latest knob position goes out once.
TEST_F (UnitLinkTest, RateLimitHoldsChangesBackWithoutLosingThem)
{
    connectAndSettle();

    std::this_thread::sleep_for (110ms);
    processor->getKnobs()[7]->setValue (0.5, juce::sendNotificationSync);
    processor->runTimerTickNow(); // sends knob 7
    waitFor ([this] { return processor->receiveRunning == 0; }, 5s);
    ASSERT_EQ (waitForKnobRequests (1), std::vector<std::string> { "/knob?6/50" });

    // Within the limit: a knob moved twice and a switch clicked.
    processor->getKnobs()[7]->setValue (0.6, juce::sendNotificationSync);
    processor->getSwitchButton (1)->setToggleState (true, juce::sendNotificationSync);
    processor->runTimerTickNow();
    waitFor ([this] { return processor->receiveRunning == 0; }, 5s);
    processor->getKnobs()[7]->setValue (0.75, juce::sendNotificationSync);
    processor->runTimerTickNow();
    waitFor ([this] { return processor->receiveRunning == 0; }, 5s);
    std::this_thread::sleep_for (30ms);
    EXPECT_TRUE (takeKnobRequests().empty());

    steadyTick();
    EXPECT_EQ (waitForKnobRequests (1), std::vector<std::string> { "/knob?6/75/10/1" });
}

// A control turned on the unit itself wins over the knob, is marked, and is not sent back
// while the unit reports it changed.
TEST_F (UnitLinkTest, UnitSideChangeTakesOverTheKnob)
{
    connectAndSettle();

    unit->turnKnobOnUnit (5, 90); // knob 2, "high-freq"
    for (int i = 0; i < 20 && global().knobOverwritten[2] == 0; ++i)
        steadyTick();

    auto* highFreq = parameter ("high-freq");
    EXPECT_NEAR (highFreq->convertFrom0to1 (highFreq->getValue()), 0.9f, 1.0e-6f);
    EXPECT_NEAR (processor->getKnobs()[2]->getValue(), 0.9, 1.0e-6);
    EXPECT_EQ (global().knobOverwritten[2].load(), 1);

    std::this_thread::sleep_for (30ms);
    for (auto& request : takeKnobRequests())
        EXPECT_EQ (request.find ("/5/"), std::string::npos) << request;
}

// A NaN from the host reached the knob slider, which re-posted it for ever (NaN != NaN) and
// sent it on; it must count as 0 everywhere, as "nan" does in the host state.
TEST_F (UnitLinkTest, NanFromTheHostCountsAsZeroForKnobAndUnit)
{
    connectAndSettle();

    auto* lowboost = parameter ("lowboost");
    lowboost->beginChangeGesture();
    lowboost->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    lowboost->endChangeGesture();
    pumpMessages();

    EXPECT_EQ (lowboost->getValue(), 0.0f);
    EXPECT_EQ (processor->getKnobs()[0]->getValue(), 0.0);

    steadyTick();
    EXPECT_EQ (waitForKnobRequests (1), std::vector<std::string> { "/knob?1/0" });
}

// A restored host state is pushed whole at the next tick with a unit: all 13 controls.
TEST_F (UnitLinkTest, RestoredStateIsPushedWhole)
{
    connect();
    steadyTick();
    waitForKnobRequests (1);

    auto root = std::make_unique<juce::XmlElement> ("Root");
    for (int i = 0; i < 9; ++i)
        root->createNewChildElement ("Knob" + juce::String (i))->addTextElement ("0.5");
    root->createNewChildElement ("Bypass")->addTextElement ("1");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*root, block);
    processor->setStateInformation (block.getData(), (int) block.getSize());
    pumpMessages();
    ASSERT_TRUE (processor->isRestorePending());

    processor->runTimerTickNow();
    EXPECT_FALSE (processor->isRestorePending());
    ASSERT_TRUE (settleLink());

    const auto requests = takeKnobRequests();
    ASSERT_FALSE (requests.empty());
    EXPECT_EQ (requests[0], "/knob?1/50/3/50/5/50/7/50/9/50/2/50/4/50/6/50/8/50/0/1/10/0/11/0/12/0");
    EXPECT_EQ (unit->getRow (0).value, 1);
}

// Switching the power back on resends the first six knobs scaled to 0..255, ending in "/",
// and that tick does nothing else; each as its nearest step (63.75 was truncated to 63).
TEST_F (UnitLinkTest, PowerOnResendsFirstSixKnobsAndNothingElse)
{
    connect();
    steadyTick();
    waitForKnobRequests (1);

    global().reactivated = 1;
    global().SetPresetToLoad ((home.getPath().getFullPathName() + "/none.fxb").toStdString());
    processor->runTimerTickNow();

    EXPECT_EQ (waitForKnobRequests (1),
               std::vector<std::string> { "/knob?1/64/3/64/5/64/7/64/9/64/2/64/" });
    EXPECT_EQ (global().loadPresetRequested.load(), 1) << "served on the next tick, not this one";
}

// Brightness and balance changes go out as their own requests.
TEST_F (UnitLinkTest, BrightnessAndBalanceRequests)
{
    connect();
    steadyTick();
    waitForKnobRequests (1);
    unit->clearRequests();

    global().brightness = 42.9f;
    global().brightnessChanged = 1;
    global().balance = -1.5f;
    global().balanceChanged = 1;
    steadyTick();
    unit->waitForRequests (2, 3000);

    const auto paths = unit->getRequestPaths();
    EXPECT_NE (std::find (paths.begin(), paths.end(), "/knob?13/42"), paths.end());
    EXPECT_NE (std::find (paths.begin(), paths.end(), "/balance?-1.5"), paths.end());
    EXPECT_EQ (unit->getBalance(), "-1.5");
}

// A bypass click must not be undone by a datagram that still shows the old state within
// 200 ms; later, the unit's state wins.
TEST_F (UnitLinkTest, BypassClickSurvivesStaleDatagramsFor200Ms)
{
    connectAndSettle();

    auto* bypass = processor->getSwitchButton (0);
    bypass->setToggleState (true, juce::sendNotificationSync);
    steadyTick(); // sends bypass 1
    ASSERT_EQ (waitForKnobRequests (1), std::vector<std::string> { "/knob?0/1" });

    // The unit did not take it and keeps reporting bypass off.
    unit->setRow (0, { 0, 1, 0, 1, 0 });
    unit->setStatusInterval (5);
    std::this_thread::sleep_for (20ms);
    processor->runTimerTickNow();
    waitFor ([this] { return processor->receiveRunning == 0; }, 5s);
    EXPECT_TRUE (bypass->getToggleState()) << "a stale datagram within 200 ms must not undo the click";

    std::this_thread::sleep_for (250ms);
    steadyTick();
    steadyTick();
    EXPECT_FALSE (bypass->getToggleState()) << "after 200 ms the unit's own state wins";
}

// More than ten empty receives lead to one probe; a unit that still answers stays connected.
TEST_F (UnitLinkTest, ElevenEmptyPollsProbeAndKeepAReachableUnit)
{
    connect();
    unit->setStatusInterval (0);
    std::this_thread::sleep_for (60ms);

    int probes = 0;
    for (int i = 0; i < 11; ++i)
    {
        const int before = processor->getEmptyPolls();
        processor->ReceiveMeterData();
        probes += before == 10 ? 1 : 0;
        EXPECT_EQ (processor->getEmptyPolls(), before == 10 ? 0 : before + 1);
    }

    EXPECT_EQ (probes, 1);
    EXPECT_EQ (global().deviceConnected.load(), 1);
}

// A unit that stops answering datagrams and connections is declared lost after the probe.
TEST_F (UnitLinkTest, LostUnitIsNoticed)
{
    connect();
    unit->setStatusInterval (0);
    ASSERT_TRUE (unit->setRefusing (true));
    std::this_thread::sleep_for (60ms);

    for (int i = 0; i < 11; ++i)
    {
        const int before = processor->getEmptyPolls();
        processor->ReceiveMeterData();

        if (before < 10)
        {
            EXPECT_EQ (global().deviceConnected.load(), 1) << "after " << before + 1 << " empty polls";
            continue;
        }

        EXPECT_EQ (processor->getEmptyPolls(), 0);
        break;
    }

    EXPECT_EQ (global().deviceConnected.load(), 0);
    EXPECT_EQ (global().repaintRequested.load(), 1);
}

// Datagrams from any address but the unit's must count as empty receives.
TEST_F (UnitLinkTest, DatagramFromAnotherAddressCountsAsEmpty)
{
    connect();
    unit->setStatusInterval (0);
    std::this_thread::sleep_for (60ms);

    UnitSim::Config otherConfig;
    otherConfig.discovery = false;
    otherConfig.statusTarget = "127.0.0.1";
    auto other = UnitSim::startOnFreeLoopback (otherConfig, 977);
    ASSERT_NE (other, nullptr);
    other->setStatusTarget ("127.0.0.1", (uint16_t) global().udpPort.load());
    other->setStatusInterval (5);

    const int before = processor->getEmptyPolls();
    processor->ReceiveMeterData();
    EXPECT_EQ (processor->getEmptyPolls(), before + 1);
}

// Every fault of the unit's HTTP side must end the address change in bounded time, without a
// crash; a "/dinfo" that fails must not replace the saved serial ("Error" in the settings file
// would make the next start look for another unit).
TEST_F (UnitLinkTest, FaultyRepliesNeverHangTheLoopNorLoseTheSavedSerial)
{
    const UnitSim::HttpFault faults[] = {
        UnitSim::HttpFault::closeWithoutReply, UnitSim::HttpFault::resetConnection,
        UnitSim::HttpFault::nulBytes,          UnitSim::HttpFault::tooShort,
        UnitSim::HttpFault::missingMarkers,    UnitSim::HttpFault::markersAtEnd,
        UnitSim::HttpFault::error404,          UnitSim::HttpFault::twoSegments
    };

    TCPIP::Timeouts shortTimeouts;
    shortTimeouts.connectMs = shortTimeouts.sendMs = shortTimeouts.receiveMs = shortTimeouts.probeMs = 300;
    processor->getTCPIP()->setTimeouts (shortTimeouts);
    global().SetSerial (unit->getSerial());

    const auto settings = home.getAppData().getChildFile ("Orsolent/Velmora/1/GuiSettings.txt");
    const auto savedLine = "Serial = " + unit->getSerial() + ";";

    for (auto fault : faults)
    {
        unit->setHttpFault (fault);
        global().SetIP (unit->getAddress());
        global().ipChanged = 1;
        global().deviceConnected = 1;

        const auto start = std::chrono::steady_clock::now();
        processor->runTimerTickNow();
        ASSERT_TRUE (settleLink()) << (int) fault;
        EXPECT_LT (std::chrono::steady_clock::now() - start, 10s) << (int) fault;

        EXPECT_EQ (global().getSerial(), unit->getSerial()) << (int) fault;
        EXPECT_TRUE (settings.loadFileAsString().contains (savedLine))
            << (int) fault << " " << settings.loadFileAsString();
        EXPECT_GE (global().udpPort.load(), 0);
        EXPECT_LE (global().udpPort.load(), 65535);
    }
}

// A row whose range is empty cannot scale a position: the knob must neither be sent as NaN
// nor take over a value from it.
TEST_F (UnitLinkTest, UnusableRowsAreNeitherSentNorApplied)
{
    unit->setRow (7, { 40, 50, 50, 1, 0 }); // knob 3, "high-boost": maximum = minimum
    unit->setRow (11, { 1, 0, 0, 1, 0 });   // 120 Hz switch with no range
    connectAndSettle();

    auto* highBoost = parameter ("high-boost");
    EXPECT_NEAR (highBoost->convertFrom0to1 (highBoost->getValue()), 0.01f, 1.0e-6f);
    EXPECT_FALSE (processor->getSwitchButton (2)->getToggleState());

    processor->getKnobs()[3]->setValue (0.5, juce::sendNotificationSync);
    processor->getKnobs()[4]->setValue (0.5, juce::sendNotificationSync);
    steadyTick();

    const auto requests = waitForKnobRequests (1);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0], "/knob?9/50");
    for (auto& request : requests)
        EXPECT_EQ (request.find ("nan"), std::string::npos) << request;

    // Once the unit reports a usable range, the knob that waited goes out.
    unit->setRow (7, { 40, 100, 0, 1, 0 });
    std::vector<std::string> later;
    for (int i = 0; i < 10 && later.empty(); ++i)
    {
        steadyTick();
        std::this_thread::sleep_for (20ms);
        later = takeKnobRequests();
    }
    ASSERT_FALSE (later.empty());
    EXPECT_EQ (later[0], "/knob?7/50");
}

// Catches the loop pushing the sliders' old positions, and then reading the unit's old values
// back into the parameters, when a host restores a state off the message thread and a tick runs
// before the sliders have followed the parameters.
TEST_F (UnitLinkTest, StateRestoredOffTheMessageThreadReachesTheUnit)
{
    auto root = std::make_unique<juce::XmlElement> ("Root");
    for (int i = 0; i < 9; ++i)
        root->createNewChildElement ("Knob" + juce::String (i))
            ->addTextElement (juce::String (0.1 * (i + 1)));
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*root, block);

    std::thread host ([&] { processor->setStateInformation (block.getData(), (int) block.getSize()); });
    host.join();
    ASSERT_NEAR (processor->getKnobs()[0]->getValue(), 0.01, 1.0e-6)
        << "the slider must not have followed yet";

    connect(); // the restored state is pushed, then the unit's values are read back

    const char* ids[] = { "lowboost",  "low-freq", "high-freq", "high-boost", "output",
                          "threshold", "attack",   "release",   "ratio" };

    for (int i = 0; i < 9; ++i)
    {
        const float expected = 0.1f * (float) (i + 1);
        auto* p = parameter (ids[i]);
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), expected, 0.011f) << ids[i];
        EXPECT_NEAR (unit->getRow (UnitProtocol::requestIds[(size_t) i]).value, 100.0f * expected, 1.01f)
            << "knob " << i;
    }
}

// Catches a bypass changed on the unit being kept only on the button, so that the saved state
// still holds the old bypass and a reopened project sends it back; or the change being raised
// as a click, which would send it back at once.
TEST_F (UnitLinkTest, BypassChangedOnTheUnitIsSavedButNotSentBack)
{
    connectAndSettle();

    auto* bypass = processor->getSwitchButton (0);
    unit->setRow (0, { 1, 1, 0, 1, 0 });
    for (int i = 0; i < 20 && ! bypass->getToggleState(); ++i)
        steadyTick();

    ASSERT_TRUE (bypass->getToggleState());
    EXPECT_EQ (global().buttonState[0].load(), 1);
    EXPECT_EQ (global().buttonChanged[0].load(), 0);

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getChildElementAllSubText ("Bypass", {}), "1");

    steadyTick();
    steadyTick();
    std::this_thread::sleep_for (30ms);
    EXPECT_EQ (unit->getRow (0).value, 1);
}

// Catches a switch change held back on a row without a range overriding the unit's own change
// of that switch once the row has a range again.
TEST_F (UnitLinkTest, UnitChangeWinsOverASwitchHeldBackOnARowWithoutRange)
{
    unit->setRow (10, { 0, 0, 0, 1, 0 }); // 60 Hz switch, no range
    connectAndSettle();

    auto* sc60 = processor->getSwitchButton (1);
    sc60->setToggleState (true, juce::sendNotificationSync);
    steadyTick();
    sc60->setToggleState (false, juce::sendNotificationSync);
    steadyTick(); // held back: the row cannot take it

    unit->setRow (10, { 1, 1, 0, 1, 0 }); // switched on at the unit
    for (int i = 0; i < 5; ++i)
        steadyTick();
    std::this_thread::sleep_for (30ms);

    EXPECT_EQ (unit->getRow (10).value, 1) << "the held-back change must not undo the unit's own";
    EXPECT_TRUE (sc60->getToggleState());
    EXPECT_EQ (global().buttonState[1].load(), 1);
}

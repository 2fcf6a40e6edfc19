// The processor's polling loop against a simulated unit that misbehaves: silent, refusing,
// slow, gone in the middle of a request. The host's message thread must never wait on the
// unit, and closing the plug-in must never wait for it either.
#include "Core/GlobalData.h"
#include "Plugin/VelmoraProcessor.h"
#include "Controls/Knob.h"
#include "Network/DeviceFinder.h"
#include "Network/TCPIP.h"
#include "support/LoopbackUnit.h"
#include "support/TempHome.h"

#include "UnitSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/** Correctness bound of one tick: the host's message thread may not be held longer. */
constexpr auto tickBound = 1s;

/** Correctness bound of the destructor: every wait ends soon after pleaseExit. */
constexpr auto destructorBound = 1s;

class LinkFaultTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        UnitSim::Config config;
        config.statusTarget = "127.0.0.1";
        unit = startTestUnit (config);
        ASSERT_NE (unit, nullptr);

        for (int id = 1; id <= 9; ++id)
            unit->setRow (id, { 25, 100, 0, 1, 0 });
    }

    void TearDown() override
    {
        processor.reset();
        unit.reset();
    }

    /** A processor whose own search has ended, driven by the test's ticks. */
    void makeProcessor()
    {
        processor = std::make_unique<VelmoraProcessor>();
        processor->stopPollingTimer();
        ASSERT_TRUE (waitFor ([this] { return global().finderRunning == 0; }, 15s));
    }

    GlobalData& global() { return *processor->getGlobalData(); }

    static bool waitFor (const std::function<bool()>& condition, Clock::duration limit)
    {
        const auto deadline = Clock::now() + limit;
        while (! condition())
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (2ms);
        }
        return true;
    }

    /** Ticks every 5 ms for the given time or until the condition holds, timing each tick.
        @returns whether the condition held
    */
    bool tickFor (Clock::duration limit, const std::function<bool()>& until = {})
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline)
        {
            if (until && until())
                return true;

            const auto start = Clock::now();
            processor->runTimerTickNow();
            longestTick = std::max (longestTick, Clock::now() - start);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return until && until();
    }

    void choose (const std::string& address)
    {
        global().SetIP (address);
        global().ipChanged = 1;
        global().deviceConnected = 1;
    }

    /** Chosen, read and in the steady state, with status datagrams every 10 ms. */
    void connect()
    {
        unit->setStatusInterval (10);
        choose (unit->getAddress());
        ASSERT_TRUE (tickFor (10s, [this] { return processor->areValuesRead(); }));
        tickFor (300ms);
    }

    Clock::duration destroyProcessor()
    {
        const auto start = Clock::now();
        processor.reset();
        return Clock::now() - start;
    }

    std::vector<std::string> knobRequests() const
    {
        std::vector<std::string> found;
        for (auto& path : unit->getRequestPaths())
            if (path.rfind ("/knob?", 0) == 0)
                found.push_back (path);
        return found;
    }

    void restoreHalfway()
    {
        auto root = std::make_unique<juce::XmlElement> ("Root");
        for (int i = 0; i < 9; ++i)
            root->createNewChildElement ("Knob" + juce::String (i))->addTextElement ("0.5");
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*root, block);
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }

    static constexpr const char* fullPush =
        "/knob?1/50/3/50/5/50/7/50/9/50/2/50/4/50/6/50/8/50/0/0/10/0/11/0/12/0";

    TempHome home;
    std::unique_ptr<UnitSim> unit;
    std::unique_ptr<VelmoraProcessor> processor;
    Clock::duration longestTick {};
};

std::string ms (Clock::duration d)
{
    return std::to_string (std::chrono::duration_cast<std::chrono::milliseconds> (d).count()) + " ms";
}

//==============================================================================
struct FaultCase
{
    const char* name;
    std::function<void (LinkFaultTest&, UnitSim&)> arrange; // before the unit is chosen
    std::function<void (LinkFaultTest&, UnitSim&)> during;  // after it was chosen and read
};

class LinkFaultCaseTest : public LinkFaultTest, public ::testing::WithParamInterface<FaultCase>
{
};

void PrintTo (const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

void makeSilent (LinkFaultTest&, UnitSim& unit)
{
    unit.setStatusInterval (0);
    ASSERT_TRUE (unit.setSilent (true));
}
} // namespace

// A tick that waits on the unit (serial, port, first read, state push, brightness, balance)
// freezes the host's window for as long as the unit keeps it waiting; and closing the plug-in
// in the middle must not wait for the unit either.
TEST_P (LinkFaultCaseTest, NeitherTicksNorTheDestructorWaitOnTheUnit)
{
    const auto& c = GetParam();
    makeProcessor();

    if (c.arrange)
        c.arrange (*this, *unit);

    if (c.during)
    {
        connect();
        c.during (*this, *unit);
    }
    else
    {
        choose (unit->getAddress());
    }

    tickFor (2500ms);
    EXPECT_LT (longestTick, tickBound) << c.name << ": longest tick " << ms (longestTick);

    const auto destruction = destroyProcessor();
    EXPECT_LT (destruction, destructorBound) << c.name << ": destructor " << ms (destruction);
}

INSTANTIATE_TEST_SUITE_P (
    Faults, LinkFaultCaseTest,
    ::testing::Values (FaultCase { "SilentUnitChosen", makeSilent, {} },
                       FaultCase { "RefusingUnitChosen",
                                   [] (LinkFaultTest&, UnitSim& u) { ASSERT_TRUE (u.setRefusing (true)); },
                                   {} },
                       FaultCase { "UnitThatNeverAnswersChosen",
                                   [] (LinkFaultTest&, UnitSim& u)
                                   { u.setHttpFault (UnitSim::HttpFault::neverAnswer); },
                                   {} },
                       FaultCase { "SlowFirstRead",
                                   [] (LinkFaultTest&, UnitSim& u)
                                   {
                                       u.setSlowReplyMs (3000);
                                       u.setHttpFaultFor ("/info", UnitSim::HttpFault::slowReply);
                                   },
                                   {} },
                       FaultCase { "UnitVanishesMidPoll",
                                   {},
                                   [] (LinkFaultTest& t, UnitSim& u)
                                   {
                                       u.setHttpFault (UnitSim::HttpFault::neverAnswer);
                                       makeSilent (t, u);
                                   } },
                       FaultCase { "StatePushedToASlowUnit",
                                   {},
                                   [] (LinkFaultTest& t, UnitSim& u)
                                   {
                                       u.setSlowReplyMs (3000);
                                       u.setHttpFaultFor ("/knob?", UnitSim::HttpFault::slowReply);
                                       t.restoreHalfway();
                                   } },
                       FaultCase { "BrightnessAndBalanceToAUnitThatNeverAnswers",
                                   {},
                                   [] (LinkFaultTest& t, UnitSim& u)
                                   {
                                       u.setHttpFault (UnitSim::HttpFault::neverAnswer);
                                       t.global().setBrightness (40.0f);
                                       t.global().setBalance (1.5f);
                                   } }),
    [] (const ::testing::TestParamInfo<FaultCase>& info) { return std::string (info.param.name); });

//==============================================================================
// Closing the plug-in waited for the status receive to finish probing a vanished unit (5 s)
// before it told any worker to stop.
TEST_F (LinkFaultTest, DestructorDoesNotWaitForTheLostUnitProbe)
{
    makeProcessor();
    connect();

    unit->setStatusInterval (0);
    ASSERT_TRUE (unit->setSilent (true));

    // Ten empty receives; the eleventh, on the next receive thread, probes the silent unit.
    ASSERT_TRUE (tickFor (10s, [this] { return processor->getEmptyPolls() >= 10; }));
    ASSERT_TRUE (tickFor (2s, [this] { return processor->receiveRunning != 0; }));
    std::this_thread::sleep_for (300ms);
    ASSERT_EQ (processor->receiveRunning.load(), 1) << "the probe should still be waiting";

    const auto destruction = destroyProcessor();
    EXPECT_LT (destruction, destructorBound) << ms (destruction);
}

// No knob may go to the unit before its values were read into the knobs: the first request
// would otherwise carry the plug-in's positions over the unit's own.
TEST_F (LinkFaultTest, NoKnobRequestBeforeTheFirstReadIsApplied)
{
    makeProcessor();
    unit->setSlowReplyMs (800);
    unit->setHttpFaultFor ("/info", UnitSim::HttpFault::slowReply);
    unit->setStatusInterval (0);

    choose (unit->getAddress());
    processor->getKnobs()[4]->setValue (0.9, juce::sendNotificationSync);
    global().setButtonState (1, 1);

    ASSERT_TRUE (tickFor (15s, [this] { return processor->areValuesRead(); }));
    ASSERT_TRUE (tickFor (3s, [this] { return ! knobRequests().empty(); }));
    EXPECT_EQ (knobRequests().front(), "/knob?1/25/3/25/5/25/7/25/9/25/2/25/4/25/6/25/8/25/10/0/11/0/12/0")
        << "the unit's values win";
    EXPECT_LT (longestTick, tickBound) << ms (longestTick);
}

// A restored state whose push never reached the unit was dropped: the unit kept its old
// settings although the project said otherwise.
TEST_F (LinkFaultTest, StatePushThatFailsIsMadeAgain)
{
    makeProcessor();
    TCPIP::Timeouts quick;
    quick.connectMs = quick.sendMs = quick.receiveMs = quick.probeMs = 300;
    processor->getTCPIP()->setTimeouts (quick);
    connect();

    ASSERT_TRUE (unit->setSilent (true)); // datagrams still come; connects time out
    unit->clearRequests();
    restoreHalfway();
    ASSERT_TRUE (processor->isRestorePending());

    tickFor (1500ms);
    EXPECT_TRUE (knobRequests().empty());

    ASSERT_TRUE (unit->setSilent (false));
    ASSERT_TRUE (tickFor (5s, [this] { return ! knobRequests().empty(); }));
    EXPECT_EQ (knobRequests().front(), fullPush);
    EXPECT_LT (longestTick, tickBound) << ms (longestTick);
}

// Switching to another unit kept the old unit's status table: when the new unit's first
// "/info" failed, the old unit's values were applied and then sent to the new unit.
TEST_F (LinkFaultTest, AnotherUnitNeverGetsTheOldUnitsValues)
{
    makeProcessor();
    unit->setRow (3, { 80, 100, 0, 1, 0 });
    connect();

    UnitSim::Config otherConfig;
    otherConfig.discovery = false;
    otherConfig.statusTarget = "127.0.0.1";
    otherConfig.serial = "VM10000002";
    auto other = UnitSim::startOnFreeLoopback (otherConfig, 4711);
    ASSERT_NE (other, nullptr);

    for (int id = 1; id <= 9; ++id)
        other->setRow (id, { 30, 100, 0, 1, 0 });

    // The new unit's status cannot be had for a while: no datagrams, "/info" fails.
    other->setHttpFaultFor ("/info", UnitSim::HttpFault::closeWithoutReply);
    unit->setStatusInterval (0);

    choose (other->getAddress());
    tickFor (2500ms);

    EXPECT_FALSE (processor->areValuesRead());
    for (auto& path : other->getRequestPaths())
        EXPECT_NE (path.rfind ("/knob?", 0), 0u) << path;

    auto* lowFreq = processor->getParameterTree().getParameter ("low-freq");
    EXPECT_NEAR (lowFreq->convertFrom0to1 (lowFreq->getValue()), 0.8f, 1.0e-6f) << "nothing applied yet";

    // Once the new unit answers, its own values come in.
    other->clearHttpFaults();
    ASSERT_TRUE (tickFor (10s, [this] { return processor->areValuesRead(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_NEAR (lowFreq->convertFrom0to1 (lowFreq->getValue()), 0.3f, 1.0e-6f);

    processor.reset();
}

// Two searches of one instance at once shared one flag: the first to end cleared it, and the
// destructor freed the link, discovery and shared record under the search still running.
TEST_F (LinkFaultTest, ASecondSearchIsRefusedWhileOneRuns)
{
    // The saved address is silent: the processor's own search probes it for a long while.
    ASSERT_TRUE (unit->setSilent (true));
    const auto folder = home.getAppData().getChildFile ("Orsolent/Velmora/1");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("IP.txt").replaceWithText (unit->getAddress()));

    processor = std::make_unique<VelmoraProcessor>();
    processor->stopPollingTimer();
    auto& g = global();
    ASSERT_EQ (g.finderRunning.load(), 1);

    // The editor's OK button, pressed while the search runs; its own search would give up on
    // the silent address at once.
    DeviceFinder::Timing quick;
    quick.probeMs = 50;
    quick.probeTries = 1;
    std::thread editorSearch;
    if (claimDeviceSearch (g))
        editorSearch = std::thread (
            [this, quick]
            {
                delegatorFindDeviceFromEditor (processor->getDefinition(), processor->getTCPIP(),
                                               processor->getBroadcast(), processor->getGlobalData(), quick);
            });

    std::this_thread::sleep_for (1500ms);
    if (editorSearch.joinable())
        editorSearch.join();

    EXPECT_EQ (g.finderRunning.load(), 1) << "the processor's search still runs";

    const auto destruction = destroyProcessor();
    EXPECT_LT (destruction, destructorBound) << ms (destruction);
}

// An exception leaving a search thread ends the host process.
TEST (SearchThreadTest, ExceptionsAreCaughtAndLogged)
{
    TempHome home;

    EXPECT_FALSE (runSearchCaught ([] { throw std::runtime_error ("no memory left"); }, "PluginProcessor",
                                   "Velmora", "delegatorFindDeviceFromProcessor"));
    EXPECT_FALSE (
        runSearchCaught ([] { throw 42; }, "PluginProcessor", "Velmora", "delegatorFindDeviceFromProcessor"));
    EXPECT_TRUE (runSearchCaught ([] {}, "PluginProcessor", "Velmora", "delegatorFindDeviceFromProcessor"));

    const auto log = home.logText ("Velmora");
    EXPECT_NE (log.find ("98:::delegatorFindDeviceFromProcessor: no memory left:::PluginProcessor"),
               std::string::npos)
        << log;
}

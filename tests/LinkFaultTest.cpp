// The processor's polling loop against a simulated unit that misbehaves: silent, refusing,
// slow, gone in the middle of a request. The host's message thread must never wait on the
// unit, and closing the plug-in must never wait for it either.
#include "Core/GlobalData.h"
#include "Plugin/VelmoraProcessor.h"
#include "Controls/Knob.h"
#include "Network/DeviceFinder.h"
#include "Network/TCPIP.h"
#include "support/BlockPump.h"
#include "support/LoopbackUnit.h"
#include "support/MailboxInstance.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include "UnitSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <map>
#include <mutex>
#include <optional>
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
        audio.reset();
        processor.reset();
        unit.reset();
    }

    /** As inside a host: the timer runs on a thread of the plug-in's own, and an audio thread
        processes blocks all along.
    */
    void runAsInAHost()
    {
        processor->getHostNotices().treatMessageThreadAsPluginsOwn (true);
        audio = std::make_unique<BlockPump> (*processor);
    }

    /** A processor whose own search has ended, driven by the test's ticks. */
    void makeProcessor()
    {
        processor = std::make_unique<VelmoraProcessor>();
        processor->stopPollingTimer();
        ASSERT_TRUE (waitFor ([this] { return global().finderRunning == 0; }, 15s));
    }

    GlobalData& global() { return *processor->getGlobalData(); }

    /** A second unit, serial VM10000002, its knob rows at 30 of 0..100, found by address only. */
    static std::unique_ptr<UnitSim> startOtherUnit (unsigned seed)
    {
        UnitSim::Config config;
        config.discovery = false;
        config.statusTarget = "127.0.0.1";
        config.serial = "VM10000002";
        auto other = UnitSim::startOnFreeLoopback (config, seed);

        for (int id = 1; other != nullptr && id <= 9; ++id)
            other->setRow (id, { 30, 100, 0, 1, 0 });

        return other;
    }

    /** Requests to a unit that does not answer fail after 300 ms instead of 5 s. */
    void useQuickTimeouts()
    {
        TCPIP::Timeouts quick;
        quick.connectMs = quick.sendMs = quick.receiveMs = quick.probeMs = 300;
        processor->getTCPIP()->setTimeouts (quick);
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
        audio.reset();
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

    /** Whether a "/knob?" request the unit got holds the text (an id/value pair). */
    bool aKnobRequestCarries (const std::string& text) const
    {
        for (auto& request : knobRequests())
            if (request.find (text) != std::string::npos)
                return true;
        return false;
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
    std::unique_ptr<BlockPump> audio;
    Clock::duration longestTick {};
};

/** A host's listener on the processor for a scope: gone before the listener, however the test
    ends, while an audio thread may still tell it something.
*/
class Listening
{
public:
    Listening (juce::AudioProcessor& p, juce::AudioProcessorListener& l) : processor (p), listener (l)
    {
        processor.addListener (&listener);
    }

    ~Listening() { processor.removeListener (&listener); }

private:
    juce::AudioProcessor& processor;
    juce::AudioProcessorListener& listener;
};

/** The id/value pairs of a "/knob?" request. */
std::map<int, int> pairsOfRequest (const std::string& request)
{
    std::map<int, int> pairs;
    const auto items = juce::StringArray::fromTokens (juce::String (request.substr (6)), "/", "");
    for (int i = 0; i + 1 < items.size(); i += 2)
        pairs[items[i].getIntValue()] = (int) items[i + 1].getFloatValue();
    return pairs;
}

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
    useQuickTimeouts();
    connect();

    ASSERT_TRUE (unit->setSilent (true)); // datagrams still come; connects time out
    unit->clearRequests();
    restoreHalfway();
    ASSERT_TRUE (processor->isRestorePending());

    tickFor (1500ms);
    EXPECT_TRUE (knobRequests().empty());

    // A push that failed is made again after a back-off of at most 8 s.
    ASSERT_TRUE (unit->setSilent (false));

    // Enough status receives may have come back empty meanwhile (a datagram late on a loaded
    // machine counts as one) for the probe of the silent unit to declare it lost. Nothing
    // reconnects by itself then; the user picks the unit again, and the push is still owed.
    // A probe that began while the unit was silent ends within its 300 ms first.
    tickFor (1s);
    if (global().deviceConnected == 0)
        choose (unit->getAddress());

    ASSERT_TRUE (tickFor (12s, [this] { return ! knobRequests().empty(); }));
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

    auto other = startOtherUnit (4711);
    ASSERT_NE (other, nullptr);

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

// Catches an instance put on a responder that takes connections but is no unit staying
// "connected" for good: the status never comes, and the bare connect of the lost-unit check
// always succeeds.
TEST_F (LinkFaultTest, AResponderThatIsNoUnitIsLeftAsALostUnitIs)
{
    makeProcessor();
    connect();

    auto other = startOtherUnit (4712);
    ASSERT_NE (other, nullptr);
    other->setHttpFault (UnitSim::HttpFault::error404);
    unit->setStatusInterval (0);

    choose (other->getAddress());
    EXPECT_TRUE (tickFor (20s, [this] { return global().deviceConnected == 0; }))
        << "still \"connected\" to a responder that is no unit";

    processor.reset();
}

// A state whose wrapper holds but whose document does not parse raised the push before it
// was parsed: the unit got every knob at the plug-in's defaults and every switch off.
TEST_F (LinkFaultTest, AStateThatDoesNotParseChangesNeitherTheKnobsNorTheUnit)
{
    const std::string text = "[Root><Knob0>0.9</Knob0><Knob1>0.9</Knob1></Root>";
    std::string block = "VC2!";
    for (int shift = 0; shift < 32; shift += 8)
        block += (char) ((text.size() >> shift) & 0xffu);
    block += text;

    const auto unitKeepsItsValues = [this] (const char* when)
    {
        for (const auto& request : knobRequests())
            for (const auto& [id, value] : pairsOfRequest (request))
                if (id >= 1 && id <= 9)
                    EXPECT_EQ (value, 25) << when << ": " << request;

        for (int id = 1; id <= 9; ++id)
            EXPECT_EQ (unit->getRow (id).value, 25) << when << ": id " << id;
    };

    // Restored right after loading, before the unit is read.
    makeProcessor();
    processor->setStateInformation (block.data(), (int) block.size());
    EXPECT_FALSE (processor->isRestorePending());
    connect();
    tickFor (500ms);
    unitKeepsItsValues ("after loading");

    // And once connected.
    auto* lowFreq = processor->getParameterTree().getParameter ("low-freq");
    const float before = lowFreq->convertFrom0to1 (lowFreq->getValue());
    unit->clearRequests();
    processor->setStateInformation (block.data(), (int) block.size());
    EXPECT_FALSE (processor->isRestorePending());

    tickFor (1s);
    EXPECT_EQ (lowFreq->convertFrom0to1 (lowFreq->getValue()), before);
    unitKeepsItsValues ("connected");

    processor.reset();
    EXPECT_NE (home.logText ("Velmora").find ("the state does not parse, nothing restored"),
               std::string::npos);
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

//==============================================================================
namespace
{
/** Distinct knob positions, so a value of the unit's own (25) or a mix-up shows; 0.30, 0.60,
    0.70 and 0.69 went to a 0..100 row a step low when scaled in single precision and truncated.
*/
constexpr float restoredKnobs[9] = { 0.30f, 0.60f, 0.70f, 0.69f, 0.12f, 0.57f, 0.29f, 0.58f, 0.41f };
constexpr int restoredSteps[9] = { 30, 60, 70, 69, 12, 57, 29, 58, 41 }; // on the 0..100 rows
constexpr int knobIds[9] = { 1, 3, 5, 7, 9, 2, 4, 6, 8 };

juce::MemoryBlock stateBlock (const float (&knobs)[9])
{
    auto root = std::make_unique<juce::XmlElement> ("Root");
    for (int i = 0; i < 9; ++i)
        root->createNewChildElement ("Knob" + juce::String (i))->addTextElement (juce::String (knobs[i]));
    root->createNewChildElement ("Deactivate")->addTextElement ("0");
    root->createNewChildElement ("Hz60")->addTextElement ("1");
    root->createNewChildElement ("Hz120")->addTextElement ("0");
    root->createNewChildElement ("EqComp")->addTextElement ("1");
    root->createNewChildElement ("Bypass")->addTextElement ("0");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*root, block);
    return block;
}

enum class Moment
{
    duringAddressChange,
    duringFirstRead,
    duringPush,
    duringSteadyState,
    rightAfterTheReadOffTheMessageThread,
    addressChangeDuringPush // the restore comes first, another unit is chosen while it is pushed
};

struct RecallCase
{
    const char* name;
    Moment moment;
    bool preset; // a preset loaded instead of a restored state
};

void PrintTo (const RecallCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecallTest : public LinkFaultTest, public ::testing::WithParamInterface<RecallCase>
{
public:
    bool tickUntilRunning (LinkSteps::Step step)
    {
        return tickFor (10s, [this, step] { return processor->runningLinkStep() == step; });
    }

    float knob (int i)
    {
        auto* p = processor->getParameterTree().getParameter (knobNames[i]);
        return p->convertFrom0to1 (p->getValue());
    }

    bool knobsAreRestored()
    {
        for (int i = 0; i < 9; ++i)
            if (std::abs (knob (i) - restoredKnobs[i]) > 1.0e-6f)
                return false;
        return true;
    }

    bool unitIsRestored (const UnitSim& target)
    {
        for (int i = 0; i < 9; ++i)
            if (target.getRow (knobIds[i]).value != restoredSteps[i])
                return false;
        return true;
    }

    void loadPreset (const float (&knobs)[9])
    {
        auto root = std::make_unique<juce::XmlElement> ("Root");
        for (int i = 0; i < 9; ++i)
            root->createNewChildElement ("Knob" + juce::String (i))->addTextElement (juce::String (knobs[i]));
        const auto file = juce::File::createTempFile (".fxb");
        file.replaceWithText (root->toString());
        global().SetPresetToLoad (file.getFullPathName().toStdString());
        presetFile = file;
    }

    static constexpr const char* knobNames[9] = { "lowboost",   "low-freq", "high-freq",
                                                  "high-boost", "output",   "threshold",
                                                  "attack",     "release",  "ratio" };
    juce::File presetFile;
};
} // namespace

// A project reopened against a unit that answers slowly lost its settings: the unit's values,
// read while the host restored the state, were applied over it and then pushed back as the
// project's; and another unit chosen while the push was on its way never got it. Whenever the
// restore (or a preset) comes, the host ends exactly on it, and so does the unit it drives.
TEST_P (RecallTest, TheHostsStateWinsWheneverItArrives)
{
    const auto& c = GetParam();
    makeProcessor();
    unit->setSlowReplyMs (150);
    unit->setHttpFaultFor ("/info", UnitSim::HttpFault::slowReply);
    unit->setHttpFaultFor ("/dinfo", UnitSim::HttpFault::slowReply);
    unit->setStatusInterval (10);

    const auto restore = [&]
    {
        if (c.preset)
        {
            loadPreset (restoredKnobs);
        }
        else
        {
            const auto block = stateBlock (restoredKnobs);
            processor->setStateInformation (block.getData(), (int) block.getSize());
        }
    };

    choose (unit->getAddress());

    // The unit that must end on the restored values, and a host thread still restoring.
    UnitSim* target = unit.get();
    std::unique_ptr<UnitSim> other;
    std::thread host;

    switch (c.moment)
    {
        case Moment::duringAddressChange:
            ASSERT_TRUE (tickUntilRunning (LinkSteps::Step::identify));
            restore();
            break;

        case Moment::duringFirstRead:
            ASSERT_TRUE (tickUntilRunning (LinkSteps::Step::firstRead));
            restore();
            break;

        case Moment::duringPush:
        {
            ASSERT_TRUE (tickFor (10s, [this] { return processor->areValuesRead(); }));
            unit->setHttpFaultFor ("/knob", UnitSim::HttpFault::slowReply);
            const float first[9] = { 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f };
            const auto block = stateBlock (first);
            processor->setStateInformation (block.getData(), (int) block.getSize());
            ASSERT_TRUE (tickUntilRunning (LinkSteps::Step::push));
            restore();
            break;
        }

        case Moment::rightAfterTheReadOffTheMessageThread:
        {
            // The read's own slider updates are still queued when the host's thread restores,
            // and the ticks go on while it does.
            for (auto until = Clock::now() + 10s; ! processor->areValuesRead() && Clock::now() < until;)
            {
                processor->runTimerTickNow();
                std::this_thread::sleep_for (2ms);
            }
            ASSERT_TRUE (processor->areValuesRead());
            host = std::thread (restore);
            break;
        }

        case Moment::addressChangeDuringPush:
        {
            ASSERT_TRUE (tickFor (10s, [this] { return processor->areValuesRead(); }));
            other = startOtherUnit (4713);
            ASSERT_NE (other, nullptr);
            other->setStatusInterval (10);
            unit->setHttpFaultFor ("/knob", UnitSim::HttpFault::slowReply);
            restore();
            ASSERT_TRUE (tickUntilRunning (LinkSteps::Step::push));
            choose (other->getAddress());
            target = other.get();
            break;
        }

        case Moment::duringSteadyState:
            ASSERT_TRUE (tickFor (10s, [this] { return processor->areValuesRead(); }));
            tickFor (300ms);
            // The unit reports a knob turned on it in the datagrams that cross the restore.
            unit->turnKnobOnUnit (3, 80);
            ASSERT_TRUE (tickFor (2s, [this] { return processor->receiveRunning != 0; }));
            restore();
            break;
    }

    tickFor (10s, [&] { return unitIsRestored (*target) && knobsAreRestored(); });
    tickFor (500ms);

    if (host.joinable())
        host.join();

    tickFor (200ms);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // Exactly: the parameters on the restored values (within a float's noise, far below their
    // 0.01 steps), the unit on their steps.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR (knob (i), restoredKnobs[i], 1.0e-6f) << c.name << ": knob " << i;

    std::vector<std::string> requests;
    for (auto& path : target->getRequestPaths())
        if (path.rfind ("/knob?", 0) == 0)
            requests.push_back (path);

    ASSERT_FALSE (requests.empty()) << c.name;
    const auto last = pairsOfRequest (requests.back());
    for (int i = 0; i < 9; ++i)
        if (last.count (knobIds[i]) != 0)
            EXPECT_EQ (last.at (knobIds[i]), restoredSteps[i]) << c.name << ": " << requests.back();

    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (target->getRow (knobIds[i]).value, restoredSteps[i]) << c.name << ": id " << knobIds[i];

    if (! c.preset)
        EXPECT_EQ (target->getRow (10).value, 1) << c.name << ": the restored 60 Hz switch";

    processor.reset();
    presetFile.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (
    Moments, RecallTest,
    ::testing::Values (RecallCase { "RestoreDuringAddressChange", Moment::duringAddressChange, false },
                       RecallCase { "RestoreDuringFirstRead", Moment::duringFirstRead, false },
                       RecallCase { "RestoreDuringPush", Moment::duringPush, false },
                       RecallCase { "RestoreDuringSteadyState", Moment::duringSteadyState, false },
                       RecallCase { "PresetDuringFirstRead", Moment::duringFirstRead, true },
                       RecallCase { "PresetDuringAddressChange", Moment::duringAddressChange, true },
                       RecallCase { "PresetDuringPush", Moment::duringPush, true },
                       RecallCase { "RestoreOffTheMessageThreadRightAfterTheRead",
                                    Moment::rightAfterTheReadOffTheMessageThread, false },
                       RecallCase { "AddressChangeWhileTheRestoreIsPushed", Moment::addressChangeDuringPush,
                                    false }),
    [] (const ::testing::TestParamInfo<RecallCase>& info) { return std::string (info.param.name); });

namespace
{
/** The host's side of the plug-in: the value it holds of each parameter, how often the
    plug-in told it one, and every change gesture. Its edits are made as a host makes them: the
    value set, no gesture.
*/
struct HostView : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        told[index] = value; // what the host holds, its own edits included

        if (! editing && ! restoring)
            ++toldCount;
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { gesture(); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { gesture(); }

    void gesture() { ++(restoring ? gesturesOfTheRestore : gestures); }

    /** The host's own call, on its own thread. */
    void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
    {
        restoring = true;
        processor.setStateInformation (block.getData(), (int) block.getSize());
        restoring = false;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void edit (juce::AudioProcessorParameter& parameter, float value)
    {
        editing = true;
        parameter.setValueNotifyingHost (value);
        editing = false;
    }

    /** The value the host holds, or -1. */
    float toldLast (int index)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return told.count (index) != 0 ? told[index] : -1.0f;
    }

    /** How often the plug-in told the host a value outside the host's own calls. */
    int toldSoFar()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return toldCount;
    }

    std::atomic<bool> editing { false }, restoring { false };
    std::atomic<int> gestures { 0 }, gesturesOfTheRestore { 0 };
    std::mutex lock;
    std::map<int, float> told;
    int toldCount = 0;
};

struct AfterRestoreCase
{
    const char* name;
    std::chrono::milliseconds after; // from the restore
    std::function<void (HostView&, juce::Array<juce::AudioProcessorParameter*>&, UnitSim&)> act;
    std::map<int, float> expected;   // parameter index to value, where not the restored one
    std::map<int, int> unitExpected; // request id to the unit's value
    bool hostToldNothingAfterwards;
};

void PrintTo (const AfterRestoreCase& c, std::ostream* os)
{
    *os << c.name;
}

class AfterRestoreTest : public LinkFaultTest, public ::testing::WithParamInterface<AfterRestoreCase>
{
};

const AfterRestoreCase afterRestoreCases[] = {
    // The echo: the unit's 25s, reported before the restore, set by the host after it.
    { "AnEchoOfTheUnitsValuesIsUndone",
      30ms,
      [] (HostView& host, auto& parameters, UnitSim&)
      {
          for (int i = 0; i < 9; ++i)
              host.edit (*parameters[i], 0.25f);
      },
      {},
      {},
      false },
    { "NothingHappensAndTheHostIsToldNothing", 0ms, [] (HostView&, auto&, UnitSim&) {}, {}, {}, true },
    { "AHostEditIsKept",
      100ms,
      [] (HostView& host, auto& parameters, UnitSim&)
      {
          host.edit (*parameters[0], 0.44f);
          host.edit (*parameters[11], 1.0f); // 120 Hz
      },
      { { 0, 0.44f }, { 11, 1.0f } },
      { { 1, 44 }, { 11, 1 } },
      true },
    // Set to the unit's old value by somebody else than the host's echo: too late to be one.
    { "AnEditLongAfterTheRestoreIsKept",
      2500ms,
      [] (HostView& host, auto& parameters, UnitSim&) { host.edit (*parameters[0], 0.25f); },
      { { 0, 0.25f } },
      { { 1, 25 } },
      true },
    { "AKnobTurnedOnTheUnitIsKept",
      100ms,
      [] (HostView&, auto&, UnitSim& unit) { unit.turnKnobOnUnit (1, 80); },
      { { 0, 0.80f } },
      { { 1, 80 } },
      false },
    { "ASwitchTurnedOnTheUnitIsKept",
      100ms,
      [] (HostView&, auto&, UnitSim& unit) { unit.turnKnobOnUnit (10, 0); },
      { { 10, 0.0f } },
      { { 10, 0 } },
      false },
    // The bypass as every other switch: its parameter and the host follow the unit.
    { "TheBypassSwitchedOnTheUnitIsKept",
      100ms,
      [] (HostView&, auto&, UnitSim& unit) { unit.turnKnobOnUnit (0, 1); },
      { { 9, 1.0f } },
      { { 0, 1 } },
      false },
};
} // namespace

// After a restore the plug-in told the host the restored values again, with change gestures,
// for 700 ms, from its own thread: a host that writes automation took the gestures for a touch
// and wrote a point from a thread not its own (Ardour crashed opening a project with a lane in
// Touch), a VST3 host marked the untouched project modified, and an edit made meanwhile by the
// host, the user or the unit (the bypass too) was set back. Only a host's late echo of a value
// the plug-in reported before the restore may be undone, and the plug-in tells no gesture, not
// even inside the host's own restore: a host took those for touches and wrote the restored
// values into its Touch and Latch lanes.
TEST_P (AfterRestoreTest, OnlyAnEchoIsUndoneAndNoGestureIsTold)
{
    const auto& c = GetParam();
    HostView host;

    makeProcessor();
    runAsInAHost();
    const Listening listening (*processor, host);
    connect();
    auto parameters = processor->getParameters();
    ASSERT_TRUE (tickFor (1s, [&] { return host.toldLast (0) == 0.25f; }))
        << "the unit's values were reported on connecting";

    host.restore (*processor, stateBlock (restoredKnobs));
    const auto restoredAt = Clock::now();
    const int toldByTheRestore = host.toldSoFar();

    ASSERT_TRUE (tickFor (5s, [&] { return Clock::now() - restoredAt >= c.after; }) || c.after == 0ms);
    c.act (host, parameters, *unit);
    const int toldBeforeTheWait = host.toldSoFar();
    tickFor (3s);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (savedXml, nullptr);

    for (int i = 0; i < 13; ++i)
    {
        const float restored = i < 9 ? restoredKnobs[i] : (i == 10 || i == 12 ? 1.0f : 0.0f);
        const auto it = c.expected.find (i);
        const float expected = it != c.expected.end() ? it->second : restored;
        EXPECT_NEAR (parameters[i]->getValue(), expected, 1.0e-6f) << c.name << ": parameter " << i;

        if (i < 9)
            EXPECT_NEAR (
                savedXml->getChildByName ("Knob" + juce::String (i))->getAllSubText().getFloatValue(),
                expected, 1.0e-6f)
                << c.name << ": the saved state, knob " << i;

        const auto last = host.toldLast (i);
        if (last >= 0.0f && i < 9)
            EXPECT_NEAR (last, expected, 1.0e-6f) << c.name << ": the host was told last, parameter " << i;
    }

    for (int i = 0; i < 9; ++i)
    {
        const auto it = c.unitExpected.find (knobIds[i]);
        EXPECT_EQ (unit->getRow (knobIds[i]).value,
                   it != c.unitExpected.end() ? it->second : restoredSteps[i])
            << c.name << ": unit id " << knobIds[i];
    }

    for (const auto& [id, value] : c.unitExpected)
        EXPECT_EQ (unit->getRow (id).value, value) << c.name << ": unit id " << id;

    EXPECT_EQ (host.gestures.load(), 0) << c.name << ": the plug-in told the host a change gesture";

    // A host takes a gesture for a touch, and writes the value into every lane that follows one.
    EXPECT_EQ (host.gesturesOfTheRestore.load(), 0) << c.name << ": a restore is nobody's touch";

    if (c.hostToldNothingAfterwards)
        EXPECT_EQ (host.toldSoFar(), toldBeforeTheWait) << c.name << ": told the host what nobody changed";

    EXPECT_GT (toldByTheRestore, 0);
}

// The unit's values, read as soon as the instance had reached its saved unit, were told to the
// host before the host restored the project it was opening. Ardour handed them back after the
// restore: the project's values were lost, or setting them back marked it modified.
TEST_F (LinkFaultTest, TheUnitsValuesAreNotToldBeforeTheHostCouldRestore)
{
    saveUnitAddress (1, unit->getAddress());
    unit->setStatusInterval (10);
    HostView host;

    const auto created = Clock::now();
    processor = std::make_unique<VelmoraProcessor>();
    processor->stopPollingTimer();
    runAsInAHost();
    const Listening listening (*processor, host);

    // As a host that opens a project: the state comes a moment after the instance, once the
    // unit could have been read.
    ASSERT_TRUE (
        tickFor (800ms, [&] { return global().deviceConnected == 1 && Clock::now() - created >= 500ms; }))
        << "the instance had not reached its saved unit when the host restored";
    ASSERT_LT (Clock::now() - created, 1s) << "the restore must come while the host may still make it";
    const int toldBeforeTheRestore = host.toldSoFar();
    host.restore (*processor, stateBlock (restoredKnobs));

    ASSERT_TRUE (tickFor (10s, [this] { return processor->areValuesRead(); }));
    tickFor (500ms);

    EXPECT_EQ (toldBeforeTheRestore, 0) << "the unit's values were told before the restore";
    EXPECT_EQ (host.toldSoFar(), 0) << "the host was told what nobody changed";

    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (unit->getRow (knobIds[i]).value, restoredSteps[i]) << "unit id " << knobIds[i];

}

namespace
{
class EditAfterLoadTest : public LinkFaultTest, public ::testing::WithParamInterface<std::chrono::milliseconds>
{
};
} // namespace

// A host that opens a project restores it as it loads the plug-in: the restore was pushed to the
// unit, but the unit's values were still read once a second had passed since loading, and taken
// over an edit made meanwhile that the steady state had not sent yet. The edit is kept in the
// host, the plug-in's state and the unit, whenever it comes after the restore.
TEST_P (EditAfterLoadTest, AnEditAnyTimeAfterTheRestoreIsKept)
{
    const auto after = GetParam();
    saveUnitAddress (1, unit->getAddress());
    unit->setStatusInterval (10);
    HostView host;

    processor = std::make_unique<VelmoraProcessor>();
    processor->stopPollingTimer();
    runAsInAHost();
    const Listening listening (*processor, host);
    host.restore (*processor, stateBlock (restoredKnobs));
    const auto restoredAt = Clock::now();

    auto* highFreq = processor->getParameters()[2];
    tickFor (after + 5s, [&] { return Clock::now() - restoredAt >= after; });
    host.edit (*highFreq, 0.47f);
    const auto editedAt = Clock::now();

    ASSERT_TRUE (tickFor (15s, [this] { return processor->areValuesRead(); }));
    tickFor (std::max<Clock::duration> (1500ms, editedAt + 2500ms - Clock::now()));

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    EXPECT_NEAR (highFreq->getValue(), 0.47f, 1.0e-6f) << "the plug-in's parameter";
    EXPECT_NEAR (host.toldLast (2), 0.47f, 1.0e-6f) << "what the host holds";
    EXPECT_NEAR (xml->getChildByName ("Knob2")->getAllSubText().getFloatValue(), 0.47f, 1.0e-6f)
        << "the saved state";
    EXPECT_EQ (unit->getRow (5).value, 47) << "the unit";

    for (int i = 0; i < 9; ++i)
        if (i != 2)
            EXPECT_EQ (unit->getRow (knobIds[i]).value, restoredSteps[i]) << "unit id " << knobIds[i];

    EXPECT_EQ (host.gestures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (Moments, EditAfterLoadTest, ::testing::Values (0ms, 100ms, 300ms, 700ms, 1200ms),
                          [] (const ::testing::TestParamInfo<std::chrono::milliseconds>& info)
                          { return std::to_string (info.param.count()) + "ms"; });

INSTANTIATE_TEST_SUITE_P (Cases, AfterRestoreTest, ::testing::ValuesIn (afterRestoreCases),
                          [] (const ::testing::TestParamInfo<AfterRestoreCase>& info)
                          { return std::string (info.param.name); });

// A link step or status receive that threw left its running flag set: the link never took
// another step, and closing the plug-in waited for the receive for ever.
TEST_F (LinkFaultTest, AWorkerThatThrowsNeitherStallsTheLinkNorTheDestructor)
{
    makeProcessor();
    std::atomic<int> linkThrows { 1 }, receiveThrows { 1 };
    processor->workerFaultForTests = [&] (const char* worker)
    {
        auto& left = std::string (worker) == "link step" ? linkThrows : receiveThrows;
        if (left.fetch_sub (1) > 0)
            throw std::runtime_error ("out of memory");
    };

    connect();
    EXPECT_LT (linkThrows.load(), 0) << "the first link step threw and later ones ran";

    ASSERT_TRUE (tickFor (5s, [&] { return receiveThrows.load() <= 0 && processor->receiveRunning == 0; }));
    processor->getKnobs()[0]->setValue (0.77, juce::sendNotificationSync);
    EXPECT_TRUE (tickFor (5s, [this] { return aKnobRequestCarries ("1/77"); }))
        << "the steady state goes on after a receive threw";

    const auto destruction = destroyProcessor();
    EXPECT_LT (destruction, destructorBound) << ms (destruction);
}

// A push the unit never answered was made again at every tick, and the steady state waited
// for it: a knob turned on the unit meanwhile never reached the host.
TEST_F (LinkFaultTest, AnUnansweredPushBacksOffAndTheUnitsTurnsStillComeIn)
{
    makeProcessor();
    useQuickTimeouts();
    connect();

    unit->setHttpFaultFor ("/knob", UnitSim::HttpFault::neverAnswer);
    unit->clearRequests();
    restoreHalfway();
    tickFor (1s);

    unit->turnKnobOnUnit (3, 80);
    auto* lowFreq = processor->getParameterTree().getParameter ("low-freq");
    EXPECT_TRUE (tickFor (
        3s, [&] { return std::abs (lowFreq->convertFrom0to1 (lowFreq->getValue()) - 0.8f) < 0.006f; }))
        << "the unit's own turn reaches the host while the push is owed";

    tickFor (5s);
    const auto attempts = knobRequests().size();
    EXPECT_GE (attempts, 2u) << "the push is made again";
    EXPECT_LE (attempts, 8u) << "but not at every tick";

    unit->clearHttpFaults();
    EXPECT_TRUE (tickFor (12s, [this]
                          { return ! processor->isRestorePending() && ! processor->isLinkStepRunning(); }));
}

// A unit whose row 0 has no range was never read: the first read was applied only with a
// usable row 0, "/info" was asked for again and again, and no host change ever went out.
TEST_F (LinkFaultTest, AUnitWithoutARangeInRowZeroIsStillReadAndDriven)
{
    makeProcessor();
    unit->setRow (0, { 0, 0, 0, 0, 0 });
    connect();
    EXPECT_TRUE (processor->areValuesRead());

    unit->clearRequests();
    processor->getKnobs()[1]->setValue (0.66, juce::sendNotificationSync);
    EXPECT_TRUE (tickFor (5s, [this] { return aKnobRequestCarries ("3/66"); }));
    for (auto& r : knobRequests())
        EXPECT_EQ (r.find ("/0/"), std::string::npos) << "row 0 has no range: bypass is not sent " << r;
}

// The editor's search, an alert's choice and the mailbox set the unit address themselves; the
// old unit's table and values stayed and were applied to the new one.
TEST_F (LinkFaultTest, AnAddressSetElsewhereForgetsTheOldUnit)
{
    makeProcessor();
    connect();

    auto other = startOtherUnit (4712);
    ASSERT_NE (other, nullptr);
    other->setStatusInterval (10);

    // As the mailbox does it: address, port, connected; no request flag for the loop.
    processor->getTCPIP()->SetIP (other->getAddress());
    global().SetIP (other->getAddress());
    global().udpPort = other->getStatusPort();
    global().deviceConnected = 1;

    auto* lowFreq = processor->getParameterTree().getParameter ("low-freq");
    EXPECT_TRUE (tickFor (
        10s, [&] { return std::abs (lowFreq->convertFrom0to1 (lowFreq->getValue()) - 0.3f) < 0.006f; }))
        << "the new unit's values are read";
    processor.reset();
}

//==============================================================================
namespace
{
/** What the host hears from the plug-in, and whether it came on a thread the host called it on
    (the audio thread here; the test makes no other call while it listens).
*/
struct ThreadWatch : juce::AudioProcessorListener
{
    explicit ThreadWatch (const BlockPump& a) : audio (a) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (! audio.isPumpThread())
            ++offTheHostsThreads;

        const std::lock_guard<std::mutex> guard (lock);
        told[index] = value;
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    float toldLast (int index)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return told.count (index) != 0 ? told[index] : -1.0f;
    }

    const BlockPump& audio;
    std::atomic<int> offTheHostsThreads { 0 }, gestures { 0 };
    std::mutex lock;
    std::map<int, float> told;
};

/** The value the plug-in's saved state holds for a parameter, or -1. */
float savedStateValue (juce::AudioProcessor& processor, int parameter)
{
    static const char* const names[] = { "Knob0", "Knob1", "Knob2",  "Knob3", "Knob4", "Knob5",  "Knob6",
                                         "Knob7", "Knob8", "Bypass", "Hz60",  "Hz120", "EqComp" };
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    const auto* child = xml != nullptr ? xml->getChildByName (names[parameter]) : nullptr;
    return child != nullptr ? child->getAllSubText().getFloatValue() : -1.0f;
}

struct OwnChangeCase
{
    const char* name;
    std::function<void (UnitSim&, GlobalData&)> act; // nothing: the unit's values read on connecting
    int parameter;
    float expected;
};

void PrintTo (const OwnChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwnChangeTest : public LinkFaultTest, public ::testing::WithParamInterface<OwnChangeCase>
{
public:
    static void loadPresetWithKnob2 (GlobalData& g)
    {
        static const auto file = juce::File::createTempFile (".fxb");
        juce::XmlElement root ("Root");
        root.createNewChildElement ("Knob2")->addTextElement ("0.66");
        file.replaceWithText (root.toString());
        g.SetPresetToLoad (file.getFullPathName().toStdString());
    }

    bool editorShows (int parameter, float value)
    {
        if (parameter < 9)
            return std::abs (processor->getKnobs()[(size_t) parameter]->getValue() - value) < 1.0e-6;

        return processor->getSwitchButton (parameter - 9)->getToggleState() == (value != 0.0f);
    }

    float savedValue (int parameter) { return savedStateValue (*processor, parameter); }
};

const OwnChangeCase ownChangeCases[] = {
    { "TheUnitsValuesReadOnConnecting", {}, 0, 0.25f },
    { "AKnobTurnedOnTheUnit", [] (UnitSim& unit, GlobalData&) { unit.turnKnobOnUnit (3, 80); }, 1, 0.80f },
    { "ASwitchTurnedOnTheUnit", [] (UnitSim& unit, GlobalData&) { unit.turnKnobOnUnit (11, 1); }, 11, 1.0f },
    { "APresetLoadedOnThePluginsOwnPage", [] (UnitSim&, GlobalData& g) { OwnChangeTest::loadPresetWithKnob2 (g); },
      2, 0.66f },
};
} // namespace

// A knob turned on the unit was told to the host from the plug-in's timer, which inside a host
// runs on a thread of JUCE's own: a host that writes automation (a lane in Write, or one the
// user holds) then wrote from a thread it never set up, and crashed. What the plug-in changes
// on its own stands in its parameter, its state and its editor at once, and reaches the host on
// the audio thread, without a gesture.
TEST_P (OwnChangeTest, ReachesTheHostOnlyOnTheAudioThread)
{
    const auto& c = GetParam();
    makeProcessor();
    runAsInAHost();
    ThreadWatch host (*audio);
    const Listening listening (*processor, host);
    audio->hold();

    connect();
    auto* parameter = processor->getParameters()[c.parameter];

    if (c.act)
    {
        c.act (*unit, global());
        ASSERT_TRUE (tickFor (5s, [&] { return std::abs (parameter->getValue() - c.expected) < 1.0e-6f; }))
            << c.name << ": the plug-in took the change (" << parameter->getValue() << ")";
    }

    // No block has run since: the plug-in holds the change, the host has not heard of it.
    EXPECT_NEAR (parameter->getValue(), c.expected, 1.0e-6f) << c.name;
    EXPECT_TRUE (editorShows (c.parameter, c.expected)) << c.name << ": the editor's control";
    EXPECT_NEAR (savedValue (c.parameter), c.expected, 1.0e-6f) << c.name << ": the saved state";
    EXPECT_EQ (host.offTheHostsThreads.load(), 0) << c.name << ": told the host on the plug-in's own thread";

    audio->resume();
    EXPECT_TRUE (tickFor (2s, [&] { return std::abs (host.toldLast (c.parameter) - c.expected) < 1.0e-6f; }))
        << c.name << ": the host was told at the next block (" << host.toldLast (c.parameter) << ")";

    EXPECT_EQ (host.offTheHostsThreads.load(), 0) << c.name;
    EXPECT_EQ (host.gestures.load(), 0) << c.name << ": nobody touched anything";
}

INSTANTIATE_TEST_SUITE_P (Cases, OwnChangeTest, ::testing::ValuesIn (ownChangeCases),
                          [] (const ::testing::TestParamInfo<OwnChangeCase>& info)
                          { return std::string (info.param.name); });

// A knob turned on the unit stayed the unit's for as long as the unit kept its mark: a change
// made in the host afterwards (the user's, or a lane playing its automation) was set back at
// every tick and never sent, so the host, the plug-in and the unit disagreed until the project
// was reopened.
TEST_F (LinkFaultTest, AHostChangeAfterATurnOnTheUnitReachesTheUnit)
{
    makeProcessor();
    runAsInAHost();
    HostView host;
    const Listening listening (*processor, host);
    connect();

    auto* lowFreq = processor->getParameters()[1];
    unit->turnKnobOnUnit (3, 80);
    ASSERT_TRUE (tickFor (5s, [&] { return std::abs (host.toldLast (1) - 0.80f) < 1.0e-6f; }))
        << "the turn on the unit reached the host";
    EXPECT_EQ (global().knobOverwritten[1], 1) << "the knob is marked as changed on the unit";

    host.edit (*lowFreq, 0.33f);
    EXPECT_TRUE (tickFor (5s, [this] { return unit->getRow (3).value == 33; }))
        << "the host's change reached the unit (" << unit->getRow (3).value << ")";
    tickFor (500ms);

    EXPECT_NEAR (lowFreq->getValue(), 0.33f, 1.0e-6f) << "the plug-in kept the host's change";
    EXPECT_NEAR (host.toldLast (1), 0.33f, 1.0e-6f);
    EXPECT_EQ (unit->getRow (3).value, 33);
    EXPECT_EQ (global().knobOverwritten[1], 0) << "the mark goes once the knob was changed since";
}

//==============================================================================
namespace
{
/** The host, the plug-in's parameter, its saved state and the unit: what the user did last, on
    the unit or in the host, is what all of them must end on.
*/
class AgreementTest : public LinkFaultTest
{
public:
    void SetUp() override
    {
        LinkFaultTest::SetUp();
        makeProcessor();
        runAsInAHost();
        listening = std::make_unique<Listening> (*processor, host);
    }

    void TearDown() override
    {
        listening.reset();
        LinkFaultTest::TearDown();
    }

    juce::AudioProcessorParameter& parameter (int index) { return *processor->getParameters()[index]; }

    float saved (int index) { return savedStateValue (*processor, index); }

    bool agree (int index, float value, int id, int step)
    {
        const auto near = [value] (float v) { return std::abs (v - value) < 1.0e-6f; };
        return near (parameter (index).getValue()) && near (host.toldLast (index)) && near (saved (index))
               && unit->getRow (id).value == step;
    }

    /** Ticks until they all agree on the value (the unit on the step). */
    bool comeToAgree (int index, float value, int id, int step, Clock::duration limit = 5s)
    {
        return tickFor (limit, [&] { return agree (index, value, id, step); });
    }

    std::string describe (int index, int id)
    {
        return "parameter " + std::to_string (parameter (index).getValue()) + ", host "
               + std::to_string (host.toldLast (index)) + ", saved " + std::to_string (saved (index))
               + ", unit " + std::to_string (unit->getRow (id).value);
    }

    HostView host;
    std::unique_ptr<Listening> listening;
};

struct TurnBackCase
{
    const char* name;
    int parameter, id;
    std::optional<UnitSim::Row> row; // the unit's row, where not 25 of 0..100
    bool restoreFirst;               // the project's state pushed after connecting
    int firstTurn;                   // a turn on the unit before the host's change, or -1
    float hostValue;
    int hostStep;
    int turnTo;
    float expected;
};

void PrintTo (const TurnBackCase& c, std::ostream* os)
{
    *os << c.name;
}

class TurnBackTest : public AgreementTest, public ::testing::WithParamInterface<TurnBackCase>
{
};

const TurnBackCase turnBackCases[] = {
    { "BackToAValueTakenOver", 1, 3, {}, false, 80, 0.33f, 33, 80, 0.80f },
    { "BackToTheValueReadOnConnecting", 4, 9, {}, false, -1, 0.72f, 72, 25, 0.25f },
    { "BackToTheValueARestorePushed", 2, 5, {}, true, -1, 0.47f, 47, 70, 0.70f },
    { "ToANewValue", 0, 1, {}, false, -1, 0.33f, 33, 61, 0.61f },
    { "BackOnARowWithFewSteps", 3, 7, UnitSim::Row { 5, 10, 0, 1, 0 }, false, -1, 0.8f, 8, 5, 0.5f },
};
} // namespace

// After the host changed a knob, turning the unit back to a value the plug-in had taken over,
// read or pushed before only marked the knob: the plug-in, the host and the saved project kept
// the host's value while the unit stood elsewhere, and reopening the project set the unit back.
// Every turn on the unit is taken over, once.
TEST_P (TurnBackTest, EveryTurnOnTheUnitIsTakenOver)
{
    const auto& c = GetParam();

    if (c.row.has_value())
        unit->setRow (c.id, *c.row);

    connect();

    if (c.restoreFirst)
    {
        host.restore (*processor, stateBlock (restoredKnobs));
        ASSERT_TRUE (tickFor (5s, [this] { return unit->getRow (5).value == 70; }))
            << "the restore was pushed";
    }

    if (c.firstTurn >= 0)
    {
        unit->turnKnobOnUnit (c.id, c.firstTurn);
        ASSERT_TRUE (comeToAgree (c.parameter, (float) c.firstTurn / 100.0f, c.id, c.firstTurn))
            << c.name << ": the first turn, " << describe (c.parameter, c.id);
    }

    host.edit (parameter (c.parameter), c.hostValue);
    ASSERT_TRUE (comeToAgree (c.parameter, c.hostValue, c.id, c.hostStep))
        << c.name << ": the host's change, " << describe (c.parameter, c.id);

    unit->turnKnobOnUnit (c.id, c.turnTo);
    EXPECT_TRUE (comeToAgree (c.parameter, c.expected, c.id, c.turnTo))
        << c.name << ": the turn on the unit, " << describe (c.parameter, c.id);

    tickFor (500ms);
    EXPECT_TRUE (agree (c.parameter, c.expected, c.id, c.turnTo))
        << c.name << ": afterwards, " << describe (c.parameter, c.id);
    EXPECT_EQ (global().knobOverwritten[(size_t) c.parameter], 1) << c.name << ": the knob is marked";
    EXPECT_EQ (host.gestures.load(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Cases, TurnBackTest, ::testing::ValuesIn (turnBackCases),
                          [] (const ::testing::TestParamInfo<TurnBackCase>& info)
                          { return std::string (info.param.name); });

// The switches were sent and saved from a copy that only the restore and the button's click wrote:
// a host that set them back right after a restore made on its own thread, before the message
// thread ran, left the button showing the host's value and so never clicked, and the unit and the
// saved state kept the restore's. The user heard a bypassed unit that the host showed active.
TEST_F (AgreementTest, SwitchesSetRightAfterARestoreOffTheMessageThreadAreSentAndSaved)
{
    connect();

    auto root = std::make_unique<juce::XmlElement> ("Root");
    for (int i = 0; i < 9; ++i)
        root->createNewChildElement ("Knob" + juce::String (i))
            ->addTextElement (juce::String (restoredKnobs[i]));
    for (auto* name : { "Bypass", "Hz60", "Hz120", "EqComp" })
        root->createNewChildElement (name)->addTextElement ("1");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*root, block);

    // The host's own thread: the restore, then its lanes put the switches back, while the
    // message thread runs nothing.
    std::thread hostsThread (
        [&]
        {
            host.restore (*processor, block);
            for (int k = 9; k < 13; ++k)
                host.edit (parameter (k), 0.0f);
        });
    hostsThread.join();

    ASSERT_TRUE (tickFor (5s, [this] { return unit->getRow (5).value == 70; })) << "the restore was pushed";
    tickFor (500ms);

    constexpr int ids[] = { 0, 10, 11, 12 };
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE (agree (9 + k, 0.0f, ids[k], 0)) << "switch " << k << ": " << describe (9 + k, ids[k]);

    for (const auto& request : knobRequests())
        for (const int id : ids)
            EXPECT_EQ (pairsOfRequest (request).count (id) != 0 && pairsOfRequest (request)[id] != 0, false)
                << "sent the restore's switch " << id << " after the host set it back: " << request;
}

namespace
{
struct BypassCase
{
    const char* name;
    bool unitFirst; // the unit's turn first, then the host's edit; else the other way round
    bool first, second;
};

void PrintTo (const BypassCase& c, std::ostream* os)
{
    *os << c.name;
}

class BypassTest : public AgreementTest, public ::testing::WithParamInterface<BypassCase>
{
};

const BypassCase bypassCases[] = {
    { "OnTheUnitThenOffInTheHost", true, true, false },
    { "OnTheUnitThenOnInTheHost", true, true, true },
    { "OnInTheHostThenOffOnTheUnit", false, true, false },
    { "OffInTheHostThenOnOnTheUnit", false, false, true },
};
} // namespace

// A bypass turned on the unit moved only the button and the saved copy, never its parameter: the
// host kept showing the bypass off, and its edit to "off" (a lane, a control surface) was dropped
// as no change, so the unit stayed bypassed and the saved project bypassed it again. The bypass
// follows the unit like every other switch, and the last change wins everywhere.
TEST_P (BypassTest, TheLastChangeOfTheBypassWins)
{
    const auto& c = GetParam();
    connect();

    const auto act = [&] (bool onTheUnit, bool on)
    {
        if (onTheUnit)
            unit->turnKnobOnUnit (0, on ? 1 : 0);
        else
            host.edit (parameter (9), on ? 1.0f : 0.0f);
    };

    if (! c.unitFirst && ! c.first)
    {
        // Off in the host from on.
        host.edit (parameter (9), 1.0f);
        ASSERT_TRUE (comeToAgree (9, 1.0f, 0, 1)) << describe (9, 0);
    }

    act (c.unitFirst, c.first);
    ASSERT_TRUE (comeToAgree (9, c.first ? 1.0f : 0.0f, 0, c.first ? 1 : 0))
        << c.name << ": first, " << describe (9, 0);

    act (! c.unitFirst, c.second);
    EXPECT_TRUE (comeToAgree (9, c.second ? 1.0f : 0.0f, 0, c.second ? 1 : 0))
        << c.name << ": second, " << describe (9, 0);

    tickFor (500ms);
    EXPECT_TRUE (agree (9, c.second ? 1.0f : 0.0f, 0, c.second ? 1 : 0))
        << c.name << ": afterwards, " << describe (9, 0);
    EXPECT_EQ (processor->getSwitchButton (0)->getToggleState(), c.second) << c.name << ": the button";
    EXPECT_EQ (host.gestures.load(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Cases, BypassTest, ::testing::ValuesIn (bypassCases),
                          [] (const ::testing::TestParamInfo<BypassCase>& info)
                          { return std::string (info.param.name); });

// A switch set on and off again within the 100 ms between two requests ended on "on": the unit's
// report of the first request was taken for a turn on the unit, which set the switch back and
// dropped the change still to be sent. A lane that writes would have recorded a turn nobody made.
TEST_F (AgreementTest, AReportOfWhatTheUnitWasSentIsNoTurn)
{
    connect();
    constexpr int ids[] = { 0, 10, 11, 12 };

    for (int k = 1; k < 4; ++k)
    {
        // Clear of the last request, so that "on" goes at once and "off" waits.
        tickFor (200ms);
        host.edit (parameter (9 + k), 1.0f);
        ASSERT_TRUE (tickFor (2s, [&] { return unit->getRow (ids[k]).value == 1; })) << "switch " << k;
        host.edit (parameter (9 + k), 0.0f);

        EXPECT_TRUE (comeToAgree (9 + k, 0.0f, ids[k], 0))
            << "switch " << k << ": " << describe (9 + k, ids[k]);
        tickFor (300ms);
        EXPECT_TRUE (agree (9 + k, 0.0f, ids[k], 0))
            << "switch " << k << " afterwards: " << describe (9 + k, ids[k]);
        EXPECT_EQ (unit->getRow (ids[k]).changedOnUnit, 0) << "switch " << k << ": nobody turned the unit";
    }
}

namespace
{
class EditAfterRestoreTest : public AgreementTest,
                             public ::testing::WithParamInterface<std::chrono::milliseconds>
{
};
} // namespace

// After a restore made once the unit's values had been read, an edit to exactly the value the unit
// had reported was taken for the host's late echo of it and set back, for 1.5 s: the plug-in and
// the unit went back to the restored value while the host kept the edit. A host hands back what
// it was told at its next blocks; an edit any later is the user's.
TEST_P (EditAfterRestoreTest, AnEditToTheUnitsOldValueIsKept)
{
    const auto after = GetParam();
    connect();
    ASSERT_TRUE (tickFor (1s, [&] { return host.toldLast (0) == 0.25f; }))
        << "the unit's values reached the host";

    host.restore (*processor, stateBlock (restoredKnobs));
    const auto restoredAt = Clock::now();
    tickFor (after + 1s, [&] { return Clock::now() - restoredAt >= after; });
    host.edit (parameter (0), 0.25f);

    EXPECT_TRUE (comeToAgree (0, 0.25f, 1, 25)) << describe (0, 1);
    tickFor (1500ms);
    EXPECT_TRUE (agree (0, 0.25f, 1, 25)) << "afterwards: " << describe (0, 1);
}

INSTANTIATE_TEST_SUITE_P (Moments, EditAfterRestoreTest, ::testing::Values (100ms, 300ms, 700ms, 1200ms),
                          [] (const ::testing::TestParamInfo<std::chrono::milliseconds>& info)
                          { return std::to_string (info.param.count()) + "ms"; });

namespace
{
/** A VST3 host: an edit the plug-in tells it is queued, and handed back to the processor as an
    input change at the start of its next block, as JUCE's host does with what it was told.
*/
struct EchoingHost : juce::AudioProcessorListener
{
    explicit EchoingHost (juce::AudioProcessor& p)
        : processor (p)
    {
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        held[index] = value;

        if (! handingBack)
            queued[index] = value;
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override {}
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** The start of a block, on the audio thread. */
    void handBack()
    {
        std::map<int, float> now;
        {
            const std::lock_guard<std::mutex> guard (lock);
            now.swap (queued);
        }

        handingBack = true;
        for (const auto& [index, value] : now)
            processor.getParameters()[index]->setValueNotifyingHost (value);
        handingBack = false;
    }

    float holds (int index)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return held.count (index) != 0 ? held[index] : -1.0f;
    }

    juce::AudioProcessor& processor;
    std::mutex lock;
    std::map<int, float> held, queued;
    std::atomic<bool> handingBack { false };
};
} // namespace

// In a VST3 host that was not processing audio, the unit's values read while the editor was open
// were told to the host at once; a knob turned on the unit once the editor was closed waited for
// the next block, where the host first handed back its value of the editor's time: that put the
// turn out, and the plug-in sent the older value to the unit. A value the plug-in told the host
// and gets back is an echo, and never undoes a newer value of the plug-in's own.
TEST_F (LinkFaultTest, TheHostsEchoNeverUndoesANewerValueOfThePluginsOwn)
{
    makeProcessor();
    audio = std::make_unique<BlockPump> (*processor);
    EchoingHost host (*processor);
    const Listening listening (*processor, host);
    audio->hold();
    audio->setBeforeEachBlock ([&host] { host.handBack(); });

    // The editor is open: the host drives the message thread, and hears of the values at once.
    connect();
    auto* lowFreq = processor->getParameters()[1];
    ASSERT_NEAR (host.holds (1), 0.25f, 1.0e-6f) << "the unit's values were told at once";

    // The editor closed: the message thread is the plug-in's own again.
    processor->getHostNotices().treatMessageThreadAsPluginsOwn (true);
    unit->turnKnobOnUnit (3, 80);
    ASSERT_TRUE (tickFor (5s, [&] { return std::abs (lowFreq->getValue() - 0.80f) < 1.0e-6f; }));
    unit->clearRequests();

    audio->resume();
    ASSERT_TRUE (tickFor (2s, [&] { return audio->blocksProcessed() > 3; }));
    tickFor (500ms);

    EXPECT_NEAR (lowFreq->getValue(), 0.80f, 1.0e-6f) << "the plug-in's parameter";
    EXPECT_NEAR (host.holds (1), 0.80f, 1.0e-6f) << "what the host holds";
    EXPECT_EQ (unit->getRow (3).value, 80) << "the unit";
    for (const auto& request : knobRequests())
        EXPECT_NE (pairsOfRequest (request)[3], 25) << "the older value went to the unit: " << request;
}

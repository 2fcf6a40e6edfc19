// Connecting to a unit and reopening a project, for every kind of row the simulated unit has:
// nothing may move by a step that nobody turned, neither on the unit nor in the project.
#include "Core/Conversions.h"
#include "Core/GlobalData.h"
#include "Core/UnitProtocol.h"
#include "Plugin/KnobSteps.h"
#include "Plugin/ProcessorParameters.h"
#include "Plugin/VelmoraProcessor.h"
#include "support/LoopbackUnit.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include "UnitSim.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int knobIds[9] = { 1, 3, 5, 7, 9, 2, 4, 6, 8 };
constexpr const char* knobNames[9] = { "lowboost",  "low-freq", "high-freq", "high-boost", "output",
                                       "threshold", "attack",   "release",   "ratio" };

// Saved positions in hundredths: 0.30, 0.60, 0.70 lost a step to truncation, 0.69 came back
// from the unit as 0.60 on a coarse row.
constexpr std::array<int, 9> savedHundredths { 30, 60, 70, 69, 29, 58, 1, 99, 41 };

struct RowKind
{
    const char* name;
    int maximum;
    std::array<int, 9> unitValues; // the unit's own, one per knob
    std::array<int, 9> pushed;     // what restoring savedHundredths sends to a unit on unitValues
};

// Wide, 0..100 and coarse rows. The unit values include ones that a single-precision,
// truncating scaling sends back a step or two lower (30 and 90 among them).
// The pushed steps are worked out by hand: the unit's own step where the knob already shows it
// as the saved hundredths (100 * value / maximum rounded: only 3 of 0..10 as 0.30, and the
// 0..100 row, whose values are the saved ones), else the saved share of the range rounded with
// halves up (0.30 of 255 is 76.5: 77; 0.69 of 255 is 175.95: 176; 0.41 of 150 is 61.5: 62).
const RowKind rowKinds[] = {
    { "Wide0to255",
      255,
      { 1, 3, 77, 128, 155, 200, 254, 13, 100 },
      { 77, 153, 179, 176, 74, 148, 3, 252, 105 } },
    { "Wide0to150", 150, { 90, 1, 44, 75, 149, 10, 133, 61, 17 }, { 45, 90, 105, 104, 44, 87, 2, 149, 62 } },
    { "Percent0to100", 100, { 30, 60, 70, 69, 29, 58, 1, 99, 41 }, { 30, 60, 70, 69, 29, 58, 1, 99, 41 } },
    { "Coarse0to10", 10, { 3, 7, 1, 9, 6, 2, 4, 8, 5 }, { 3, 6, 7, 7, 3, 6, 0, 10, 4 } },
};

/** The unit step nearest to hundredths/100 of 0..maximum, a half step up, in whole numbers. */
int nearestStep (int hundredths, int maximum)
{
    return (2 * hundredths * maximum + 100) / 200;
}

/** Where a knob shows a unit value: its share of the range on the knob's grid of hundredths. */
int hundredthsOf (int unitValue, int maximum)
{
    return (int) std::lround (100.0 * unitValue / maximum);
}

/** The id/value pairs of a "/knob?" request; a value that is no whole number reads as -1, so
    that "77.4" never passes for 77.
*/
std::map<int, int> pairsOf (const std::string& request)
{
    std::map<int, int> pairs;
    const auto items = juce::StringArray::fromTokens (juce::String (request.substr (6)), "/", "");
    for (int i = 0; i + 1 < items.size(); i += 2)
    {
        const auto& value = items[i + 1];
        const bool whole = value.isNotEmpty() && value.containsOnly ("0123456789");
        pairs[items[i].getIntValue()] = whole ? value.getIntValue() : -1;
    }
    return pairs;
}

juce::MemoryBlock stateOf (const std::array<int, 9>& hundredths)
{
    auto root = std::make_unique<juce::XmlElement> ("Root");
    for (int i = 0; i < 9; ++i)
        root->createNewChildElement ("Knob" + juce::String (i))
            ->addTextElement (FloatToString ((float) hundredths[(size_t) i] / 100.0f));
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*root, block);
    return block;
}

class RecallExactTest : public ::testing::TestWithParam<RowKind>
{
protected:
    void SetUp() override
    {
        UnitSim::Config config;
        config.statusTarget = "127.0.0.1";
        unit = startTestUnit (config);
        ASSERT_NE (unit, nullptr);

        const auto& kind = GetParam();
        for (int i = 0; i < 9; ++i)
            unit->setRow (knobIds[i], { kind.unitValues[(size_t) i], kind.maximum, 0, 1, 0 });
    }

    void TearDown() override
    {
        processor.reset();
        unit.reset();
    }

    void makeProcessor()
    {
        processor = std::make_unique<VelmoraProcessor>();
        processor->stopPollingTimer();
        ASSERT_TRUE (waitFor ([this] { return processor->getGlobalData()->finderRunning == 0; }, 15s));
    }

    void tickFor (Clock::duration limit)
    {
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;)
        {
            processor->runTimerTickNow();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
    }

    void choose()
    {
        auto& g = *processor->getGlobalData();
        unit->setStatusInterval (10);
        g.SetIP (unit->getAddress());
        g.ipChanged = 1;
        g.deviceConnected = 1;
    }

    /** Ticks until the values are read and the knobs and the unit hold what they should (up to
        10 s on a loaded machine), then a while longer for any send that might still follow.
    */
    void settle (const std::array<int, 9>& hundredths, const std::array<int, 9>& steps)
    {
        for (const auto deadline = Clock::now() + 10s;
             ! (processor->areValuesRead() && holds (hundredths, steps)) && Clock::now() < deadline;)
            tickFor (20ms);

        ASSERT_TRUE (processor->areValuesRead());
        tickFor (800ms);
        ASSERT_TRUE (waitFor ([this] { return ! processor->isLinkStepRunning(); }, 5s));
    }

    bool holds (const std::array<int, 9>& hundredths, const std::array<int, 9>& steps)
    {
        for (int i = 0; i < 9; ++i)
            if (std::abs (knob (i) - hundredths[(size_t) i] / 100.0) > 1.0e-6
                || unit->getRow (knobIds[i]).value != steps[(size_t) i])
                return false;
        return true;
    }

    void restore (const juce::MemoryBlock& block)
    {
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }

    float knob (int i)
    {
        return ProcessorParameters::knobPosition (processor->getParameterTree(), (size_t) i);
    }

    /** Parameters exactly on the hundredths, the unit and every knob request since the last
        clearRequests on the steps.
    */
    void expectExact (const std::array<int, 9>& hundredths, const std::array<int, 9>& steps, const char* when)
    {
        for (int i = 0; i < 9; ++i)
        {
            const auto k = (size_t) i;
            EXPECT_NEAR (knob (i), hundredths[k] / 100.0, 1.0e-6) << when << ": knob " << knobNames[i];
            EXPECT_EQ (unit->getRow (knobIds[i]).value, steps[k]) << when << ": unit id " << knobIds[i];
        }

        for (const auto& path : unit->getRequestPaths())
        {
            if (path.rfind ("/knob?", 0) != 0)
                continue;

            const auto pairs = pairsOf (path);
            for (int i = 0; i < 9; ++i)
                if (auto it = pairs.find (knobIds[i]); it != pairs.end())
                    EXPECT_EQ (it->second, steps[(size_t) i]) << when << ": " << path;
        }
    }

    TempHome home;
    std::unique_ptr<UnitSim> unit;
    std::unique_ptr<VelmoraProcessor> processor;
};

void PrintTo (const RowKind& kind, std::ostream* os)
{
    *os << kind.name;
}
} // namespace

// Connecting sent every knob back as its slider position scaled in single precision and
// truncated (30 of 0..100 went back as 29); and a reopened project's values were overwritten by
// the unit's reading snapped to 0.01 (0.69 became 0.60 on a coarse row), with the unit one step
// below the nearest step of the saved value.
TEST_P (RecallExactTest, ConnectingAndReopeningTwiceMoveNothing)
{
    const auto& kind = GetParam();
    std::array<int, 9> shown {};

    for (size_t i = 0; i < 9; ++i)
        shown[i] = hundredthsOf (kind.unitValues[i], kind.maximum);

    makeProcessor();
    choose();
    settle (shown, kind.unitValues);
    expectExact (shown, kind.unitValues, "connected");

    // Reopened: the saved values against the unit as it is.
    unit->clearRequests();
    const auto saved = stateOf (savedHundredths);
    restore (saved);
    settle (savedHundredths, kind.pushed);
    expectExact (savedHundredths, kind.pushed, "restored");

    juce::MemoryBlock savedAgain;
    processor->getStateInformation (savedAgain);

    // Reopened from what that saved: a fresh instance, the same unit; nothing moves.
    processor.reset();
    unit->clearRequests();
    makeProcessor();
    choose();
    restore (savedAgain);
    settle (savedHundredths, kind.pushed);
    expectExact (savedHundredths, kind.pushed, "reopened again");

    juce::MemoryBlock third;
    processor->getStateInformation (third);
    EXPECT_EQ (third, savedAgain) << "the project saved after the second reopening is the same";
}

// A project saved right after connecting to a unit whose steps lie off the knobs' grid: every
// reopening against that same unit pushed the nearest steps of the saved positions, and moved
// the hardware (27 to 28, 90 to 89 of 0..255) although nobody had turned anything.
TEST_P (RecallExactTest, AProjectSavedOnConnectingReopensWithoutMovingTheUnit)
{
    const auto& kind = GetParam();
    std::array<int, 9> shown {};

    for (size_t i = 0; i < 9; ++i)
        shown[i] = hundredthsOf (kind.unitValues[i], kind.maximum);

    makeProcessor();
    choose();
    settle (shown, kind.unitValues);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    for (int reopening = 1; reopening <= 2; ++reopening)
    {
        const auto when = "reopening " + std::to_string (reopening);
        processor.reset();
        unit->clearRequests();
        makeProcessor();
        choose();
        restore (saved);
        settle (shown, kind.unitValues);
        expectExact (shown, kind.unitValues, when.c_str());

        juce::MemoryBlock again;
        processor->getStateInformation (again);
        EXPECT_EQ (again, saved) << when;
    }
}

INSTANTIATE_TEST_SUITE_P (RowKinds, RecallExactTest, ::testing::ValuesIn (rowKinds),
                          [] (const ::testing::TestParamInfo<RowKind>& info)
                          { return std::string (info.param.name); });

// Every unit value and every saved value of every kind of row, through the rules alone: a
// knob shows the unit's value on its own grid and sends that value back; a saved value goes
// out as its nearest step, and the unit's reading of it leaves the parameter where it is.
TEST (KnobStepsTest, EveryUnitValueAndEverySavedValueRoundTrips)
{
    for (const auto& kind : rowKinds)
    {
        for (int u = 0; u <= kind.maximum; ++u)
        {
            const UnitProtocol::Row row { (float) u, (float) kind.maximum, 0.0f, 1.0f, 0.0f };
            const float shown = KnobSteps::heldPosition (*UnitProtocol::positionFromRow (row));
            ASSERT_NEAR (shown, hundredthsOf (u, kind.maximum) / 100.0, 1.0e-6) << kind.name << " " << u;
            ASSERT_EQ (KnobSteps::stepToSend (shown, row), (float) u) << kind.name << " " << u;
            ASSERT_FALSE (KnobSteps::unitValueMovesKnob (shown, row)) << kind.name << " " << u;
        }

        for (int h = 0; h <= 100; ++h)
        {
            // As a project stores it and a restore reads it back.
            const auto text = FloatToString (KnobSteps::heldPosition ((float) h / 100.0f));
            const float restored = KnobSteps::heldPosition (*StringToFloat (text));
            ASSERT_NEAR (restored, h / 100.0, 1.0e-6) << kind.name << " " << text;
            ASSERT_EQ (FloatToString (restored), text) << kind.name;

            const UnitProtocol::Row before { 0.0f, (float) kind.maximum, 0.0f, 1.0f, 0.0f };
            const float step = UnitProtocol::nearestStep (restored, before);
            ASSERT_EQ (step, (float) nearestStep (h, kind.maximum)) << kind.name << " " << text;

            const UnitProtocol::Row after { step, (float) kind.maximum, 0.0f, 1.0f, 0.0f };
            ASSERT_FALSE (KnobSteps::unitValueMovesKnob (restored, after)) << kind.name << " " << text;
            ASSERT_EQ (KnobSteps::stepToSend (restored, after), step) << kind.name << " " << text;
        }
    }
}

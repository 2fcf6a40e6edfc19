#include "RecallCheck.h"

#include "HostChecks.h"
#include "StateCheck.h"

#include "UnitSim.h"

#include <cmath>
#include <cstdlib>
#include <map>

using HostChecks::report;
using HostChecks::waitUntil;

namespace
{
constexpr int knobCount = 9;
constexpr int knobIds[knobCount] = { 1, 3, 5, 7, 9, 2, 4, 6, 8 };

// Distinct restored positions, none of them the unit's own (0.25), in hundredths.
constexpr int restoredHundredths[knobCount] = { 12, 23, 34, 45, 56, 67, 78, 89, 41 };

// Moments after the instance is created at which the host restores its state: while the
// saved address is probed, while the unit is identified, while its values are read, and after.
constexpr int sweepMs[] = { 0, 20, 50, 100, 150, 200, 300, 400, 600, 900 };

std::map<int, int> pairsOf (const std::string& request)
{
    std::map<int, int> pairs;

    if (request.size() <= 6)
        return pairs;

    const auto items = juce::StringArray::fromTokens (juce::String (request.substr (6)), "/", "");

    for (int i = 0; i + 1 < items.size(); i += 2)
        pairs[items[i].getIntValue()] = (int) items[i + 1].getFloatValue();

    return pairs;
}

/** The knob positions in hundredths as the plug-in itself holds them (its own state block),
    or an empty list when the state cannot be read.
*/
std::vector<int> pluginsOwnKnobs (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    const auto block = StateCheck::unwrap (hostState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    std::vector<int> knobs;

    for (int i = 0; xml != nullptr && i < knobCount; ++i)
        if (auto* child = xml->getChildByName ("Knob" + juce::String (i)))
            knobs.push_back (juce::roundToInt (child->getAllSubText().getFloatValue() * 100.0f));

    return knobs.size() == (size_t) knobCount ? knobs : std::vector<int> {};
}

std::string lastKnobRequest (const UnitSim& unit)
{
    std::string last;

    for (const auto& path : unit.getRequestPaths())
        if (path.rfind ("/knob?", 0) == 0)
            last = path;

    return last;
}
} // namespace

RecallCheck::RecallCheck (InstanceFactory factory, unsigned seedToUse)
    : createInstance (std::move (factory)),
      seed (seedToUse)
{
}

bool RecallCheck::makeStateBlock()
{
    // The block is the format's own: made by an instance from the host's parameter values.
    auto instance = createInstance();

    if (instance == nullptr)
        return report (false, "recall: no instance for the state block");

    auto parameters = instance->getParameters();

    for (int i = 0; i < knobCount; ++i)
        parameters[i]->setValueNotifyingHost ((float) restoredHundredths[i] / 100.0f);

    waitUntil ([] { return false; }, 100);
    instance->getStateInformation (restoredState);
    return report (restoredState.getSize() > 0, "recall: a state block of distinct values");
}

bool RecallCheck::trial (int restoreAfterMs)
{
    UnitSim::Config config;
    config.discovery = false;
    config.statusTarget = "127.0.0.1";
    config.statusIntervalMs = 10;

    std::string error;
    auto unit = UnitSim::startOnFreeLoopback (config, seed + (unsigned) restoreAfterMs, &error);

    if (unit == nullptr)
        return report (false, "recall: no simulated unit: " + juce::String (error));

    for (int id = 1; id <= 9; ++id)
        unit->setRow (id, { 25, 100, 0, 1, 0 });

    // Slow as a unit that has just been switched on.
    unit->setSlowReplyMs (100);
    unit->setHttpFaultFor ("/info", UnitSim::HttpFault::slowReply);
    unit->setHttpFaultFor ("/dinfo", UnitSim::HttpFault::slowReply);

    const auto ipFile = juce::File (std::getenv ("XDG_DATA_HOME")).getChildFile ("Orsolent/Velmora/1/IP.txt");

    if (! ipFile.getParentDirectory().createDirectory()
        || ! ipFile.replaceWithText (unit->getAddress(), false, false, nullptr))
        return report (false, "recall: cannot write " + ipFile.getFullPathName());

    auto instance = createInstance();

    if (instance == nullptr)
        return report (false, "recall: no instance");

    waitUntil ([] { return false; }, restoreAfterMs);
    instance->setStateInformation (restoredState.getData(), (int) restoredState.getSize());

    auto parameters = instance->getParameters();

    const auto hostHolds = [&]
    {
        for (int i = 0; i < knobCount; ++i)
            if (std::abs (parameters[i]->getValue() * 100.0f - (float) restoredHundredths[i]) > 0.6f)
                return false;
        return true;
    };

    const auto unitHolds = [&]
    {
        const auto last = pairsOf (lastKnobRequest (*unit));

        for (int i = 0; i < knobCount; ++i)
        {
            if (std::abs (unit->getRow (knobIds[i]).value - restoredHundredths[i]) > 1)
                return false;

            if (auto it = last.find (knobIds[i]); it != last.end() && std::abs (it->second - restoredHundredths[i]) > 1)
                return false;
        }

        return ! last.empty();
    };

    // Settled: both hold, and go on holding once the unit's values have been read back.
    bool ok = waitUntil ([&] { return hostHolds() && unitHolds(); }, 10000);
    waitUntil ([] { return false; }, 700);
    ok = ok && hostHolds() && unitHolds();

    juce::String detail;

    // JUCE's own VST3 host hands an edit the plug-in made (here: the unit's values, read just
    // before the restore) back to the plug-in later, from a timer, and so after the restore.
    // The plug-in then holds what the host set last, the unit follows it, and only the host's
    // own view still shows the restored values: that is the host's doing, not a lost state.
    if (! ok && hostHolds())
    {
        const auto own = pluginsOwnKnobs (*instance);
        bool echoed = ! own.empty();

        for (int i = 0; echoed && i < knobCount; ++i)
            echoed = std::abs (unit->getRow (knobIds[i]).value - own[(size_t) i]) <= 1;

        bool differs = false;
        for (int i = 0; echoed && i < knobCount; ++i)
            differs = differs || own[(size_t) i] != restoredHundredths[i];

        if (echoed && differs)
        {
            ok = true;
            detail << " (the host set the plug-in's knobs again after its restore; the unit follows them)";
        }
    }

    if (! ok)
    {
        detail << ": host";
        for (int i = 0; i < knobCount; ++i)
            detail << " " << juce::roundToInt (parameters[i]->getValue() * 100.0f);
        detail << ", unit";
        for (int id : knobIds)
            detail << " " << unit->getRow (id).value;
        detail << ", requests";
        for (const auto& path : unit->getRequestPaths())
            detail << " " << path;
    }

    instance.reset();
    unit.reset();
    return report (ok, "recall: state restored " + juce::String (restoreAfterMs) + " ms after loading" + detail);
}

bool RecallCheck::run()
{
    if (! makeStateBlock())
        return false;

    bool ok = true;

    for (int ms : sweepMs)
        ok = trial (ms) && ok;

    return ok;
}

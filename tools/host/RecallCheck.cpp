#include "RecallCheck.h"


#include "HostChecks.h"
#include "StateCheck.h"

#include "UnitSim.h"
#include "support/BlockPump.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

using HostChecks::report;
using HostChecks::waitUntil;

namespace
{
constexpr int knobCount = 9;
constexpr int knobIds[knobCount] = { 1, 3, 5, 7, 9, 2, 4, 6, 8 };

/** A knob's row on the simulated unit: its range and the unit's own value. */
struct RowKind
{
    int maximum;
    int unitValue;
};

// Every kind of row: 0..100, wide (0..255, 0..150) and coarse (0..10), each starting on a
// value of the unit's own that no restored value has.
constexpr RowKind rows[knobCount] = { { 100, 25 }, { 100, 25 },  { 100, 25 }, { 100, 25 }, { 100, 25 },
                                      { 100, 25 }, { 255, 155 }, { 150, 90 }, { 10, 3 } };

// Restored positions in hundredths: ones that a truncating or single-precision scaling sends a
// step low (0.30, 0.60, 0.70 × 100; 0.69 read back as 0.60 on a coarse row), distinct
// otherwise, so a value of the unit's own or a mix-up shows.
constexpr int restoredHundredths[knobCount] = { 30, 60, 70, 69, 12, 57, 29, 58, 41 };

// Moments after the instance is created at which the host restores its state: while the
// saved address is probed, while the unit is identified, while its values are read, and after.
constexpr int sweepMs[] = { 0, 20, 50, 100, 150, 200, 300, 400, 600, 900 };

/** The unit step nearest to hundredths/100 of 0..maximum; a half step goes up. */
int nearestStep (int hundredths, int maximum)
{
    return (2 * hundredths * maximum + 100) / 200;
}

/** The position the plug-in's knob shows for a unit value: the value's share of the range on
    the knob's grid of hundredths.
*/
int hundredthsOf (int unitValue, int maximum)
{
    return juce::roundToInt (100.0 * unitValue / maximum);
}

std::map<int, int> pairsOf (const std::string& request)
{
    std::map<int, int> pairs;

    if (request.size() <= 6)
        return pairs;

    const auto items = juce::StringArray::fromTokens (juce::String (request.substr (6)), "/", "");

    // A value that is no whole number reads as -1: "77.4" never passes for 77.
    for (int i = 0; i + 1 < items.size(); i += 2)
    {
        const auto& value = items[i + 1];
        const bool whole = value.isNotEmpty() && value.containsOnly ("0123456789");
        pairs[items[i].getIntValue()] = whole ? value.getIntValue() : -1;
    }

    return pairs;
}

/** The knob positions as the plug-in itself holds them (its own state block), or an empty list
    when the state cannot be read.
*/
std::vector<float> pluginsOwnKnobs (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    const auto block = StateCheck::unwrap (hostState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    std::vector<float> knobs;

    for (int i = 0; xml != nullptr && i < knobCount; ++i)
        if (auto* child = xml->getChildByName ("Knob" + juce::String (i)))
            knobs.push_back (child->getAllSubText().getFloatValue());

    return knobs.size() == (size_t) knobCount ? knobs : std::vector<float> {};
}

bool isHundredths (float position, int hundredths)
{
    return std::abs ((double) position - hundredths / 100.0) < 1.0e-6;
}

/** JUCE's VST3 host hands what a plug-in reports from its audio processing back to the plug-in's
    controller and keeps nothing of it in its own parameters: there only the host's own edits and
    restores show.
*/
bool hostShowsPluginsOwnChanges (juce::AudioPluginInstance& instance)
{
    return instance.getPluginDescription().pluginFormatName != "VST3";
}

bool toldOnlyOnHostsThreads (const BlockPump& audio, const juce::String& when)
{
    return report (audio.toldOffTheHostsThreads() == 0,
                   "recall: " + when + ", the plug-in told the host nothing on a thread of its own ("
                       + juce::String (audio.toldOffTheHostsThreads()) + " times)");
}

/** The host state with the plug-in's document damaged inside an intact wrapper: its opening
    tag without its "<" (JUCE's parser does not compare closing tags), every length unchanged.
*/
juce::MemoryBlock withDamagedDocument (const juce::MemoryBlock& hostState)
{
    const auto damage = [] (const juce::MemoryBlock& data)
    {
        std::string bytes (static_cast<const char*> (data.getData()), data.getSize());
        const auto at = bytes.find ("<Root>");

        if (at == std::string::npos)
            return juce::MemoryBlock();

        bytes.replace (at, 6, "[Root>");
        return juce::MemoryBlock (bytes.data(), bytes.size());
    };

    const auto component = StateCheck::componentOf (hostState);

    if (component.isEmpty())
        return damage (hostState);

    const auto damaged = damage (component);
    return damaged.isEmpty() ? juce::MemoryBlock() : StateCheck::withComponent (hostState, damaged);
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

std::unique_ptr<UnitSim> RecallCheck::startUnit (unsigned seedOffset)
{
    UnitSim::Config config;
    config.discovery = false;
    config.statusTarget = "127.0.0.1";
    config.statusIntervalMs = 10;

    std::string error;
    auto unit = UnitSim::startOnFreeLoopback (config, seed + seedOffset, &error);

    if (unit == nullptr)
    {
        report (false, "recall: no simulated unit: " + juce::String (error));
        return nullptr;
    }

    for (int i = 0; i < knobCount; ++i)
        unit->setRow (knobIds[i], { rows[i].unitValue, rows[i].maximum, 0, 1, 0 });

    // Slow as a unit that has just been switched on.
    unit->setSlowReplyMs (100);
    unit->setHttpFaultFor ("/info", UnitSim::HttpFault::slowReply);
    unit->setHttpFaultFor ("/dinfo", UnitSim::HttpFault::slowReply);

    const auto ipFile = juce::File (std::getenv ("XDG_DATA_HOME")).getChildFile ("Orsolent/Velmora/1/IP.txt");

    if (! ipFile.getParentDirectory().createDirectory()
        || ! ipFile.replaceWithText (unit->getAddress(), false, false, nullptr))
    {
        report (false, "recall: cannot write " + ipFile.getFullPathName());
        return nullptr;
    }

    return unit;
}

juce::String RecallCheck::differences (juce::AudioPluginInstance& instance, const UnitSim& unit,
                                       const std::array<int, 9>& hundredths, const std::array<int, 9>& steps,
                                       bool everyRequest, bool pluginsOwnValues) const
{
    juce::String found;
    auto parameters = instance.getParameters();
    const auto own = pluginsOwnKnobs (instance);

    for (int i = 0; i < knobCount; ++i)
    {
        const auto k = (size_t) i;

        if ((! pluginsOwnValues || hostShowsPluginsOwnChanges (instance))
            && ! isHundredths (parameters[i]->getValue(), hundredths[k]))
            found << " host knob " << i << " " << parameters[i]->getValue();

        if (own.empty() || ! isHundredths (own[k], hundredths[k]))
            found << " plug-in knob " << i << " " << (own.empty() ? -1.0f : own[k]);

        if (unit.getRow (knobIds[i]).value != steps[k])
            found << " unit id " << knobIds[i] << " " << unit.getRow (knobIds[i]).value;
    }

    std::vector<std::string> requests;

    for (const auto& path : unit.getRequestPaths())
        if (path.rfind ("/knob?", 0) == 0)
            requests.push_back (path);

    const auto carriesOthersThan = [] (const std::string& request, auto&& stepOf)
    {
        const auto pairs = pairsOf (request);

        for (int i = 0; i < knobCount; ++i)
            if (auto it = pairs.find (knobIds[i]); it != pairs.end() && it->second != stepOf (i))
                return true;

        return false;
    };

    // After a restore: a resend of what the unit held, handed to a sender before the restore,
    // may still arrive ahead of the push. Every other request since the restore must carry the
    // restored steps, so that a wrong one later mended still shows.
    if (! everyRequest)
    {
        requests.erase (requests.begin(),
                        requests.begin() + (std::ptrdiff_t) std::min (requestsAtRestore, requests.size()));

        while (! requests.empty()
               && ! carriesOthersThan (requests.front(), [] (int i) { return rows[i].unitValue; }))
            requests.erase (requests.begin());
    }

    for (const auto& request : requests)
        if (carriesOthersThan (request, [&steps] (int i) { return steps[(size_t) i]; }))
            found << " request " << request;

    return found;
}

bool RecallCheck::settle (juce::AudioPluginInstance& instance, const UnitSim& unit,
                          const std::array<int, 9>& hundredths, const std::array<int, 9>& steps,
                          bool everyRequest, bool pluginsOwnValues, juce::String& detail) const
{
    // Settled: all three hold, and go on holding once the unit's values have been read back
    // and any late echo of the host has come.
    waitUntil (
        [&]
        { return differences (instance, unit, hundredths, steps, everyRequest, pluginsOwnValues).isEmpty(); },
        10000);
    waitUntil ([] { return false; }, 700);
    detail = differences (instance, unit, hundredths, steps, everyRequest, pluginsOwnValues);
    return detail.isEmpty();
}

bool RecallCheck::trial (int restoreAfterMs)
{
    auto unit = startUnit ((unsigned) restoreAfterMs);

    if (unit == nullptr)
        return false;

    auto instance = createInstance();

    if (instance == nullptr)
        return report (false, "recall: no instance");

    auto audio = std::make_unique<BlockPump> (*instance);
    waitUntil ([] { return false; }, restoreAfterMs);
    requestsAtRestore = unit->getRequestPaths().size();
    instance->setStateInformation (restoredState.getData(), (int) restoredState.getSize());

    std::array<int, 9> hundredths {}, steps {};

    for (size_t i = 0; i < hundredths.size(); ++i)
    {
        hundredths[i] = restoredHundredths[i];
        steps[i] = nearestStep (restoredHundredths[i], rows[i].maximum);
    }

    // The host's parameters, the plug-in's own state and the unit must all hold the restored
    // values: a host that hands an older edit back after its restore is no excuse.
    juce::String detail;
    bool ok = settle (*instance, *unit, hundredths, steps, false, false, detail);
    ok =
        report (ok, "recall: state restored " + juce::String (restoreAfterMs) + " ms after loading" + detail);
    ok = toldOnlyOnHostsThreads (*audio, "restored " + juce::String (restoreAfterMs) + " ms after loading")
         && ok;

    if (restoreAfterMs != sweepMs[0])
        return ok;

    // Reopened once more from what the first reopening saved, against the unit as it now is:
    // nothing moves, neither in the project nor on the unit.
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    audio.reset();
    instance.reset();
    unit->clearRequests();

    instance = createInstance();

    if (instance == nullptr)
        return report (false, "recall: no instance");

    audio = std::make_unique<BlockPump> (*instance);
    instance->setStateInformation (saved.getData(), (int) saved.getSize());
    const bool reopened = settle (*instance, *unit, hundredths, steps, true, false, detail);
    ok = report (reopened, "recall: the project saved after a reopening reopens unchanged" + detail) && ok;

    juce::MemoryBlock again;
    instance->getStateInformation (again);
    ok = report (StateCheck::unwrap (again) == StateCheck::unwrap (saved) && again.getSize() > 0,
                 "recall: and saves the same state again")
         && ok;
    ok = toldOnlyOnHostsThreads (*audio, "reopened") && ok;

    audio.reset();
    instance.reset();
    unit.reset();
    return ok;
}

bool RecallCheck::connectAndDamage()
{
    auto unit = startUnit (1000);

    if (unit == nullptr)
        return false;

    auto instance = createInstance();

    if (instance == nullptr)
        return report (false, "recall: no instance");

    auto audio = std::make_unique<BlockPump> (*instance);
    std::array<int, 9> hundredths {}, steps {};

    for (size_t i = 0; i < hundredths.size(); ++i)
    {
        hundredths[i] = hundredthsOf (rows[i].unitValue, rows[i].maximum);
        steps[i] = rows[i].unitValue;
    }

    // Connecting reads the unit and sends every knob back: with the unit's own values.
    const auto knobRequestSent = [&]
    {
        for (const auto& path : unit->getRequestPaths())
            if (path.rfind ("/knob?", 0) == 0)
                return true;
        return false;
    };

    bool ok = report (waitUntil (knobRequestSent, 10000), "recall: connecting sends the knobs back");
    juce::String detail;
    const bool connected = settle (*instance, *unit, hundredths, steps, true, true, detail);
    ok =
        report (connected, "recall: connecting leaves the unit and the project as the unit had them" + detail)
        && ok;

    // A state whose wrapper holds but whose document does not parse changes nothing.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    const auto damaged = withDamagedDocument (state);
    ok = report (! damaged.isEmpty(), "recall: a state with a damaged document") && ok;
    unit->clearRequests();
    instance->setStateInformation (damaged.getData(), (int) damaged.getSize());
    const bool unchanged = settle (*instance, *unit, hundredths, steps, true, true, detail);
    ok = report (unchanged, "recall: the damaged state changes neither the unit nor the project" + detail)
         && ok;
    ok = toldOnlyOnHostsThreads (*audio, "connecting") && ok;

    audio.reset();
    instance.reset();
    unit.reset();
    return ok;
}

bool RecallCheck::run()
{
    if (! makeStateBlock())
        return false;

    bool ok = connectAndDamage();

    for (int ms : sweepMs)
        ok = trial (ms) && ok;

    return ok;
}

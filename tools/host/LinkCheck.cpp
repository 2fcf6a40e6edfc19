#include "LinkCheck.h"

#include "HostChecks.h"
#include "StateCheck.h"

#include "UnitSim.h"
#include "support/BlockPump.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

using HostChecks::report;
using HostChecks::waitUntil;

namespace
{
/** What the host sees at parameter index i, and the unit's row for it. */
struct Control
{
    const char* name;
    int requestId;
    bool isSwitch;
};

constexpr Control controls[] = {
    { "Lowboost", 1, false },   { "Low-Frequency", 3, false },  { "High-Frequency", 5, false },
    { "High-Boost", 7, false }, { "Output", 9, false },         { "Threshold", 2, false },
    { "Attack", 4, false },     { "Release", 6, false },        { "Ratio", 8, false },
    { "Bypass", 0, true },      { "60Hz-Sidechain", 10, true }, { "120Hz-Sidechain", 11, true },
    { "Eq->Comp", 12, true },
};

constexpr int controlCount = (int) std::size (controls);
constexpr int knobCount = 9;

// Each knob row spans 100 of the unit's units, so that every 0.01 step of a parameter is one
// whole unit and no value depends on rounding; the minimums differ so that the offset is seen.
constexpr int knobMinimum (int knob)
{
    return 10 * (knob % 3);
}

// Positions in hundredths, different for every knob: the unit's at the start ...
constexpr int unitPositionRead (int knob)
{
    return 11 + 8 * knob;
}

// ... and the ones the host sets afterwards.
constexpr int hostPositionSent (int knob)
{
    return 90 - 8 * knob;
}

// Bypass, 60 Hz, 120 Hz, EQ before compressor.
constexpr int switchesOnUnit[] = { 0, 1, 0, 1 };

UnitSim::Row knobRow (int knob, int hundredths)
{
    const int minimum = knobMinimum (knob);
    return { minimum + hundredths, minimum + 100, minimum, 1, 0 };
}

/** The 0..1 position the unit's row of a control stands for, as the host should see it. */
float positionOnUnit (const UnitSim::Row& row, bool isSwitch)
{
    if (isSwitch)
        return row.value != 0 ? 1.0f : 0.0f;

    return (float) (row.value - row.minimum) / (float) (row.maximum - row.minimum);
}

bool isKnobRequest (const std::string& path)
{
    return path.rfind ("/knob?", 0) == 0;
}

/** The id and value pairs of a "/knob?" request, in their order; nothing for other paths. */
std::vector<std::pair<int, double>> knobPairs (const std::string& path)
{
    std::vector<std::pair<int, double>> pairs;

    if (! isKnobRequest (path))
        return pairs;

    const auto parts = juce::StringArray::fromTokens (juce::String (path.substr (6)), "/", "");

    for (int i = 0; i + 1 < parts.size(); i += 2)
        pairs.push_back ({ parts[i].getIntValue(), parts[i + 1].getDoubleValue() });

    return pairs;
}

bool carries (const std::string& path, int id, double value)
{
    for (const auto& [pairId, pairValue] : knobPairs (path))
        if (pairId == id && std::abs (pairValue - value) < 0.01)
            return true;

    return false;
}

juce::String describeKnobRequestsFrom (const std::vector<std::string>& paths, size_t first)
{
    juce::StringArray seen;

    for (size_t i = first; i < paths.size(); ++i)
        if (isKnobRequest (paths[i]))
            seen.add (paths[i]);

    return seen.isEmpty() ? juce::String ("none") : seen.joinIntoString (" ");
}

bool contains (const std::vector<std::string>& paths, const std::string& path)
{
    return std::find (paths.begin(), paths.end(), path) != paths.end();
}

juce::String describeValue (float value)
{
    return juce::String (value, 3);
}

/** Long enough for the plug-in's > 10 empty polls (one per tick of 20 ms, each listening
    50 ms for a datagram) and its refused probe, with room for a loaded machine.
*/
constexpr int lossNoticeMs = 5000;
constexpr int waitMs = 10000;
constexpr int silenceMs = 2000;
} // namespace

//==============================================================================
LinkCheck::LinkCheck (unsigned seedToUse)
    : seed (seedToUse)
{
}

LinkCheck::~LinkCheck() = default;

bool LinkCheck::onlyLoopbackIsUp()
{
    ifaddrs* list = nullptr;

    if (::getifaddrs (&list) != 0)
        return report (false, "link check: the network interfaces cannot be listed");

    juce::StringArray others;

    for (auto* item = list; item != nullptr; item = item->ifa_next)
        if ((item->ifa_flags & IFF_UP) != 0 && (item->ifa_flags & IFF_LOOPBACK) == 0)
            others.addIfNotAlreadyThere (item->ifa_name);

    ::freeifaddrs (list);

    if (others.isEmpty())
        return true;

    return report (false, "velmora-host: " + others.joinIntoString (", ")
                              + " is up; run it in a network namespace with loopback only"
                                " (unshare -n sh -c 'ip link set lo up && ...')");
}

void LinkCheck::pumpFor (int milliseconds)
{
    waitUntil ([] { return false; }, milliseconds);
}

juce::AudioProcessorParameter* LinkCheck::parameter (int control) const
{
    return plugin->getParameters()[control];
}

float LinkCheck::valueSeen (int control) const
{
    if (plugin->getPluginDescription().pluginFormatName != "VST3")
        return parameter (control)->getValue();

    // JUCE's VST3 host hands what a plug-in reports from its audio processing back to the
    // plug-in's controller and keeps nothing of it in its own parameters: the plug-in's own
    // saved state is what it holds.
    static const char* const names[] = { "Knob0", "Knob1", "Knob2",  "Knob3", "Knob4", "Knob5", "Knob6",
                                         "Knob7", "Knob8", "Bypass", "Hz60",  "Hz120", "EqComp" };
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    const auto block = StateCheck::unwrap (hostState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    const auto* child = xml != nullptr ? xml->getChildByName (names[control]) : nullptr;
    return child != nullptr ? child->getAllSubText().getFloatValue() : -1.0f;
}

//==============================================================================
bool LinkCheck::startUnit()
{
    UnitSim::Config config;
    config.discovery = false; // found by its saved address only
    config.statusTarget = "127.0.0.1";

    std::string error;
    unit = UnitSim::startOnFreeLoopback (config, seed, &error);

    if (unit == nullptr)
        return report (false,
                       "link check: no simulated unit could start on loopback: " + juce::String (error));

    for (int knob = 0; knob < knobCount; ++knob)
        unit->setRow (controls[knob].requestId, knobRow (knob, unitPositionRead (knob)));

    for (int k = 0; k < 4; ++k)
        unit->setRow (controls[knobCount + k].requestId, { switchesOnUnit[k], 1, 0, 1, 0 });

    unit->setStatusInterval (10);

    // The instance folder of the first instance in a process; the address is the file's whole
    // content, without a line end.
    const char* dataHome = std::getenv ("XDG_DATA_HOME");

    if (dataHome == nullptr || dataHome[0] != '/')
        return report (false, "link check: XDG_DATA_HOME is not an absolute folder");

    const auto folder = juce::File (dataHome).getChildFile ("Orsolent/Velmora/1");
    const auto ipFile = folder.getChildFile ("IP.txt");

    if (! folder.createDirectory() || ! ipFile.replaceWithText (unit->getAddress(), false, false, nullptr))
        return report (false, "link check: cannot write " + ipFile.getFullPathName());

    return report (true, "simulated unit at " + juce::String (unit->getAddress()) + ", saved in "
                             + ipFile.getFullPathName());
}

bool LinkCheck::run (juce::AudioPluginInstance& instance)
{
    plugin = &instance;

    if (unit == nullptr || ! checkParameterNames())
        return false;

    if (plugin->getPluginDescription().pluginFormatName == "VST3")
        std::cout << "skip the host's own parameters for the unit's values: JUCE's VST3 host keeps nothing a "
                     "plug-in reports from its audio processing; the plug-in's saved state is read instead"
                  << std::endl;

    bool ok = true;

    {
        BlockPump audio (instance);

        // Each step builds on the state the one before left behind.
        ok = checkReadsUnitValues();
        ok = ok && checkSendsEveryControl();
        ok = ok && checkTakesOverUnitChanges();
        ok = ok && checkNeedle();
        ok = ok && checkNoticesLostUnit();

        ok = report (audio.toldOffTheHostsThreads() == 0,
                     "the plug-in told the host nothing on a thread of its own ("
                         + juce::String (audio.toldOffTheHostsThreads()) + " times; "
                         + juce::String (audio.blocksProcessed()) + " blocks processed)")
             && ok;
    }

    plugin = nullptr;
    return ok;
}

//==============================================================================
bool LinkCheck::checkParameterNames()
{
    const auto& parameters = plugin->getParameters();
    juce::StringArray wrong;

    for (int i = 0; i < controlCount; ++i)
    {
        const auto name = i < parameters.size() ? parameters[i]->getName (64) : juce::String ("(none)");

        if (name != controls[i].name)
            wrong.add (juce::String (i) + " is \"" + name + "\", expected \"" + controls[i].name + "\"");
    }

    return report (wrong.isEmpty(),
                   "parameters 0 to 12 are the nine knobs and four switches"
                       + (wrong.isEmpty() ? juce::String() : ": " + wrong.joinIntoString ("; ")));
}

bool LinkCheck::checkReadsUnitValues()
{
    const bool asked = waitUntil (
        [this]
        {
            const auto paths = unit->getRequestPaths();
            return contains (paths, "/dinfo") && contains (paths, "/info");
        },
        waitMs);

    if (! report (asked, "the plug-in asked the unit at its saved address for \"/dinfo\" and \"/info\""))
        return false;

    juce::StringArray differing;

    const bool took = waitUntil (
        [this, &differing]
        {
            differing.clear();

            for (int i = 0; i < controlCount; ++i)
            {
                const auto& c = controls[i];
                const auto expected = positionOnUnit (unit->getRow (c.requestId), c.isSwitch);
                const auto value = valueSeen (i);

                if (std::abs (value - expected) > 0.001f)
                    differing.add (juce::String (c.name) + " " + describeValue (value) + " (unit "
                                   + describeValue (expected) + ")");
            }

            return differing.isEmpty();
        },
        waitMs);

    return report (took, "the 13 parameters took the unit's values"
                             + (took ? juce::String() : ": " + differing.joinIntoString (", ")));
}

bool LinkCheck::waitForQuietUnit()
{
    // The first read goes back to the unit (the values read, then the knobs that moved to
    // them): let that finish before the host makes changes of its own.
    auto count = unit->getRequestCount();
    auto lastChange = juce::Time::getMillisecondCounterHiRes();

    return waitUntil (
        [&]
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            const auto current = unit->getRequestCount();

            if (current != count)
            {
                count = current;
                lastChange = now;
            }

            return now - lastChange >= 500.0;
        },
        waitMs);
}

bool LinkCheck::changeAndWaitForRequest (int control, float value, juce::String& failure)
{
    const auto& c = controls[control];
    const auto row = unit->getRow (c.requestId);
    const double expected = c.isSwitch ? (double) value : row.minimum + std::round (value * 100.0f);
    const auto first = (size_t) unit->getRequestCount();
    std::string found;

    parameter (control)->setValueNotifyingHost (value);

    const bool arrived = waitUntil (
        [&]
        {
            const auto paths = unit->getRequestPaths();

            for (size_t i = first; i < paths.size(); ++i)
                if (carries (paths[i], c.requestId, expected))
                    found = paths[i];

            return ! found.empty();
        },
        waitMs);

    if (! arrived)
    {
        failure = "no request with " + juce::String (c.requestId) + "/" + juce::String (expected) + " within "
                  + juce::String (waitMs / 1000)
                  + " s; knob requests seen: " + describeKnobRequestsFrom (unit->getRequestPaths(), first);
        return false;
    }

    // The unit keeps whole numbers: what it took is what a listener on the unit would hear.
    const auto taken = unit->getRow (c.requestId).value;

    if (taken != (int) expected)
    {
        failure = "sent as " + juce::String (found) + " but the unit took " + juce::String (taken);
        return false;
    }

    failure = juce::String (found);
    return true;
}

bool LinkCheck::checkSendsEveryControl()
{
    if (! report (waitForQuietUnit(), "the unit's values went back to it and the link settled"))
        return false;

    bool ok = true;

    for (int i = 0; i < controlCount; ++i)
    {
        const auto& c = controls[i];
        const float value =
            c.isSwitch ? (float) (1 - switchesOnUnit[i - knobCount]) : (float) hostPositionSent (i) / 100.0f;
        juce::String detail;
        const bool sent = changeAndWaitForRequest (i, value, detail);

        ok = report (sent, juce::String (c.name) + " set to " + describeValue (value)
                               + " in the host reached the unit: " + detail)
             && ok;
    }

    return ok;
}

bool LinkCheck::checkTakesOverUnitChanges()
{
    struct Change
    {
        int control;
        int unitValue; // in the row's own units
    };

    // The 120 Hz switch goes back to the state the unit started with.
    const int attack = 6, sc120 = 11;
    const Change changes[] = { { attack, knobMinimum (attack) + 33 },
                               { sc120, switchesOnUnit[sc120 - knobCount] } };

    bool ok = true;

    for (const auto& change : changes)
    {
        const auto& c = controls[change.control];
        unit->turnKnobOnUnit (c.requestId, change.unitValue);
        const auto expected = positionOnUnit (unit->getRow (c.requestId), c.isSwitch);

        const bool took =
            waitUntil ([&] { return std::abs (valueSeen (change.control) - expected) < 0.001f; }, waitMs);

        ok = report (took, juce::String (c.name) + " turned on the unit to " + juce::String (change.unitValue)
                               + " reached the host parameter (" + describeValue (valueSeen (change.control))
                               + ", expected " + describeValue (expected) + ")")
             && ok;
    }

    // A knob marked as changed on the unit is the unit's until the unit clears the mark.
    unit->clearChangedOnUnit (controls[attack].requestId);
    return ok;
}

bool LinkCheck::checkNeedle()
{
    // The needle value lives in the plug-in and drives only its own meter drawing; a host
    // has no interface through which to read it.
    std::cout << "skip the needle value: a host cannot observe it" << std::endl;
    return true;
}

bool LinkCheck::checkNoticesLostUnit()
{
    const int lowboost = 0;
    juce::String detail;

    const bool reached = changeAndWaitForRequest (lowboost, 0.42f, detail);

    if (! report (reached, "before the unit is lost, a change in the host reaches it: " + detail))
        return false;

    unit->setStatusInterval (0);

    if (! report (unit->setRefusing (true), "the unit stops sending status and refuses connections"))
        return false;

    // The plug-in's loss cannot be seen from the host, so give it time to notice, then make the
    // unit answer again: a plug-in that still thought itself connected would now reach it.
    pumpFor (lossNoticeMs);

    if (! report (unit->setRefusing (false), "the unit answers connections again (still without status)"))
        return false;

    const auto first = (size_t) unit->getRequestCount();
    parameter (lowboost)->setValueNotifyingHost (0.58f);
    pumpFor (silenceMs);

    const auto paths = unit->getRequestPaths();
    const auto seen = describeKnobRequestsFrom (paths, first);

    return report (seen == "none", "the plug-in noticed the lost unit: a change in the host "
                                       + juce::String (lossNoticeMs / 1000) + " s later sent nothing within "
                                       + juce::String (silenceMs / 1000) + " s (knob requests seen: " + seen
                                       + ")");
}

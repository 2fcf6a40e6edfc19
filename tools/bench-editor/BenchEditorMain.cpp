// Measures what the editor costs: the time to remove an instance while its first editor
// decodes its pictures, its constructor on the message thread and the time until
// the front panel shows (first and later editors), the resident memory each further instance
// adds with its editor open, and the editor timer's longest tick. Prints the figures with
// their targets; a missed target is a finding, not a failure. A row that cannot be produced
// is a failure: the run says why and exits 1.
//
// Run it where loopback is the only interface (the instances search for their unit):
//   sudo unshare -n sh -c 'ip link set lo up && bench-editor'
// Constructor time and memory are measured on the built VST3; the unload with a unit connected
// on the built VST3 and VST2; the time to the front panel and the ticks on the editor linked in
// directly, against a simulated unit.

#include "Controls/Knob.h"
#include "Core/GlobalData.h"
#include "Editor/ZirvamondEditor.h"
#include "Plugin/VelmoraProcessor.h"

#include "StateCheck.h"
#include "UnitSim.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point from)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - from).count();
}

bool onlyLoopbackIsUp()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs (&list) != 0)
        return false;

    bool onlyLoopback = true;
    for (auto* a = list; a != nullptr; a = a->ifa_next)
        if ((a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_LOOPBACK) == 0)
            onlyLoopback = false;

    ::freeifaddrs (list);
    return onlyLoopback;
}

double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

void row (const char* what, double value, const char* unit, const char* target)
{
    std::printf ("%-58s %10.1f %-3s %s\n", what, value, unit, target);
}

// A benchmark whose rows silently go missing reads as one whose targets all hold: every row
// that could not be produced is kept with its reason, and the run fails on any.
std::vector<std::string> missingRows;

void cannotProduce (const juce::String& rows, const juce::String& why)
{
    std::printf ("MISSING %s: %s\n", rows.toRawUTF8(), why.toRawUTF8());
    missingRows.push_back ((rows + ": " + why).toStdString());
}

//==============================================================================
// Removing an instance whose first editor has just opened: its destructor waits for the
// editor's picture loader, which is still decoding the knob strip. Runs before anything else
// in the process has decoded the pictures; a stopped decoding leaves them undecoded, so every
// trial finds the loader at work.
void measureUnloadWhileDecoding (juce::AudioPluginFormatManager& formats,
                                 const juce::PluginDescription& plugin)
{
    double worst = 0.0;

    for (const int openFor : { 0, 20, 50, 100, 200, 400 })
    {
        juce::String error;
        auto instance = formats.createPluginInstance (plugin, 48000.0, 512, error);

        if (instance == nullptr)
        {
            cannotProduce ("VST3: unload while the first editor decodes", "no instance: " + error);
            return;
        }

        pump (200);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        pump (openFor);

        const auto start = Clock::now();
        editor.reset();
        instance.reset();
        const double took = msSince (start);
        worst = std::max (worst, took);
        std::printf ("  unload %3d ms after the first editor opened: %7.1f ms\n", openFor, took);
    }

    row ("VST3: unload while the first editor decodes (worst of 6)", worst, "ms", "target <= 200 ms");
}

//==============================================================================
// Removing an instance linked to a simulated unit while its editor is open: the editor's
// workers (picture loader, update check, firmware check), the status receive and the master's
// re-discovery are all under way, and a loaded machine may not yet have scheduled some of them.
// The unit is saved as the first instance's address, as a user's project leaves it, and each
// trial waits until the instance has read the unit's values before it opens the editor.
constexpr float unitsKnobPosition = 0.37f;

/** The knob positions the plug-in holds in its own state block; empty when the state cannot
    be read. A host built on JUCE 7 keeps a VST3's own parameter changes out of its parameter
    objects while the editor is closed, so only the plug-in's state tells, for both formats alike,
    that the instance has read the unit.
*/
std::vector<float> ownKnobPositions (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    const auto block = StateCheck::unwrap (hostState);
    const auto root = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    std::vector<float> positions;

    for (int i = 0; root != nullptr && i < 9; ++i)
        if (auto* child = root->getChildByName ("Knob" + juce::String (i)))
            positions.push_back (child->getAllSubText().getFloatValue());

    return positions.size() == 9 ? positions : std::vector<float> {};
}

bool holdsUnitsValues (const std::vector<float>& positions)
{
    return ! positions.empty()
           && std::all_of (positions.begin(), positions.end(),
                           [] (float p) { return std::abs (p - unitsKnobPosition) <= 0.005f; });
}

juce::String describe (const std::vector<float>& positions)
{
    if (positions.empty())
        return "no state of the plug-in's own could be read";

    juce::StringArray texts;
    for (auto p : positions)
        texts.add (juce::String (p, 3));

    return "its own state holds the knobs at " + texts.joinIntoString (" ");
}

void measureUnloadWithUnit (juce::AudioPluginFormat& format, const juce::String& file, const char* name)
{
    const auto rows = juce::String (name) + ": unload with a unit connected";
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, file);

    if (found.isEmpty())
    {
        cannotProduce (rows, "no plug-in in " + file);
        return;
    }

    UnitSim::Config config;
    config.discovery = false; // found by its saved address only
    config.statusTarget = "127.0.0.1";
    auto unit = UnitSim::startOnFreeLoopback (config, 28, nullptr);

    if (unit == nullptr)
    {
        cannotProduce (rows, "no simulated unit could start");
        return;
    }

    // Every knob stands at 37 of 0..100 on the unit, where no knob starts.
    for (int id = 1; id <= 9; ++id)
        unit->setRow (id, { juce::roundToInt (unitsKnobPosition * 100.0f), 100, 0, 1, 0 });

    unit->setStatusInterval (10);

    const auto folder = juce::File (std::getenv ("XDG_DATA_HOME")).getChildFile ("Orsolent/Velmora/1");
    if (! folder.createDirectory() || ! folder.getChildFile ("IP.txt").replaceWithText (unit->getAddress()))
    {
        cannotProduce (rows, "cannot save the unit's address in " + folder.getFullPathName());
        return;
    }

    std::vector<double> took;

    for (int trial = 0; trial < 10; ++trial)
    {
        const int openFor = trial * 400 / 9;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found.getFirst(), 48000.0, 512, error);

        if (instance == nullptr)
        {
            cannotProduce (rows, "no instance: " + error);
            return;
        }

        const auto linking = Clock::now();
        auto positions = ownKnobPositions (*instance);

        while (! holdsUnitsValues (positions) && msSince (linking) < 20000)
        {
            pump (20);
            positions = ownKnobPositions (*instance);
        }

        if (! holdsUnitsValues (positions))
        {
            cannotProduce (rows, "trial " + juce::String (trial + 1)
                                     + ": the instance did not read the unit's values within 20 s ("
                                     + describe (positions) + ")");
            return;
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        pump (openFor);

        const auto start = Clock::now();
        editor.reset();
        instance.reset();
        took.push_back (msSince (start));
        std::printf ("  %s: unload %3d ms after the editor opened, unit connected: %7.1f ms\n", name, openFor,
                     took.back());
    }

    std::sort (took.begin(), took.end());
    const auto label = rows + ", median of 10";
    row (label.toRawUTF8(), (took[4] + took[5]) / 2.0, "ms", "");
    const auto worstLabel = rows + ", worst of 10";
    row (worstLabel.toRawUTF8(), took.back(), "ms", "target <= 200 ms");
}

void measureEditorsInInstances (juce::AudioPluginFormatManager& formats,
                                const juce::PluginDescription& plugin)
{
    const juce::String rows ("VST3: editors' constructor and resident memory");
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
    std::vector<double> constructorMs, residentAfter;

    const double before = residentMegabytes();

    for (int i = 0; i < 5; ++i)
    {
        juce::String error;
        instances.push_back (formats.createPluginInstance (plugin, 48000.0, 512, error));

        if (instances.back() == nullptr)
        {
            cannotProduce (rows, "no instance " + juce::String (i + 1) + ": " + error);
            return;
        }

        pump (200);
        const auto start = Clock::now();
        editors.emplace_back (instances.back()->createEditorIfNeeded());
        constructorMs.push_back (msSince (start));

        if (editors.back() == nullptr)
        {
            cannotProduce (rows, "instance " + juce::String (i + 1) + " made no editor");
            return;
        }

        // Long enough for the pictures of this editor to be decoded and handed out.
        pump (3000);
        residentAfter.push_back (residentMegabytes());
    }

    row ("VST3: first editor's constructor", constructorMs[0], "ms", "");
    row ("VST3: later editors' constructor (slowest of 4)",
         *std::max_element (constructorMs.begin() + 1, constructorMs.end()), "ms", "target <= 50 ms");
    row ("VST3: resident memory, first instance with editor open", residentAfter[0] - before, "MB", "");

    double worst = 0.0;
    for (size_t i = 1; i < residentAfter.size(); ++i)
        worst = std::max (worst, residentAfter[i] - residentAfter[i - 1]);

    row ("VST3: added by each further instance with editor (max)", worst, "MB", "target <= 15 MB");

    editors.clear();
    pump (100);
    instances.clear();
}

void measurePlugin()
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> found;
    const juce::String bundle (std::filesystem::weakly_canonical (VELMORA_VST3_PATH).string());
    formats.getFormat (0)->findAllTypesForFile (found, bundle);

    if (found.isEmpty())
    {
        cannotProduce (
            "VST3: unload while the first editor decodes, editors' constructor and resident memory",
            "no plug-in in " + bundle);
    }
    else
    {
        measureUnloadWhileDecoding (formats, *found.getFirst());
        measureEditorsInInstances (formats, *found.getFirst());
    }

    juce::VST3PluginFormat vst3;
    measureUnloadWithUnit (vst3, bundle, "VST3");

    juce::VSTPluginFormat vst2;
    measureUnloadWithUnit (
        vst2, juce::String (std::filesystem::weakly_canonical (VELMORA_VST2_PATH).string()), "VST2");
}

//==============================================================================
void measureEditor()
{
    UnitSim::Config config;
    auto unit = UnitSim::startOnFreeLoopback (config, 8, nullptr);

    const juce::String rows ("editor: time to the front panel and timer ticks");

    if (unit == nullptr)
    {
        cannotProduce (rows, "no simulated unit could start");
        return;
    }

    unit->setStatusInterval (10);

    auto processor = std::make_unique<VelmoraProcessor>();
    auto* global = processor->getGlobalData();
    const auto created = Clock::now();

    while (global->finderRunning != 0 && msSince (created) < 30000)
        pump (10);

    if (global->finderRunning != 0)
    {
        cannotProduce (rows, "the processor's own search for a unit did not end within 30 s");
        return;
    }

    global->SetIP (unit->getAddress());
    global->ipChanged = 1;
    global->setDeviceConnected (1);
    global->awaitingDevice = 0;
    pump (300);

    std::vector<double> toFrontPanel;

    for (int i = 0; i < 3; ++i)
    {
        const auto start = Clock::now();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        auto* zirvamond = dynamic_cast<ZirvamondEditor*> (editor.get());

        if (zirvamond == nullptr)
        {
            cannotProduce (rows, "the processor made no editor of its own kind");
            return;
        }

        while (zirvamond->getPage() != 4 && msSince (start) < 30000)
            pump (2);

        if (zirvamond->getPage() != 4)
        {
            cannotProduce (rows, "editor " + juce::String (i + 1)
                                     + " did not show the front panel within 30 s (page "
                                     + juce::String (zirvamond->getPage()) + ")");
            return;
        }

        toFrontPanel.push_back (msSince (start));

        if (i < 2)
            continue;

        // Ticks on the front panel while the unit streams its status and the needle moves;
        // every tick asks for the MAC address once.
        double longest = 0.0;

        for (int t = 0; t < 250; ++t)
        {
            if (t % 50 == 0)
                global->deviceInfoChanged = 1;

            global->knobValueChanged[(size_t) (t % 9)] = 1;
            const auto tickStart = Clock::now();
            zirvamond->runTimerTickNow();
            longest = std::max (longest, msSince (tickStart));
            pump (4);
        }

        row ("editor: longest timer tick on the front panel (250 ticks)", longest, "ms", "target <= 5 ms");
    }

    row ("editor: first editor until the front panel shows", toFrontPanel[0], "ms", "");
    row ("editor: later editor until the front panel shows", std::max (toFrontPanel[1], toFrontPanel[2]),
         "ms", "");

    processor.reset();
    unit.reset();
}
} // namespace

int main()
{
    if (! onlyLoopbackIsUp())
    {
        std::printf ("run where loopback is the only interface: sudo unshare -n sh -c 'ip link set lo up && "
                     "bench-editor'\n");
        return 2;
    }

    // The instances' files (the saved unit address among them) go to a home of the run's own,
    // never the user's.
    char homeTemplate[] = "/tmp/bench-editor-XXXXXX";
    if (::mkdtemp (homeTemplate) == nullptr)
    {
        std::printf ("no temporary home\n");
        return 2;
    }

    ::setenv ("HOME", homeTemplate, 1);
    ::setenv ("XDG_DATA_HOME", homeTemplate, 1);
    ::setenv ("XDG_CONFIG_HOME", (std::string (homeTemplate) + "/.config").c_str(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    measurePlugin();
    measureEditor();
    juce::File (homeTemplate).deleteRecursively();

    if (missingRows.empty())
        return 0;

    std::printf ("\nFAILED: %d group(s) of rows could not be produced:\n", (int) missingRows.size());
    for (const auto& missing : missingRows)
        std::printf ("  %s\n", missing.c_str());

    return 1;
}

/*
 * Parses the test host's command line, chooses which checks to run against the plug-in named by
 * the last argument, and turns their results into the exit code. The code is 0 when all checks
 * pass, 1 when one fails, and 2 for no arguments or a machine whose network is not loopback only.
 * main refuses to run outside such a network unless asked to, gives the checks that write plug-in
 * files a fresh temporary home, and runs everything inside a JUCE GUI initialiser. runChecks hands
 * --instances and --recall-sweep to their own runners. Every other flag adds a check on one loaded
 * instance, and each check runs even after an earlier one has failed.
 */
#include "DamagedStateCheck.h"
#include "InstancesCheck.h"
#include "LinkCheck.h"
#include "NonFatalXErrors.h"
#include "PluginCheck.h"
#include "RecallCheck.h"
#include "StateCheck.h"

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

namespace
{
void printUsage()
{
    std::cout
        << "usage: velmora-host [--check] [--expect-parameters N] [--expect-client-bypass]\n"
           "                    [--expect-channels N] [--nan-check] [--damaged-state-check] [--editor]\n"
           "                    [--link-check] [--recall-sweep] [--instances N [--units M] [--seed S] "
           "[--seeds K]]\n"
           "                    [--state-check <fixtures> [--write-fixtures]] [--allow-network] <plugin>\n"
           "  <plugin>      a .vst3 bundle or a VST2 .so\n"
           "  --check       audio, state and back-to-back checks; exit code 1 when one fails\n"
           "  --expect-channels N  the instance, and a VST2 plug-in's own announcement, have N inputs\n"
           "                and N outputs\n"
           "  --nan-check   an idle instance's CPU time before and after NaN on every knob\n"
           "  --damaged-state-check  damaged VST3 component states are refused without harm\n"
           "  --state-check distinct values saved and restored through the host state, the wrapped\n"
           "                block unwrapped and compared with the golden blocks in <fixtures>\n"
           "  --write-fixtures  write golden blocks that are missing\n"
           "  --editor      the editor in a real window (needs DISPLAY): open and close, close while\n"
           "                loading, open while audio runs, automation while it shows\n"
           "  --link-check  the plug-in against a simulated unit on a loopback address saved as its\n"
           "                unit address\n"
           "  --recall-sweep  a project reopened again and again: a state of distinct values restored\n"
           "                at a sweep of moments after loading, against a fresh, slow unit each time;\n"
           "                host, plug-in state and unit must end exactly on the restored values;\n"
           "                connecting, reopening twice and a damaged state must move nothing\n"
           "  --instances N N instances (2 to 20) in one host and M discoverable simulated units\n"
           "                (1 to 20, default N) on a private test network (needs root); unit 1 saved\n"
           "                by instance 1, the others by instances of the seed S's choice or none;\n"
           "                a walk of the seed's choice (instances removed, the master too, and\n"
           "                created; units that vanish and come back); no unit may be driven by two\n"
           "                instances; --seeds K runs the seeds S to S+K-1 one after the other\n"
           "  --allow-network  run even where interfaces other than loopback are up (the plug-in\n"
           "                may then broadcast its discovery datagram on them)\n"
           "Without --allow-network it runs only in a network namespace with loopback only:\n"
           "  sudo unshare -n sh -c 'ip link set lo up && velmora-host ...'\n";
}

/** The link check saves a unit address where the plug-in looks for it, so it gets a home of
    its own instead of the user's. Changes the environment: call before any thread starts.
    @returns the new folder, or an empty File when none could be made
*/
juce::File useFreshHome()
{
    // Only an absolute TMPDIR is used; one that is unset or relative falls back to /tmp.
    const char* temp = std::getenv ("TMPDIR");
    std::string folder =
        std::string (temp != nullptr && temp[0] == '/' ? temp : "/tmp") + "/velmora-link-XXXXXX";

    // mkdtemp replaces the six X's in place with a unique suffix and creates the folder, so folder
    // then holds the real path. HOME and XDG_DATA_HOME are then pointed inside it, and
    // InstancesCheck reads XDG_DATA_HOME for the instances' saved addresses.
    if (::mkdtemp (folder.data()) == nullptr)
        return {};

    ::setenv ("HOME", folder.c_str(), 1);
    ::setenv ("XDG_DATA_HOME", (folder + "/.local/share").c_str(), 1);
    return juce::File (folder);
}

/** Further instances of the loaded plug-in, each owned by the caller; a failure is printed. */
std::function<std::unique_ptr<juce::AudioPluginInstance>()> instanceFactory (PluginCheck& plugin)
{
    // The lambda keeps a reference to plugin, so the factory must not be called once that
    // PluginCheck has gone. Each call returns a new instance, or null after printing why.
    return [&plugin]
    {
        juce::String error;
        auto instance = plugin.createInstance (error);

        if (instance == nullptr)
            std::cout << "FAIL create an instance: " << error << std::endl;

        return instance;
    };
}

int runInstances (const juce::StringArray& args, const juce::String& path)
{
    // This runner is reached only when --instances is present. A missing or non-numeric value
    // after it gives 0, which startUnits rejects.
    const int instances = args[args.indexOf ("--instances") + 1].getIntValue();
    const int unitsIndex = args.indexOf ("--units");
    // The number of units defaults to the number of instances.
    const int units = unitsIndex >= 0 ? args[unitsIndex + 1].getIntValue() : instances;
    const int seedIndex = args.indexOf ("--seed");
    // The seed defaults to 1, and a --seeds value below 1 is raised to 1.
    const auto seed = seedIndex >= 0 ? (unsigned) args[seedIndex + 1].getLargeIntValue() : 1u;
    const int seedsIndex = args.indexOf ("--seeds");
    const int seeds = seedsIndex >= 0 ? juce::jmax (1, args[seedsIndex + 1].getIntValue()) : 1;

    // The plug-in's module outlives every instance: declared first, it goes last.
    PluginCheck plugin (path);
    std::vector<unsigned> failed;

    // Runs the seeds seed to seed + seeds - 1, so --seed 4 --seeds 3 runs 4, 5 and 6. Each seed
    // gets a new network and new units but shares the one loaded module.
    for (unsigned s = seed; s < seed + (unsigned) seeds; ++s)
    {
        std::cout << "instances " << instances << ", units " << units << ", seed " << s << std::endl;

        // The test network outlives the plug-in side that the host's thread enters.
        InstancesCheck check (instances, units, s);
        // Declared after check, so it is released first: the thread leaves the plug-in side before
        // the test network it belongs to goes.
        std::shared_ptr<void> pluginSide;

        // Short-circuit order matters here. The units start first, then the thread enters the
        // plug-in side, and only the first seed loads the module, already on that side.
        bool ok = check.startUnits() && (pluginSide = check.enterPluginSide()) != nullptr
                  && (s != seed || plugin.load());

        // The first seed uses the instance that load made; every later seed creates its first
        // instance through the factory.
        if (ok)
            ok = check.run (s == seed ? plugin.takeInstance() : instanceFactory (plugin)(),
                            instanceFactory (plugin));

        std::cout << (ok ? "all checks passed" : "some checks FAILED") << " (seed " << s << ")" << std::endl;

        if (! ok)
            failed.push_back (s);
    }

    if (seeds > 1)
    {
        // Printed only for several seeds, for example "2 of 3 seeds passed; failed: 5".
        std::cout << seeds - (int) failed.size() << " of " << seeds << " seeds passed";

        for (auto s : failed)
            std::cout << (s == failed.front() ? "; failed:" : "") << " " << s;

        std::cout << std::endl;
    }

    return failed.empty() ? 0 : 1;
}

int runRecallSweep (const juce::String& path)
{
    PluginCheck plugin (path);

    if (! plugin.load())
        return 1;

    // The loaded instance would be a second one in the process (a slave): the trials' own
    // instances are each the only one, as in a reopened project.
    plugin.takeInstance().reset();

    const bool isVst3 = juce::File (path).hasFileExtension ("vst3");
    // The seed comes from a hash of a fixed text that depends on the format, so the VST3 and VST2
    // sweeps start from different seeds.
    RecallCheck check (instanceFactory (plugin), (unsigned) std::hash<std::string> {}(
                                                     isVst3 ? "Host.VST3.Recall" : "Host.VST2.Recall"));

    const bool ok = check.run();
    std::cout << (ok ? "all checks passed" : "some checks FAILED") << std::endl;
    return ok ? 0 : 1;
}

int runChecks (const juce::StringArray& args, const juce::String& path)
{
    // --instances is tested first and --recall-sweep second, so either one ignores every other
    // check flag given with it.
    if (args.contains ("--instances"))
        return runInstances (args, path);

    if (args.contains ("--recall-sweep"))
        return runRecallSweep (path);

    const bool check = args.contains ("--check");
    const bool editor = args.contains ("--editor");
    const bool linkCheck = args.contains ("--link-check");
    const int expectIndex = args.indexOf ("--expect-parameters");
    // -1 means the parameter count is not checked.
    const int expected = expectIndex >= 0 ? args[expectIndex + 1].getIntValue() : -1;

    // Seeded by the format, so that the VST3 and VST2 checks running side by side start their
    // search for a free loopback address in different places.
    const bool isVst3 = juce::File (path).hasFileExtension ("vst3");
    // Made before the PluginCheck block below and reset after it, so the simulated unit outlives
    // the instance that talks to it.
    std::unique_ptr<LinkCheck> link;

    if (linkCheck)
    {
        link = std::make_unique<LinkCheck> (
            (unsigned) std::hash<std::string> {}(isVst3 ? "Host.VST3.Link" : "Host.VST2.Link"));

        // A unit that fails to start ends the run before the plug-in is loaded or any of its
        // checks runs.
        if (! link->startUnit())
            return 1;
    }

    bool ok = true;

    {
        // Scoped to this block so that the instance and its module are gone before link is reset.
        PluginCheck plugin (path);

        if (! plugin.load())
            return 1;

        plugin.listParameters();

        // Each check sits on the left of && ok, so it runs even after a failure and prints its own
        // result line.
        if (expected >= 0)
            ok = plugin.checkParameterCount (expected) && ok;

        if (args.contains ("--expect-client-bypass"))
            ok = plugin.checkClientBypassParameter() && ok;

        if (const int channelsIndex = args.indexOf ("--expect-channels"); channelsIndex >= 0)
        {
            const auto channels = args[channelsIndex + 1].getIntValue();
            ok = plugin.checkChannels (channels, channels) && ok;
        }

        if (args.contains ("--nan-check"))
            ok = plugin.checkNanKeepsItIdle() && ok;

        // Runs on the loaded instance and leaves it in whatever state its last restore set, so the
        // checks after it in this block start from that state.
        if (args.contains ("--damaged-state-check"))
            ok = DamagedStateCheck (*plugin.getInstance()).run() && ok;

        if (check)
        {
            ok = plugin.checkAudioPassesUnchanged() && ok;
            ok = plugin.checkStateRoundTrip() && ok;
            ok = plugin.checkBackToBack (5) && ok;
        }

        if (editor)
            ok = plugin.checkEditor() && ok;

        if (const int stateIndex = args.indexOf ("--state-check"); stateIndex >= 0)
        {
            const auto fixtures =
                juce::File::getCurrentWorkingDirectory().getChildFile (args[stateIndex + 1]);
            // StateCheck makes its own instances through this lambda instead of using the loaded
            // one; the error text is dropped and a failure comes back as null.
            StateCheck state (
                [&plugin]
                {
                    juce::String error;
                    return plugin.createInstance (error);
                },
                fixtures, args.contains ("--write-fixtures"));
            ok = state.run() && ok;
        }

        // The link check runs last, on the same loaded instance.
        if (link != nullptr)
            ok = link->run (*plugin.getInstance()) && ok;
    }

    // The unit goes only after the instance that talks to it.
    link.reset();

    std::cout << (ok ? "all checks passed" : "some checks FAILED") << std::endl;
    return ok ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    // --help anywhere prints the usage and exits with 0; no arguments at all print it and exit
    // with 2.
    if (args.isEmpty() || args.contains ("--help"))
    {
        printUsage();
        return args.isEmpty() ? 2 : 0;
    }

    // A loaded instance looks for its unit, by broadcast on every interface that is up when
    // no saved address answers: this host runs only where loopback is the only interface (a
    // private network namespace), unless asked otherwise.
    if (! args.contains ("--allow-network") && ! LinkCheck::onlyLoopbackIsUp())
        return 2;

    // Stays empty unless a check that needs a home is asked for; only a non-empty home is deleted
    // or reported at the end.
    juce::File home;

    // The editor check too: its pages depend on the saved size and unit address.
    if (args.contains ("--link-check") || args.contains ("--instances") || args.contains ("--recall-sweep")
        || args.contains ("--editor"))
    {

        // Called before the JUCE initialiser and before any check, because useFreshHome changes
        // the environment and must run before any thread starts.
        home = useFreshHome();

        if (home == juce::File())
        {
            std::cout << "FAIL no temporary home folder could be made" << std::endl;
            return 1;
        }
    }

    int result = 1;

    // Installed before JUCE is initialised, and only for the editor check, the one that opens a
    // real window.
    if (args.contains ("--editor"))
        NonFatalXErrors::install();

    {
        // This block ends before the home folder is handled, so JUCE has shut down and the plug-in
        // is gone before its files are removed.
        juce::ScopedJuceInitialiser_GUI juce;
        // The plug-in path is always the last argument, resolved against the working directory
        // when it is relative.
        const auto path =
            juce::File::getCurrentWorkingDirectory().getChildFile (args[args.size() - 1]).getFullPathName();
        result = runChecks (args, path);
    }

    if (home != juce::File())
    {
        // A passing run leaves nothing behind; a failing run keeps the folder so its logs and
        // settings can be read.
        if (result == 0)
            home.deleteRecursively();
        else
            std::cout << "     the plug-in's files (logs, settings) are kept in " << home.getFullPathName()
                      << std::endl;
    }

    return result;
}

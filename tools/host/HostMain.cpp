#include "PluginCheck.h"

#include <iostream>

namespace
{
void printUsage()
{
    std::cout << "usage: velmora-host [--check] [--expect-parameters N] [--expect-client-bypass] [--editor] <plugin>\n"
                 "  <plugin>  a .vst3 bundle or a VST2 .so\n"
                 "  --check   audio, state and back-to-back checks; exit code 1 when one fails\n";
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args.isEmpty() || args.contains ("--help"))
    {
        printUsage();
        return args.isEmpty() ? 2 : 0;
    }

    const bool check = args.contains ("--check");
    const bool editor = args.contains ("--editor");
    const int expectIndex = args.indexOf ("--expect-parameters");
    const int expected = expectIndex >= 0 ? args[expectIndex + 1].getIntValue() : -1;
    const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (args[args.size() - 1])
                          .getFullPathName();

    bool ok = true;

    {
        PluginCheck plugin (path);

        if (! plugin.load())
            return 1;

        plugin.listParameters();

        if (expected >= 0)
            ok = plugin.checkParameterCount (expected) && ok;

        if (args.contains ("--expect-client-bypass"))
            ok = plugin.checkClientBypassParameter() && ok;

        if (check)
        {
            ok = plugin.checkAudioPassesUnchanged() && ok;
            ok = plugin.checkStateRoundTrip() && ok;
            ok = plugin.checkBackToBack (5) && ok;
        }

        if (editor)
            ok = plugin.checkEditor() && ok;
    }

    std::cout << (ok ? "all checks passed" : "some checks FAILED") << std::endl;
    return ok ? 0 : 1;
}

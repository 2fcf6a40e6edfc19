#pragma once

#include <juce_core/juce_core.h>

/** Where the user's own folders lie.

    The environment is read again at every call, so a changed HOME or XDG_DATA_HOME takes
    effect at once (the tests point both at a temporary folder). Nothing is created here.
*/
class SystemPaths
{
public:
    /** The user's local application-data folder: $XDG_DATA_HOME when it is set to an absolute
        path, else $HOME/.local/share. Any thread.
        @returns the folder (which need not exist yet), or juce::File() when neither variable
                 gives an absolute path; callers then behave as when the folder query fails.
    */
    static juce::File getLocalAppDataFolder();

    /** The user's documents folder, $HOME/Documents. Any thread.
        @returns the folder (which need not exist yet), or juce::File() when HOME is not an
                 absolute path.
    */
    static juce::File getDocumentsFolder();
};

#pragma once

#include <juce_core/juce_core.h>

/** Where the user's own folders lie.

    The environment and the desktop's folder settings are read again at every call, so a
    changed HOME, XDG_DATA_HOME or XDG_CONFIG_HOME takes effect at once (the tests point them
    at a temporary folder). The home folder is $HOME when it is an absolute path, else the
    account's home folder from the password database. Nothing is created here.
*/
class SystemPaths
{
public:
    /** The user's local application-data folder: $XDG_DATA_HOME when it is set to an absolute
        path, else <home>/.local/share. Any thread.
        @returns the folder (which need not exist yet), or juce::File() when there is neither;
                 callers then behave as when the folder query fails.
    */
    static juce::File getLocalAppDataFolder();

    /** The user's documents folder: the existing folder that XDG_DOCUMENTS_DIR names in
        "user-dirs.dirs" ($XDG_CONFIG_HOME when absolute, else <home>/.config), "$HOME" in it
        standing for the home folder; else <home>/Documents. Any thread.
        @returns the folder (<home>/Documents need not exist yet), or juce::File() when there
                 is no home folder.
    */
    static juce::File getDocumentsFolder();
};

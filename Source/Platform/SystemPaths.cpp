#include "SystemPaths.h"

#include "FileReading.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace
{
// Relative values are ignored, as the XDG rules ask: they would name a different folder for
// every working directory the host happens to have.
juce::File absoluteFolderFromEnvironment (const char* name)
{
    const char* value = std::getenv (name);

    if (value == nullptr || value[0] != '/')
        return {};

    return juce::File (juce::String::fromUTF8 (value));
}

// Hosts started by a service manager or a sandbox may run without HOME: the account still
// has its home folder.
juce::File homeFolder()
{
    auto home = absoluteFolderFromEnvironment ("HOME");

    if (home != juce::File())
        return home;

    std::vector<char> buffer (16384);
    passwd entry {};
    passwd* found = nullptr;

    if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};

    return juce::File (juce::String::fromUTF8 (found->pw_dir));
}

// The documents folder the desktop's "user-dirs.dirs" names, read as JUCE reads it: the first
// XDG_DOCUMENTS_DIR line whose folder exists, "$HOME" standing for the home folder.
juce::File configuredDocumentsFolder (const juce::File& home)
{
    auto config = absoluteFolderFromEnvironment ("XDG_CONFIG_HOME");

    if (config == juce::File())
        config = home.getChildFile (".config");

    const auto text =
        FileReading::readRegularFile (config.getChildFile ("user-dirs.dirs").getFullPathName().toStdString());

    if (! text.has_value())
        return {};

    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (text->data(), (int) text->size()));

    for (const auto& rawLine : lines)
    {
        const auto line = rawLine.trimStart();

        if (! line.startsWith ("XDG_DOCUMENTS_DIR") || ! line.substring (17).trimStart().startsWithChar ('='))
            continue;

        const auto value = line.fromFirstOccurrenceOf ("=", false, false)
                               .trim()
                               .unquoted()
                               .replace ("$HOME", home.getFullPathName());

        if (! juce::File::isAbsolutePath (value))
            continue;

        const juce::File folder (value);

        if (folder.isDirectory())
            return folder;
    }

    return {};
}
} // namespace

juce::File SystemPaths::getLocalAppDataFolder()
{
    auto dataHome = absoluteFolderFromEnvironment ("XDG_DATA_HOME");

    if (dataHome != juce::File())
        return dataHome;

    const auto home = homeFolder();

    if (home == juce::File())
        return {};

    return home.getChildFile (".local").getChildFile ("share");
}

juce::File SystemPaths::getDocumentsFolder()
{
    const auto home = homeFolder();

    if (home == juce::File())
        return {};

    const auto configured = configuredDocumentsFolder (home);

    if (configured != juce::File())
        return configured;

    return home.getChildFile ("Documents");
}

#include "SystemPaths.h"

#include <cstdlib>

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
} // namespace

juce::File SystemPaths::getLocalAppDataFolder()
{
    auto dataHome = absoluteFolderFromEnvironment ("XDG_DATA_HOME");

    if (dataHome != juce::File())
        return dataHome;

    auto home = absoluteFolderFromEnvironment ("HOME");

    if (home == juce::File())
        return {};

    return home.getChildFile (".local").getChildFile ("share");
}

juce::File SystemPaths::getDocumentsFolder()
{
    auto home = absoluteFolderFromEnvironment ("HOME");

    if (home == juce::File())
        return {};

    return home.getChildFile ("Documents");
}

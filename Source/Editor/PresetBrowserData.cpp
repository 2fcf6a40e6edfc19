/*
 * Implements the preset page's request slots, its row table and its one-line texts for refused
 * names and failed writes. Each request setter stores its values and then raises a pending flag,
 * which the page's timer clears when it acts. A second request of the same kind made before that
 * tick overwrites the first.
 */
#include "PresetBrowserData.h"

#include "Platform/PresetFiles.h"

namespace
{
juce::String quoted (const std::string& text)
{
    return "\"" + juce::String::fromUTF8 (text.data(), (int) text.size()) + "\"";
}
} // namespace

void PresetBrowserData::requestLoad (const std::string& path)
{
    // Clearing requestOpensFolder makes the timer treat this as a load; the timer reads
    // requestLevel only for folder opens, so a stale level does no harm.
    requestPath = path;
    requestPending = 1;
    requestOpensFolder = 0;
}

void PresetBrowserData::requestOpenFolder (const std::string& path, int level)
{
    requestPath = path;
    requestLevel = level;
    requestPending = 1;
    requestOpensFolder = 1;
}

void PresetBrowserData::setClipboard (const std::string& path)
{
    clipboardPath = path;
    clipboardFilled = 1;
}

void PresetBrowserData::requestNewFolder (const juce::String& path, const juce::String& name,
                                          const juce::String& parent, int level)
{
    newFolderPath = path;
    newFolderName = name;
    newFolderParent = parent;
    newFolderLevel = level;
    newFolderPending = 1;
}

void PresetBrowserData::clearRows()
{
    for (auto& row : rows)
    {
        row.name.clear();
        row.path.clear();
    }

    rowCount = 0;
}

void PresetBrowserData::addRow (std::uint8_t isFolder, const std::string& name, const std::string& path,
                                int level)
{
    // A negative count would index before the array. At maxRows the entry is dropped and rowCount
    // stays at 100.
    if (rowCount < 0 || rowCount >= maxRows)
        return;

    auto& row = rows[(size_t) rowCount];
    row.isFolder = isFolder;
    row.name = name;
    row.path = path;
    // position always equals the row's index in rows.
    row.position = rowCount;
    row.level = level;
    ++rowCount;
}

void PresetBrowserData::setRenameRequest (int level, int row)
{
    if (level >= 0 && level < maxLevels && row >= 0)
        renameRequests[(size_t) level].insert (row);
}

bool PresetBrowserData::testAndClearRenameRequest (int level, int row)
{
    if (level < 0 || level >= maxLevels)
        return false;

    // erase on a set returns 1 or 0, so each request is taken once. Repeated setRenameRequest
    // calls for the same cell collapse into one entry.
    return renameRequests[(size_t) level].erase (row) != 0;
}

void PresetBrowserData::reportProblem (const juce::String& title, const juce::String& line)
{
    problemTitle = title;
    problemLine = line;
    problemPending = 1;
}

juce::String PresetBrowserData::whyNameIsRefused (const std::string& name)
{
    if (name.empty())
        return "A name cannot be empty.";

    // name[0] exists here because the empty case has already returned.
    if (name[0] == '.')
        return "A name cannot start with \".\".";

    if (name.find ('/') != std::string::npos)
        return "A name cannot hold \"/\".";

    // A std::string can carry embedded NUL bytes, so this is checked separately from "/".
    if (name.find ('\0') != std::string::npos)
        return "A name cannot hold a NUL character.";

    // size() counts UTF-8 bytes, not characters.
    if (name.size() > PresetFiles::maxNameBytes)
        return "A name cannot be longer than " + juce::String ((int) PresetFiles::maxNameBytes) + " bytes.";

    return {};
}

juce::String PresetBrowserData::cannotWriteLine (const std::string& name, const std::string& folder)
{
    return quoted (name) + " could not be written into the folder " + quoted (PresetFiles::nameOf (folder))
           + ".";
}

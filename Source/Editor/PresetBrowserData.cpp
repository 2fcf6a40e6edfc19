#include "PresetBrowserData.h"

void PresetBrowserData::requestLoad (const std::string& path)
{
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
    if (rowCount < 0 || rowCount >= maxRows)
        return;

    auto& row = rows[(size_t) rowCount];
    row.isFolder = isFolder;
    row.name = name;
    row.path = path;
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

    return renameRequests[(size_t) level].erase (row) != 0;
}

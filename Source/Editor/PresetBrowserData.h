#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>

/** One entry of the preset page's most recent folder listing. */
struct PresetRow
{
    std::uint8_t isFolder = 0; // 1 for a sub-folder, 0 for a file or the empty placeholder row
    std::string name;
    std::string path; // folder, "/", name
    int position = 0;
    int level = 0; // the level the listing fills
};

/** The preset page's record of requests and browsing state.

    Owned by PresetMain, written by its columns and name cells, read by the page's 40 ms
    timer. Requests are single slots: a flag with its values beside it, cleared by the page
    when it takes them. Message thread only, so nothing here is locked.
*/
class PresetBrowserData
{
public:
    static constexpr int maxRows = 100;
    static constexpr int maxLevels = 99;

    PresetBrowserData() = default;

    //==============================================================================
    void setCurrentFolder (const std::string& folder) { currentFolder = folder; }
    void requestLoad (const std::string& path);
    void requestOpenFolder (const std::string& path, int level);
    void setClipboard (const std::string& path);
    void requestNewFolder (const juce::String& path, const juce::String& name, const juce::String& parent,
                           int level);

    /** Empties the name and path of every row and sets rowCount to 0. */
    void clearRows();

    /** Fills rows[rowCount]; a listing longer than the table is cut at maxRows rows. */
    void addRow (std::uint8_t isFolder, const std::string& name, const std::string& path, int level);

    //==============================================================================
    /** Asks the name cell of that level and row to open its editor; a level outside the
        table or a negative row is ignored. Any row of a listing may be asked for.
    */
    void setRenameRequest (int level, int row);

    /** Takes a rename request; false when there is none for that level and row. */
    bool testAndClearRenameRequest (int level, int row);

    //==============================================================================
    /** Asks the page to tell the user, in one line, that an action failed or was refused.
        A newer report before the page's next tick replaces an older one.
    */
    void reportProblem (const juce::String& title, const juce::String& line);

    /** Why a name typed for an entry cannot be used, in one line; empty when it can. Refused:
        empty names, names starting with "." (no column would show the entry), names holding
        "/" or NUL, and names over PresetFiles::maxNameBytes bytes.
    */
    static juce::String whyNameIsRefused (const std::string& name);

    /** The line that tells that name could not be written into folder. */
    static juce::String cannotWriteLine (const std::string& name, const std::string& folder);

    //==============================================================================
    std::string currentFolder;
    std::array<PresetRow, maxRows> rows {};
    // Per level, the rows whose cells are to open their name editors: a listing has no
    // row limit, so neither has this.
    std::array<std::set<int>, maxLevels> renameRequests {};
    std::string requestPath;
    std::uint8_t requestPending = 0;
    std::uint8_t requestOpensFolder = 0;
    int requestLevel = 0;
    std::uint8_t clipboardFilled = 0;
    int rowCount = 0;
    int currentLevel = 0;
    std::string clipboardPath;
    int shownLevel = 0;
    std::uint8_t hideRequested = 0;
    std::uint8_t newFolderPending = 0;
    std::uint8_t skipNextOpen = 0;
    int newFolderLevel = 0;
    int newFolderRow = 0;
    juce::String newFolderPath;
    juce::String newFolderParent;
    juce::String newFolderName;

    /** The preset root; writers open their folder inside it when they act. */
    std::string presetRoot;

    // The last problem reported and not yet shown.
    std::uint8_t problemPending = 0;
    juce::String problemTitle, problemLine;

private:
    JUCE_DECLARE_NON_COPYABLE (PresetBrowserData)
};

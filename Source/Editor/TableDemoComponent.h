#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <string>

class PresetBrowserData;

/** One column of the preset browser: the entries of one folder in a two-column table, a
    folder icon column headed "Dir" and a name column headed by the folder's name.

    Made by PresetMain with copies of one level's listing; it never lists the disk itself and
    never rebuilds a column: everything that changes the set of columns is posted into the
    page's PresetBrowserData. Items chosen in a menu and answers to questions are stored by
    their callbacks and carried out by this column's 40 ms timer. Message thread only.
*/
class TableDemoComponent : public juce::Component, public juce::TableListBoxModel, private juce::Timer
{
public:
    /** The name cell of a row: an editable label that loads, opens, renames, copies, deletes,
        pastes and reveals. Owned by the column's table, which reuses it for other rows.
    */
    class EditableTextCustomComponent : public juce::Label, private juce::Timer
    {
    public:
        EditableTextCustomComponent (TableDemoComponent& owner, PresetBrowserData* data,
                                     const juce::String& path, const juce::String& name,
                                     const juce::String& isFolder, int level, int row);
        ~EditableTextCustomComponent() override;

        /** Takes every value that belongs to the row from the column's arrays. */
        void setRowAndColumn (int newRow, int newColumnId);

        /** Draws the name in selectedTextColour while its row is selected, else in the
            look-and-feel's label colour.
        */
        void setSelectedLook (bool selected);

        void mouseDown (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent&) override {}
        void textWasEdited() override;
        void inputAttemptWhenModal() override;
        void paint (juce::Graphics& g) override;

        void runFileAction (int item);
        void runFolderAction (int item);

        /** One tick of the cell's timer at once; for tests that drive the page themselves. */
        void runTimerTickNow() { timerCallback(); }

        int getRow() const noexcept { return row; }
        juce::String getPath() const { return path; }

    private:
        void timerCallback() override;

        juce::PopupMenu menu;
        int level;
        PresetBrowserData* data;
        int folderAction = 0;
        std::uint8_t folderActionPending = 0;
        int fileAction = 0;
        std::uint8_t fileActionPending = 0;
        juce::String isFolder;
        TableDemoComponent& owner;
        int row;
        int columnId = 2;
        juce::String path;
        juce::String name;

        // The entry the open menu was shown for: the cell may show another row by the time
        // the chosen item is carried out.
        std::string menuPath;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditableTextCustomComponent)
    };

    //==============================================================================
    /** The fill of a selected row, and the colour of its name on it. */
    static constexpr juce::uint32 selectedRowColour = 0xffadd8e6;
    static constexpr juce::uint32 selectedTextColour = 0xff000000;

    //==============================================================================
    TableDemoComponent (const juce::String& folderPath, const juce::StringArray& names,
                        const juce::StringArray& paths, const juce::String& title,
                        const juce::StringArray& folderFlags, int level, float scale,
                        PresetBrowserData* data);
    ~TableDemoComponent() override;

    //==============================================================================
    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected,
                                              juce::Component* existing) override;
    void backgroundClicked (const juce::MouseEvent& event) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void sortOrderChanged (int, bool) override {}
    int getColumnAutoSizeWidth (int) override { return 1; }

    void resized() override;

    //==============================================================================
    void runPendingAction (int item);

    /** Makes the first free "untitled folder" name in folder and asks the page to list it,
        select it and open its name editor. When the folder cannot be made (it cannot be
        opened inside the preset root, or not written) that is reported instead.
    */
    void createNewFolder (const juce::String& folder, int level);

    /** Renames the entry of a row on disk, never onto an existing name, then has the page list
        the folder again. A name that would leave the folder or hide the entry (a leading "."),
        a name that is taken, and a folder that cannot be opened inside the preset root are
        refused and reported (PresetBrowserData::reportProblem); the old name is then listed
        again.
    */
    void renameEntry (int row, const juce::String& newName);

    /** Copies the clipboard preset into targetFolder, asking first (title "Preset already
        exists", the given message and OK button text) when a file of its name is there; then
        lists targetFolder at listingLevel + 1. The folder is opened inside the preset root
        when the copy is written, after the answer; a copy that fails is reported.
    */
    void pasteClipboard (const std::string& targetFolder, int listingLevel, const juce::String& question,
                         const juce::String& okText);

    //==============================================================================
    juce::TableListBox& getTable() noexcept { return table; }
    int getLevel() const noexcept { return level; }
    const juce::StringArray& getNames() const noexcept { return names; }
    const juce::StringArray& getPaths() const noexcept { return paths; }
    const juce::StringArray& getFolderFlags() const noexcept { return folderFlags; }
    juce::String getFolderPath() const { return folderPath; }

    /** Shows a pop-up menu; the callback gets the chosen item, 0 when dismissed. */
    using MenuShower = std::function<void (const juce::PopupMenu&, std::function<void (int)>)>;

    /** Tests answer menus themselves; an empty function shows real menus again. */
    static void setMenuShowerForTests (MenuShower shower);

    /** One tick of the column's timer at once; for tests that drive the page themselves. */
    void runTimerTickNow() { timerCallback(); }

    /** Shows a menu through the test hook or JUCE. */
    static void showMenu (const juce::PopupMenu& menu, std::function<void (int)> callback);

private:
    void timerCallback() override;
    void copyClipboard (const std::string& source, const std::string& targetFolder, bool replace);

    juce::TableListBox table;
    int pendingAction = 0;
    std::uint8_t actionPending = 0;
    juce::String folderPath;
    juce::StringArray names;
    juce::StringArray paths;
    juce::String title;
    juce::StringArray folderFlags;
    float scale;
    juce::Font cellFont { 14.0f };
    juce::Image folderIcon;
    int rowCount = 0;
    int level;
    PresetBrowserData* data;
    juce::PopupMenu menu;

    // A paste waiting for the answer to its question: what and into which listed folder were
    // fixed when it was asked.
    std::string pasteSource, pasteFolder;
    int pasteListingLevel = 0;
    int pasteAnswer = 0;
    std::uint8_t pasteAnswerPending = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TableDemoComponent)
};

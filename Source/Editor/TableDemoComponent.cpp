/*
 * Shows one folder's entries as a column of the preset browser: a folder-icon column and an
 * editable name column whose cells are EditableTextCustomComponent labels. Clicks and menu choices
 * call PresetBrowserData to load a preset, open a folder, set the clipboard or report a problem.
 * Menu and question callbacks only store an item and a pending flag, after checking a SafePointer.
 * The 40 ms timers of the column and of each cell then carry the item out on a later tick. Disk
 * changes go through a folder opened inside data->presetRoot.
 */
#include "TableDemoComponent.h"

#include "Editor/PresetBrowserData.h"
#include "Platform/PresetFiles.h"
#include "Platform/ProcessLauncher.h"

#include "VelmoraImages.h"

namespace
{
// One hook is shared by every column and cell in the process; it stays empty, and real JUCE menus
// are shown, until a test installs one.
TableDemoComponent::MenuShower& menuShowerForTests()
{
    static TableDemoComponent::MenuShower shower;
    return shower;
}

// Widens a base size by the page scale and truncates: base 125 gives 187 at scale 0.5, and stays
// 125 at scale 0.
int scaled (float base, float scale)
{
    return (int) (base * (1.0f + scale));
}
} // namespace

//==============================================================================
void TableDemoComponent::setMenuShowerForTests (MenuShower shower)
{
    // Replaces the hook for all columns and cells at once.
    menuShowerForTests() = std::move (shower);
}

void TableDemoComponent::showMenu (const juce::PopupMenu& menu, std::function<void (int)> callback)
{
    // A non-empty hook gets the menu and the callback, and no menu window is shown.
    if (auto& shower = menuShowerForTests())
        shower (menu, std::move (callback));
    else
        juce::PopupMenu (menu).showMenuAsync (juce::PopupMenu::Options(), std::move (callback));
}

//==============================================================================
TableDemoComponent::TableDemoComponent (const juce::String& folderPathToList,
                                        const juce::StringArray& namesToShow,
                                        const juce::StringArray& pathsToShow, const juce::String& titleToShow,
                                        const juce::StringArray& flagsToShow, int levelOfColumn,
                                        float scaleToUse, PresetBrowserData* dataToUse)
    : folderPath (folderPathToList),
      names (namesToShow),
      paths (pathsToShow),
      title (titleToShow),
      folderFlags (flagsToShow),
      scale (scaleToUse),
      level (levelOfColumn),
      data (dataToUse)
{
    // Each new column makes its level the shown one in the shared data and raises hideRequested
    // for the page.
    data->shownLevel = level;
    data->hideRequested = 1;

    addAndMakeVisible (table);
    // The table asks this object for rows and cells from now on; the destructor detaches it, so
    // the table, destroyed after that body, never calls into a half-destroyed column.
    table.setModel (this);

    // ImageCache keeps the decoded icon, so columns share it instead of decoding it again.
    folderIcon =
        juce::ImageCache::getFromMemory (VelmoraImages::foldericon_png, VelmoraImages::foldericon_pngSize);

    auto& header = table.getHeader();
    const auto columnFlags = juce::TableHeaderComponent::defaultFlags;
    const int iconWidth = scaled (15.0f, scale);
    const int nameWidth = scaled (125.0f, scale);
    // Minimum and maximum equal the width, so neither column can be dragged wider or narrower;
    // scale 0.5 gives 22 and 187 pixels.
    header.addColumn ("Dir", 1, iconWidth, iconWidth, iconWidth, columnFlags);
    header.addColumn (title, 2, nameWidth, nameWidth, nameWidth, columnFlags);
    // With no header menu and no auto-size item, nothing offers to change the fixed widths.
    header.setPopupMenuActive (false);
    table.setAutoSizeMenuOptionShown (false);

    table.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff808080));
    table.setOutlineThickness (1);

    // Carries out stored menu choices and paste answers; the destructor stops it first.
    startTimer (40);
}

TableDemoComponent::~TableDemoComponent()
{
    stopTimer();
    table.setModel (nullptr);
}

//==============================================================================
void TableDemoComponent::resized()
{
    table.setBoundsInset (juce::BorderSize<int> (8));
}

int TableDemoComponent::getNumRows()
{
    // The count is cached for selectedRowsChanged, which checks a row against it as well as
    // against names.
    rowCount = names.size();
    return rowCount;
}

void TableDemoComponent::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    const auto background = getLookAndFeel().findColour (juce::ListBox::backgroundColourId);

    // Selected rows get the light blue fill, and odd unselected rows are tinted 3% toward the text
    // colour; even ones are left unfilled.
    if (selected)
        g.fillAll (juce::Colour (selectedRowColour));
    else if (row % 2 != 0)
        g.fillAll (
            background.interpolatedWith (getLookAndFeel().findColour (juce::ListBox::textColourId), 0.03f));
}

void TableDemoComponent::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    // The table may paint rows past the list; those get nothing.
    if (row < 0 || row >= names.size())
        return;

    g.setColour (getLookAndFeel().findColour (juce::ListBox::textColourId));
    g.setFont (cellFont);

    if (columnId == 1)
    {
        // Only the exact text "true" marks a folder; any other flag is a file and gets no icon.
        // The icon is always 15 by 15, offset by the scale: at scale 0.5 it sits at x 6, y 2.5.
        if (folderFlags[row] == "true")
            g.drawImage (folderIcon,
                         juce::Rectangle<float> (4.0f * (1.0f + scale), scale + 2.0f, 15.0f, 15.0f),
                         juce::RectanglePlacement::stretchToFit);
    }
    else if (columnId == 2)
    {
        // The name's left inset grows by twice the scale: 10 px at scale 0, 11 at scale 0.5.
        g.drawText (names[row], (int) (2.0f * scale + 10.0f), 0, width - 4, height,
                    juce::Justification::centredLeft, true);
    }

    // A one-pixel strip at the cell's right edge, in the background colour, separates it from the
    // next column.
    g.setColour (getLookAndFeel().findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

juce::Component* TableDemoComponent::refreshComponentForCell (int row, int columnId, bool selected,
                                                              juce::Component* existing)
{
    // The table hands over any old component here. Deleting it and returning nullptr leaves the
    // icon column and out-of-range rows with no component.
    if (columnId != 2 || row < 0 || row >= names.size())
    {
        delete existing;
        return nullptr;
    }

    // For column 2 this method only ever returns name cells, so a non-null existing component is
    // cast back to that type.
    auto* cell = static_cast<EditableTextCustomComponent*> (existing);

    // Made once per cell; a reused cell gets this row's values from setRowAndColumn below.
    if (cell == nullptr)
        cell = new EditableTextCustomComponent (*this, data, paths[row], names[row], folderFlags[row], level,
                                                row);

    // A just-created folder is found by its name, and its row number is recorded in the shared
    // data.
    if (names[row] == data->newFolderName)
        data->newFolderRow = row;

    cell->setRowAndColumn (row, columnId);
    cell->setSelectedLook (selected);
    return cell;
}

void TableDemoComponent::selectedRowsChanged (int row)
{
    // Both the cached count and the array bound the row, so a stale selection after a shorter
    // listing does nothing.
    if (row < 0 || row >= rowCount || row >= names.size())
        return;

    // Same rule as the icon: a folder is opened at this column's level, and anything else is
    // loaded as a preset.
    if (folderFlags[row] == "true")
        data->requestOpenFolder (paths[row].toStdString(), level);
    else
        data->requestLoad (paths[row].toStdString());
}

void TableDemoComponent::backgroundClicked (const juce::MouseEvent& event)
{
    // Any click on empty space, left or right, makes this column's folder the current one.
    data->setCurrentFolder (folderPath.toStdString());

    // The raw flags must equal the right button alone, so right-clicking with Shift or another key
    // held shows no menu.
    if (event.mods.getRawFlags() != juce::ModifierKeys::rightButtonModifier)
        return;

    data->currentLevel = level;

    menu.clear();
    // Rename is shown but disabled on empty space. Paste is enabled only while the clipboard is
    // filled. The ids are the ones runPendingAction switches on.
    menu.addItem (1, "Rename", false);
    menu.addItem (2, "Open in file system");
    menu.addItem (4, "Paste", data->clipboardFilled != 0);
    menu.addItem (5, "New folder");

    showMenu (menu,
              [safeThis = juce::Component::SafePointer<TableDemoComponent> (this)] (int item)
              {
                  // The column may have been deleted while the menu was open; the choice is then
                  // dropped.
                  if (safeThis == nullptr)
                      return;

                  // The choice is stored, not run, and the timer carries it out on its next tick;
                  // a dismissed menu stores 0, which runPendingAction ignores.
                  safeThis->pendingAction = item;
                  safeThis->actionPending = 1;
                  safeThis->menu.clear();
              });
}

//==============================================================================
void TableDemoComponent::timerCallback()
{
    if (actionPending != 0)
    {
        // Cleared before running, so each stored choice runs once.
        actionPending = 0;
        runPendingAction (pendingAction);
    }

    if (pasteAnswerPending != 0)
    {
        pasteAnswerPending = 0;

        // The OK/Cancel box reports 1 for OK. On Cancel nothing is copied and the column is not
        // listed again.
        if (pasteAnswer == 1)
        {
            // The folder is opened inside the root now, not when the question was asked: it
            // may have been swapped for a link while the question was open.
            copyClipboard (pasteSource, pasteFolder, true);
            data->requestOpenFolder (pasteFolder, pasteListingLevel);
        }
    }
}

void TableDemoComponent::runPendingAction (int item)
{
    switch (item)
    {
        // Item 2 reveals this column's folder, 4 pastes into it and 5 makes a new folder in it;
        // Rename and a dismissed menu fall to default.
        case 2: ProcessLauncher::openFolder (folderPath.toStdString()); break;
        case 4:
            // The listing lands one level above the number passed, so level - 1 lists this
            // column's own folder again in its place.
            pasteClipboard (folderPath.toStdString(), level - 1,
                            "This Preset already exists. Do you want to replace it?", "OK");
            break;
        case 5: createNewFolder (folderPath, level); break;
        default: break;
    }
}

void TableDemoComponent::pasteClipboard (const std::string& targetFolder, int listingLevel,
                                         const juce::String& question, const juce::String& okText)
{
    // Nothing happens on an empty clipboard or an empty target path.
    if (data->clipboardFilled == 0 || targetFolder.empty())
        return;

    // auto drops the reference, so the source is held as its own copy for the rest of this paste.
    const auto source = data->clipboardPath;
    const auto name = PresetFiles::nameOf (source);
    const auto folder = PresetFiles::openInside (data->presetRoot, targetFolder);

    // A name PresetFiles refuses, or a target that cannot be opened inside the preset root, is
    // reported, and the target is listed again.
    if (! PresetFiles::isAcceptableName (name) || ! folder.isOpen())
    {
        data->reportProblem ("Preset not pasted", PresetBrowserData::cannotWriteLine (name, targetFolder));
        data->requestOpenFolder (targetFolder, listingLevel);
        return;
    }

    // A vanished source, or the preset pasted onto itself: there is nothing to copy, and the
    // target must not be touched.
    if (! PresetFiles::isFile (source) || PresetFiles::isSameFile (source, targetFolder + "/" + name))
    {
        // Only a vanished source is reported; a paste onto itself just lists the folder again.
        if (! PresetFiles::isFile (source))
            data->reportProblem ("Preset not pasted", "The copied preset \""
                                                          + juce::String::fromUTF8 (name.c_str())
                                                          + "\" can no longer be read.");

        data->requestOpenFolder (targetFolder, listingLevel);
        return;
    }

    // A file of the same name means asking first. This call returns at once, and the timer
    // finishes the paste once the answer is stored.
    if (folder.isFile (name))
    {
        // What is copied, and into which listed folder, is fixed now: the clipboard may
        // change while the question is open.
        pasteSource = source;
        pasteFolder = targetFolder;
        pasteListingLevel = listingLevel;

        juce::AlertWindow::showOkCancelBox (
            juce::MessageBoxIconType::NoIcon, "Preset already exists", question, okText, "Cancel", nullptr,
            juce::ModalCallbackFunction::create (
                [safeThis = juce::Component::SafePointer<TableDemoComponent> (this)] (int result)
                {
                    // An answer that arrives after the column is gone is dropped.
                    if (safeThis == nullptr)
                        return;

                    safeThis->pasteAnswer = result;
                    safeThis->pasteAnswerPending = 1;
                }));
        return;
    }

    // replace is false because no file of that name was found, so nothing is overwritten.
    copyClipboard (source, targetFolder, false);
    data->requestOpenFolder (targetFolder, listingLevel);
}

void TableDemoComponent::copyClipboard (const std::string& source, const std::string& targetFolder,
                                        bool replace)
{
    const auto name = PresetFiles::nameOf (source);
    using Result = PresetFiles::CopyResult;

    // Every copy result has a case: copied and sameFile are silent, and the rest are reported
    // under one title.
    switch (PresetFiles::openInside (data->presetRoot, targetFolder).copyFrom (source, name, replace))
    {
        case Result::copied:
        case Result::sameFile: break;
        case Result::sourceUnreadable:
            data->reportProblem ("Preset not pasted", "The copied preset \""
                                                          + juce::String::fromUTF8 (name.c_str())
                                                          + "\" can no longer be read.");
            break;
        case Result::targetExists:
            data->reportProblem ("Preset not pasted", "\"" + juce::String::fromUTF8 (name.c_str())
                                                          + "\" already exists in this folder.");
            break;
        case Result::failed:
            data->reportProblem ("Preset not pasted",
                                 PresetBrowserData::cannotWriteLine (name, targetFolder));
            break;
    }
}

void TableDemoComponent::createNewFolder (const juce::String& folder, int levelOfColumn)
{
    const auto folderPathText = folder.toStdString();
    auto parent = PresetFiles::openInside (data->presetRoot, folderPathText);
    // Tries "untitled folder", then "untitled folder 1", "untitled folder 2" and so on; with the
    // first two taken, the new folder is "untitled folder 2".
    juce::String name = "untitled folder";

    // Any entry takes a name, not only a folder: mkdir could not create over a file either.
    for (int n = 1; parent.isOpen() && parent.exists (name.toStdString()); ++n)
    {
        // The search stops at n = 10000, leaving the name "untitled folder 9999" for makeFolder.
        if (n > 9999)
            break;

        name = "untitled folder " + juce::String (n);
    }

    // A parent that did not open skips the search and reaches here too. A failure is reported with
    // the name PresetFiles::nameOf gives the folder.
    if (! parent.makeFolder (name.toStdString()))
    {
        data->reportProblem ("Folder not created",
                             "No new folder could be made in the folder \""
                                 + juce::String::fromUTF8 (PresetFiles::nameOf (folderPathText).c_str())
                                 + "\".");
        return;
    }

    // The page finds the folder by the path its listing gives it, the one the column shows.
    const auto shownPath = folder + "/" + name;
    // levelOfColumn - 1 follows the same level convention as the listings above.
    data->requestNewFolder (shownPath, name, folder, levelOfColumn - 1);
}

void TableDemoComponent::renameEntry (int row, const juce::String& newName)
{
    // A row past the paths renames nothing and lists nothing.
    if (row < 0 || row >= paths.size())
        return;

    const auto oldPath = paths[row].toStdString();
    const auto folderPathText = PresetFiles::parentOf (oldPath);
    const auto oldName = PresetFiles::nameOf (oldPath);
    const auto name = newName.toStdString();
    // Checks run in order: a refused name, then a name already in the folder, then the rename
    // itself, which never replaces. Only a successful rename changes the shown name.
    auto folder = PresetFiles::openInside (data->presetRoot, folderPathText);

    // A name starting with "." would hide the entry from every column.
    if (const auto refused = PresetBrowserData::whyNameIsRefused (name); refused.isNotEmpty())
        data->reportProblem ("Not renamed", refused);
    else if (folder.exists (name))
        data->reportProblem ("Not renamed", "\"" + newName + "\" already exists in this folder.");
    else if (folder.renameNoReplace (oldName, name))
        names.set (row, newName);
    else
        data->reportProblem (
            "Not renamed",
            "\"" + juce::String::fromUTF8 (oldName.c_str()) + "\" could not be renamed in the folder \""
                + juce::String::fromUTF8 (PresetFiles::nameOf (folderPathText).c_str()) + "\".");

    // The folder is listed again whatever the outcome, so a refused or failed rename shows the old
    // name once more.
    data->requestOpenFolder (folderPathText, level - 1);
}

//==============================================================================
TableDemoComponent::EditableTextCustomComponent::EditableTextCustomComponent (
    TableDemoComponent& ownerColumn, PresetBrowserData* dataToUse, const juce::String& pathOfRow,
    const juce::String& nameOfRow, const juce::String& folderFlag, int levelOfColumn, int rowToShow)
    : level (levelOfColumn),
      data (dataToUse),
      isFolder (folderFlag),
      owner (ownerColumn),
      row (rowToShow),
      path (pathOfRow),
      name (nameOfRow)
{
    // Edits on single and double click, and losing focus discards the edit. Label starts a
    // single-click edit in mouseUp, which is overridden empty here, so a double click, the menu's
    // Rename or a rename request opens the editor.
    setEditable (true, true, true);
    // Polls the shared rename request and this cell's stored menu choices.
    startTimer (40);
}

TableDemoComponent::EditableTextCustomComponent::~EditableTextCustomComponent()
{
    stopTimer();
}

void TableDemoComponent::EditableTextCustomComponent::setRowAndColumn (int newRow, int newColumnId)
{
    // Setting a label's text closes its editor: the table refreshes its cells on every
    // selection change, which must not end a rename that was just opened on the same row.
    if (newRow != row || getText() != owner.names[newRow])
        setText (owner.names[newRow], juce::dontSendNotification);

    // The table reuses cells for other rows, so every value the actions use is read again from the
    // column's arrays.
    row = newRow;
    columnId = newColumnId;
    name = owner.names[row];
    path = owner.paths[row];
    isFolder = owner.folderFlags[row];
}

void TableDemoComponent::EditableTextCustomComponent::setSelectedLook (bool selected)
{
    // The selection's light blue is light, and so is the V4 looks' label text: a selected
    // name is drawn black, which reads on it in every look.
    if (selected)
        setColour (juce::Label::textColourId, juce::Colour (selectedTextColour));
    else
        removeColour (juce::Label::textColourId);
}

void TableDemoComponent::EditableTextCustomComponent::mouseDown (const juce::MouseEvent& event)
{
    // Label's own mouseDown is replaced, so the row is selected here; false marks this as the
    // mouse-down, not the mouse-up.
    owner.table.selectRowsBasedOnModifierKeys (row, event.mods, false);

    // A click in a column left of the shown one makes it the shown level and raises hideRequested,
    // as a new column does.
    if (level < data->shownLevel)
    {
        data->shownLevel = level;
        data->hideRequested = 1;
    }

    const auto entry = path.toStdString();
    const bool folder = isFolder == "true";

    // A folder becomes the current folder one level deeper; a file makes its parent current at
    // this level.
    if (folder)
    {
        data->setCurrentFolder (entry);
        data->currentLevel = level + 1;
    }
    else
    {
        data->setCurrentFolder (PresetFiles::parentOf (entry));
        data->currentLevel = level;
    }

    if (event.mods.isRightButtonDown())
    {
        menuPath = entry;
        menu.clear();
        menu.addItem (1, "Rename");
        menu.addItem (2, "Open in file system");

        // Id 4 is Paste for a folder and Delete for a file, so the callback stores them in
        // separate slots by the captured folder flag.
        if (folder)
            menu.addItem (4, "Paste", data->clipboardFilled != 0);
        else
        {
            menu.addItem (3, "Copy");
            menu.addItem (4, "Delete");
        }

        showMenu (
            menu,
            [safeThis = juce::Component::SafePointer<EditableTextCustomComponent> (this), folder] (int item)
            {
                if (safeThis == nullptr)
                    return;

                if (folder)
                {
                    safeThis->folderAction = item;
                    safeThis->folderActionPending = 1;
                }
                else
                {
                    safeThis->fileAction = item;
                    safeThis->fileActionPending = 1;
                }

                safeThis->menu.clear();
            });
        // A right click only shows the menu; it neither opens a folder nor loads a preset.
        return;
    }

    if (folder)
        data->requestOpenFolder (entry, level);
    else
        data->requestLoad (entry);
}

void TableDemoComponent::EditableTextCustomComponent::timerCallback()
{
    // Shows the editor when the shared data holds a rename request for this cell's level and row;
    // the test also clears the request.
    if (data->testAndClearRenameRequest (level, row))
        showEditor();

    if (folderActionPending != 0)
    {
        folderActionPending = 0;
        runFolderAction (folderAction);
    }

    if (fileActionPending != 0)
    {
        fileActionPending = 0;
        runFileAction (fileAction);
    }
}

void TableDemoComponent::EditableTextCustomComponent::runFileAction (int item)
{
    switch (item)
    {
        case 1: showEditor(); break;
        // A file's menu reveals the folder it is in.
        case 2: ProcessLauncher::openFolder (PresetFiles::parentOf (menuPath)); break;
        // Copy only records the path; the file is read when it is pasted.
        case 3: data->setClipboard (menuPath); break;
        case 4:
        {
            // Deleted in the folder opened inside the root now, never through a link that
            // replaced it.
            const auto fileName = PresetFiles::nameOf (menuPath);

            if (! PresetFiles::openInside (data->presetRoot, PresetFiles::parentOf (menuPath))
                      .removeFile (fileName))
                data->reportProblem ("Preset not deleted", "\"" + juce::String::fromUTF8 (fileName.c_str())
                                                               + "\" could not be deleted.");

            // The parent is listed again whether the delete succeeded or not.
            data->requestOpenFolder (PresetFiles::parentOf (menuPath), level - 1);
            break;
        }
        default: break;
    }
}

void TableDemoComponent::EditableTextCustomComponent::runFolderAction (int item)
{
    switch (item)
    {
        case 1: showEditor(); break;
        case 2: ProcessLauncher::openFolder (menuPath); break;
        case 4:
            // A folder cell passes its own level, so the folder's listing lands one level deeper.
            owner.pasteClipboard (menuPath, level, "This preset already exists. Do you want to replace it?",
                                  "Ok");
            break;
        default: break;
    }
}

void TableDemoComponent::EditableTextCustomComponent::textWasEdited()
{
    // Called when an edit is committed; the row is the one the cell shows now.
    owner.renameEntry (row, getText());
}

void TableDemoComponent::EditableTextCustomComponent::inputAttemptWhenModal()
{
    // A click outside the open editor commits the typed name as Return would.
    if (auto* textEditor = getCurrentTextEditor())
        textEditorReturnKeyPressed (*textEditor);
}

void TableDemoComponent::EditableTextCustomComponent::paint (juce::Graphics& g)
{
    auto& lf = getLookAndFeel();

    // Under a look-and-feel other than V4, the label colour is set to black on the look-and-feel
    // itself, so it holds for every label drawn with that look.
    if (dynamic_cast<juce::LookAndFeel_V4*> (&lf) == nullptr)
        lf.setColour (juce::Label::textColourId, juce::Colour (0xff000000));

    lf.drawLabel (g, *this);
}

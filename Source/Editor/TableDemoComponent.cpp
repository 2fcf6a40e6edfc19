#include "TableDemoComponent.h"

#include "Editor/PresetBrowserData.h"
#include "Platform/PresetFiles.h"
#include "Platform/ProcessLauncher.h"

#include "VelmoraImages.h"

namespace
{
TableDemoComponent::MenuShower& menuShowerForTests()
{
    static TableDemoComponent::MenuShower shower;
    return shower;
}

int scaled (float base, float scale)
{
    return (int) (base * (1.0f + scale));
}
} // namespace

//==============================================================================
void TableDemoComponent::setMenuShowerForTests (MenuShower shower)
{
    menuShowerForTests() = std::move (shower);
}

void TableDemoComponent::showMenu (const juce::PopupMenu& menu, std::function<void (int)> callback)
{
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
    data->shownLevel = level;
    data->hideRequested = 1;

    addAndMakeVisible (table);
    table.setModel (this);

    folderIcon =
        juce::ImageCache::getFromMemory (VelmoraImages::foldericon_png, VelmoraImages::foldericon_pngSize);

    auto& header = table.getHeader();
    const auto columnFlags = juce::TableHeaderComponent::defaultFlags;
    const int iconWidth = scaled (15.0f, scale);
    const int nameWidth = scaled (125.0f, scale);
    header.addColumn ("Dir", 1, iconWidth, iconWidth, iconWidth, columnFlags);
    header.addColumn (title, 2, nameWidth, nameWidth, nameWidth, columnFlags);
    header.setPopupMenuActive (false);
    table.setAutoSizeMenuOptionShown (false);

    table.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff808080));
    table.setOutlineThickness (1);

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
    rowCount = names.size();
    return rowCount;
}

void TableDemoComponent::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    const auto background = getLookAndFeel().findColour (juce::ListBox::backgroundColourId);

    if (selected)
        g.fillAll (juce::Colour (0xffadd8e6));
    else if (row % 2 != 0)
        g.fillAll (
            background.interpolatedWith (getLookAndFeel().findColour (juce::ListBox::textColourId), 0.03f));
}

void TableDemoComponent::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    if (row < 0 || row >= names.size())
        return;

    g.setColour (getLookAndFeel().findColour (juce::ListBox::textColourId));
    g.setFont (cellFont);

    if (columnId == 1)
    {
        if (folderFlags[row] == "true")
            g.drawImage (folderIcon,
                         juce::Rectangle<float> (4.0f * (1.0f + scale), scale + 2.0f, 15.0f, 15.0f),
                         juce::RectanglePlacement::stretchToFit);
    }
    else if (columnId == 2)
    {
        g.drawText (names[row], (int) (2.0f * scale + 10.0f), 0, width - 4, height,
                    juce::Justification::centredLeft, true);
    }

    g.setColour (getLookAndFeel().findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

juce::Component* TableDemoComponent::refreshComponentForCell (int row, int columnId, bool,
                                                              juce::Component* existing)
{
    if (columnId != 2 || row < 0 || row >= names.size())
    {
        delete existing;
        return nullptr;
    }

    auto* cell = static_cast<EditableTextCustomComponent*> (existing);

    if (cell == nullptr)
        cell = new EditableTextCustomComponent (*this, data, paths[row], names[row], folderFlags[row], level,
                                                row);

    if (names[row] == data->newFolderName)
        data->newFolderRow = row;

    cell->setRowAndColumn (row, columnId);
    return cell;
}

void TableDemoComponent::selectedRowsChanged (int row)
{
    if (row < 0 || row >= rowCount || row >= names.size())
        return;

    if (folderFlags[row] == "true")
        data->requestOpenFolder (paths[row].toStdString(), level);
    else
        data->requestLoad (paths[row].toStdString());
}

void TableDemoComponent::backgroundClicked (const juce::MouseEvent& event)
{
    data->setCurrentFolder (folderPath.toStdString());

    if (event.mods.getRawFlags() != juce::ModifierKeys::rightButtonModifier)
        return;

    data->currentLevel = level;

    menu.clear();
    menu.addItem (1, "Rename", false);
    menu.addItem (2, "Open in file system");
    menu.addItem (4, "Paste", data->clipboardFilled != 0);
    menu.addItem (5, "New folder");

    showMenu (menu,
              [safeThis = juce::Component::SafePointer<TableDemoComponent> (this)] (int item)
              {
                  if (safeThis == nullptr)
                      return;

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
        actionPending = 0;
        runPendingAction (pendingAction);
    }

    if (pasteAnswerPending != 0)
    {
        pasteAnswerPending = 0;

        if (pasteAnswer == 1)
        {
            PresetFiles::copyFile (pasteSource, pasteTarget, true);
            data->requestOpenFolder (pasteFolder, pasteListingLevel);
        }
    }
}

void TableDemoComponent::runPendingAction (int item)
{
    switch (item)
    {
        case 2: ProcessLauncher::openFolder (folderPath.toStdString()); break;
        case 4:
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
    if (data->clipboardFilled == 0 || targetFolder.empty())
        return;

    const auto source = data->clipboardPath;
    const auto name = PresetFiles::nameOf (source);

    if (! PresetFiles::isAcceptableName (name))
        return;

    // Where the copy lands is settled now: the folder may have been replaced by a link since
    // it was listed.
    const auto resolvedFolder = PresetFiles::resolveInside (data->presetRoot, targetFolder);

    if (resolvedFolder.empty())
    {
        data->requestOpenFolder (targetFolder, listingLevel);
        return;
    }

    const auto target = resolvedFolder + "/" + name;

    // A vanished source, or the preset pasted onto itself: there is nothing to copy, and the
    // target must not be touched.
    if (! PresetFiles::isFile (source) || PresetFiles::isSameFile (source, target))
    {
        data->requestOpenFolder (targetFolder, listingLevel);
        return;
    }

    if (PresetFiles::isFile (target))
    {
        pasteSource = source;
        pasteTarget = target;
        pasteFolder = targetFolder;
        pasteListingLevel = listingLevel;

        juce::AlertWindow::showOkCancelBox (
            juce::MessageBoxIconType::NoIcon, "Preset already exists", question, okText, "Cancel", nullptr,
            juce::ModalCallbackFunction::create (
                [safeThis = juce::Component::SafePointer<TableDemoComponent> (this)] (int result)
                {
                    if (safeThis == nullptr)
                        return;

                    safeThis->pasteAnswer = result;
                    safeThis->pasteAnswerPending = 1;
                }));
        return;
    }

    PresetFiles::copyFile (source, target, false);
    data->requestOpenFolder (targetFolder, listingLevel);
}

void TableDemoComponent::createNewFolder (const juce::String& folder, int levelOfColumn)
{
    const auto parent = PresetFiles::resolveInside (data->presetRoot, folder.toStdString());

    if (parent.empty())
        return;

    juce::String name = "untitled folder";

    // Any entry takes a name, not only a folder: mkdir could not create over a file either.
    for (int n = 1; PresetFiles::exists (parent + "/" + name.toStdString()); ++n)
    {
        if (n > 9999)
            return;

        name = "untitled folder " + juce::String (n);
    }

    const auto candidate = parent + "/" + name.toStdString();

    if (! PresetFiles::makeNewFolder (candidate))
        return;

    // The page finds the folder by the path its listing gives it, the one the column shows.
    const auto shownPath = folder + "/" + name;
    data->requestNewFolder (shownPath, name, folder, levelOfColumn - 1);
}

void TableDemoComponent::renameEntry (int row, const juce::String& newName)
{
    if (row < 0 || row >= paths.size())
        return;

    const auto oldPath = paths[row].toStdString();
    const auto folder = PresetFiles::parentOf (oldPath);
    const auto name = newName.toStdString();

    const auto resolvedFolder = PresetFiles::resolveInside (data->presetRoot, folder);

    // A name starting with "." would hide the entry from every column.
    if (PresetFiles::isAcceptableName (name) && name[0] != '.' && ! resolvedFolder.empty())
    {
        names.set (row, newName);
        const auto entry = resolvedFolder + "/" + PresetFiles::nameOf (oldPath);
        PresetFiles::renameNoReplace (entry, resolvedFolder + "/" + name);
    }

    data->requestOpenFolder (folder, level - 1);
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
    setEditable (true, true, true);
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

    row = newRow;
    columnId = newColumnId;
    name = owner.names[row];
    path = owner.paths[row];
    isFolder = owner.folderFlags[row];
}

void TableDemoComponent::EditableTextCustomComponent::mouseDown (const juce::MouseEvent& event)
{
    owner.table.selectRowsBasedOnModifierKeys (row, event.mods, false);

    if (level < data->shownLevel)
    {
        data->shownLevel = level;
        data->hideRequested = 1;
    }

    const auto entry = path.toStdString();
    const bool folder = isFolder == "true";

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
        return;
    }

    if (folder)
        data->requestOpenFolder (entry, level);
    else
        data->requestLoad (entry);
}

void TableDemoComponent::EditableTextCustomComponent::timerCallback()
{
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
        case 2: ProcessLauncher::openFolder (PresetFiles::parentOf (menuPath)); break;
        case 3: data->setClipboard (menuPath); break;
        case 4:
        {
            // Deleted where the folder is now, never through a link that replaced it.
            const auto folder =
                PresetFiles::resolveInside (data->presetRoot, PresetFiles::parentOf (menuPath));

            if (! folder.empty())
                PresetFiles::removeFile (folder + "/" + PresetFiles::nameOf (menuPath));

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
            owner.pasteClipboard (menuPath, level, "This preset already exists. Do you want to replace it?",
                                  "Ok");
            break;
        default: break;
    }
}

void TableDemoComponent::EditableTextCustomComponent::textWasEdited()
{
    owner.renameEntry (row, getText());
}

void TableDemoComponent::EditableTextCustomComponent::inputAttemptWhenModal()
{
    if (auto* textEditor = getCurrentTextEditor())
        textEditorReturnKeyPressed (*textEditor);
}

void TableDemoComponent::EditableTextCustomComponent::paint (juce::Graphics& g)
{
    auto& lf = getLookAndFeel();

    if (dynamic_cast<juce::LookAndFeel_V4*> (&lf) == nullptr)
        lf.setColour (juce::Label::textColourId, juce::Colour (0xff000000));

    lf.drawLabel (g, *this);
}

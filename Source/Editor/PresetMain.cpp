#include "PresetMain.h"

#include "Core/Conversions.h"
#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Platform/PresetFiles.h"
#include "Platform/SystemPaths.h"

#include "VelmoraImages.h"

namespace
{
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace

PresetMain::PresetMain (DeviceDefinition* definitionToUse, GlobalData* globalDataToUse)
    : globalData (globalDataToUse),
      definition (definitionToUse),
      scale (globalDataToUse->guiScale)
{
    addAndMakeVisible (nameField);
    nameField.setMultiLine (false);
    nameField.setReadOnly (false);
    nameField.setScrollbarsShown (false);
    nameField.setCaretVisible (true);
    nameField.setPopupMenuEnabled (false);
    nameField.setColour (juce::TextEditor::textColourId, juce::Colour (0xffffffff));
    nameField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    nameField.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xff000000));
    nameField.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    nameField.setColour (juce::TextEditor::shadowColourId, juce::Colour (0x00ffffff));
    nameField.setColour (juce::CaretComponent::caretColourId, juce::Colour (0xffffffff));
    nameField.setText (TRANS ("Presetname"), true);

    addAndMakeVisible (saveButton);
    saveButton.setButtonText ("Save");
    saveButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xb3b2b2b2));
    saveButton.addListener (this);

    background =
        juce::ImageCache::getFromMemory (VelmoraImages::presetPage_jpg, VelmoraImages::presetPage_jpgSize);

    // With no usable home there is nowhere to keep presets: the page stays empty instead of
    // creating folders relative to whatever the host's working directory is.
    const auto documents = SystemPaths::getDocumentsFolder();

    if (documents != juce::File())
    {
        const auto orsolent = documents.getFullPathName().toStdString() + "/Orsolent";
        const auto presets = orsolent + "/Presets";
        presetRoot = presets + "/" + definition->getLogTag();

        PresetFiles::createFolder (documents.getFullPathName().toStdString());
        PresetFiles::createFolder (orsolent);
        PresetFiles::createFolder (presets);
        PresetFiles::createFolder (presetRoot);

        // Saves and copies killed mid-write (a crashed host) leave their temporaries behind;
        // nothing else ever removes them.
        PresetFiles::removeStaleTemporaries (presetRoot, staleTemporarySeconds);
    }

    // Outcomes of loads and saves asked for by an earlier page are not this page's to tell.
    globalData->presetLoadOutcome = 0;
    globalData->presetSaveFailed = 0;

    data.presetRoot = presetRoot;
    data.currentFolder = presetRoot;
    data.clearRows();
    findPresetObjects (presetRoot, -1);
    columns[0] = makeColumn (0, presetRoot);
    addAndMakeVisible (*columns[0]);

    startTimer (40);
}

PresetMain::~PresetMain()
{
    stopTimer();
    saveButton.removeListener (this);

    for (auto& column : columns)
        column.reset();
}

void PresetMain::setScale (float newScale)
{
    scale = newScale;
}

TableDemoComponent* PresetMain::getColumn (int level) const
{
    return level >= 0 && level < maxColumns ? columns[(size_t) level].get() : nullptr;
}

//==============================================================================
void PresetMain::findPresetObjects (const std::string& folder, int level)
{
    const int n = level + 1;

    if (n < 0 || n >= maxColumns)
        return;

    data.currentFolder = folder;
    levelTitles[(size_t) n] = fromUtf8 (PresetFiles::nameOf (folder));
    data.clearRows();
    levelNames[(size_t) n].clear();
    levelFolderFlags[(size_t) n].clear();
    levelPaths[(size_t) n].clear();

    // A folder that has become a link out of the tree is not shown: its entries would be
    // acted on outside.
    const auto entries = PresetFiles::resolveInside (presetRoot, folder).empty()
                             ? std::vector<PresetFiles::Entry>()
                             : PresetFiles::listFolder (folder, IsValidUtf8);

    for (const auto& entry : entries)
    {
        const auto path = folder + "/" + entry.name;
        data.addRow (entry.isFolder ? 1 : 0, entry.name, path, n);
        levelNames[(size_t) n].add (fromUtf8 (entry.name));
        levelPaths[(size_t) n].add (fromUtf8 (path));
        levelFolderFlags[(size_t) n].add (entry.isFolder ? "true" : "false");
    }

    // The first row always carries the level, even for an empty folder.
    if (entries.empty())
        data.addRow (0, "", "", n);
}

std::unique_ptr<TableDemoComponent> PresetMain::makeColumn (int g, const std::string& folder)
{
    return std::make_unique<TableDemoComponent> (fromUtf8 (folder), levelNames[(size_t) g],
                                                 levelPaths[(size_t) g], levelTitles[(size_t) g],
                                                 levelFolderFlags[(size_t) g], g, scale, &data);
}

juce::Rectangle<int> PresetMain::columnBounds (int g) const
{
    return { s ((float) columnX[(size_t) g]), s (5.0f), s (150.0f),
             s ((float) (definition->getPanelHeight() - 10)) };
}

void PresetMain::placeColumn (int g, const std::string& folder)
{
    columns[(size_t) g] = makeColumn (g, folder);
    addAndMakeVisible (*columns[(size_t) g]);
    columns[(size_t) g]->setBounds (columnBounds (g));
}

//==============================================================================
void PresetMain::timerCallback()
{
    if (data.hideRequested != 0)
    {
        data.hideRequested = 0;

        for (int g = 0; g < maxColumns; ++g)
            if (data.shownLevel < g && columns[(size_t) g] != nullptr)
                columns[(size_t) g]->setVisible (false);
    }

    if (data.requestPending != 0)
    {
        data.requestPending = 0;

        if (data.requestOpensFolder != 0)
        {
            const int g = data.requestLevel + 1;

            if (data.skipNextOpen != 0)
            {
                data.skipNextOpen = 0;
            }
            else if (g >= 0 && g < maxColumns)
            {
                const auto folder = data.requestPath;
                findPresetObjects (folder, data.requestLevel);
                placeColumn (g, folder);

                for (int deeper = g + 1; deeper < maxColumns; ++deeper)
                    if (columns[(size_t) deeper] != nullptr)
                        columns[(size_t) deeper]->setVisible (false);
            }
        }
        else
        {
            // The name field shows the preset once the processor has loaded it.
            globalData->SetPresetToLoad (data.requestPath);
        }
    }

    if (const int outcome = globalData->presetLoadOutcome.exchange (0); outcome != 0)
    {
        const auto name = PresetFiles::nameOf (globalData->getPresetLoadOutcomePath());

        if (outcome == GlobalData::presetLoaded)
            nameField.setText (fromUtf8 (name), true);
        else
            data.reportProblem ("Preset not loaded",
                                "\"" + fromUtf8 (name) + "\" could not be read as a preset.");
    }

    if (GlobalData::testAndClear (globalData->presetSaveFailed))
    {
        const auto path = globalData->getPresetSaveFailedPath();
        data.reportProblem (
            "Preset not saved",
            PresetBrowserData::cannotWriteLine (PresetFiles::nameOf (path), PresetFiles::parentOf (path)));
    }

    if (GlobalData::testAndClear (globalData->presetSaved))
        data.requestOpenFolder (data.currentFolder, data.currentLevel - 1);

    if (data.problemPending != 0)
    {
        data.problemPending = 0;
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, data.problemTitle,
                                                data.problemLine);
    }

    if (data.newFolderPending != 0)
    {
        data.newFolderPending = 0;
        const int g = data.newFolderLevel + 1;

        if (g < 0 || g >= maxColumns)
            return;

        const auto parent = data.newFolderParent.toStdString();
        findPresetObjects (parent, data.newFolderLevel);
        placeColumn (g, parent);

        // The folder just made, found by its name: it may have been renamed or removed
        // meanwhile, and then nothing is selected or renamed.
        auto& column = *columns[(size_t) g];
        const int row = column.getNames().indexOf (data.newFolderName);

        if (row < 0)
            return;

        data.newFolderRow = row;
        column.getTable().selectRow (row);
        data.setRenameRequest (g, row);

        // Selecting posts an open request for the new, empty folder; it is dropped on the
        // next tick, and the mark is set only when there is such a request to drop.
        if (data.requestPending != 0 && data.requestOpensFolder != 0
            && data.requestPath == data.newFolderPath.toStdString())
            data.skipNextOpen = 1;
    }
}

void PresetMain::buttonClicked (juce::Button* button)
{
    if (button != &saveButton || presetRoot.empty() || data.currentFolder.empty())
        return;

    const auto text = nameField.getText();
    const auto typed = text.toStdString();
    const bool hasExtension = text.length() >= 4 && text.contains (".fxb");
    const auto name = typed + (hasExtension ? "" : ".fxb");

    // Anything that could name a path outside the current folder is refused, and so is a
    // name starting with "." (an empty one gives ".fxb"): the columns do not list such files,
    // so the preset would be written where the user never sees it.
    auto refused = PresetBrowserData::whyNameIsRefused (typed);

    if (refused.isEmpty())
        refused = PresetBrowserData::whyNameIsRefused (name);

    if (refused.isNotEmpty())
    {
        data.reportProblem ("Preset not saved", refused);
        return;
    }

    // The processor opens the folder inside the root again when it writes; this early look
    // only spares the user a question about a folder that cannot be written to anyway.
    const auto folder = data.currentFolder;

    if (! PresetFiles::openInside (presetRoot, folder).isOpen())
    {
        data.reportProblem ("Preset not saved", PresetBrowserData::cannotWriteLine (name, folder));
        return;
    }

    globalData->SetPresetToSave (fromUtf8 (folder + "/" + name), presetRoot);
    globalData->savePresetRequested = 1;
}

//==============================================================================
void PresetMain::paint (juce::Graphics& g)
{
    const int h = definition->getPanelHeight();

    g.fillAll (juce::Colour (0xff07305c));

    g.setColour (juce::Colour (0x29ffffff));
    g.fillRect (s (-4), s (-4), s (166), s (284));
    g.setColour (juce::Colour (0x16ffffff));
    g.fillRect (s (163), s (-4), s (166), s (284));
    g.setColour (juce::Colour (0x0fffffff));
    g.fillRect (s (330), s (-4), s (166), s (284));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xec00cdff), (float) s (792), (float) s (216),
                                             juce::Colour (0x00ffffff), (float) s (672), (float) s (72),
                                             true));
    g.fillRect (s (552), s (-4), s (251), s (282));

    g.setOpacity (0.5f);
    g.drawImage (background,
                 juce::Rectangle<float> ((float) s (-4), (float) s (-4), (float) s (1280), (float) s (800)),
                 juce::RectanglePlacement::stretchToFit);
    g.setOpacity (1.0f);

    g.setColour (juce::Colour (0xffffffff));
    g.drawRoundedRectangle (juce::Rectangle<float> ((float) s (641), (float) s ((float) (h - 45)),
                                                    (float) s (150), (float) s (15)),
                            5.0f, 2.0f);

    nameField.setBounds (s (641), s ((float) (h - 45)), s (152), s (15));
    saveButton.setBounds (s (641), s ((float) (h - 25)), s (152), s (15));
}

void PresetMain::resized()
{
    for (int g = 0; g < maxColumns; ++g)
        if (columns[(size_t) g] != nullptr)
            columns[(size_t) g]->setBounds (columnBounds (g));
}

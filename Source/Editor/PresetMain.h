#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <string>

#include "Editor/PresetBrowserData.h"
#include "Editor/TableDemoComponent.h"

class DeviceDefinition;
class GlobalData;

/** The preset browser page: folder columns under the preset root
    (<Documents>/Orsolent/Presets/<product>), a name field and "Save".

    It never reads or writes preset content: paths go to the processor through GlobalData
    (save and load requests), and the processor raises presetSaved after writing. Columns and
    cells post their requests into the page's PresetBrowserData; the page's 40 ms timer lists
    folders and replaces columns, so no column is deleted inside its own callback.

    Folders deeper than the three column positions are not listed; a column lists every entry
    of its folder except names starting with "." (hidden ones, and the temporaries of writes
    in progress) and names that are no valid UTF-8. Every write opens its folder inside the
    preset root at the moment it writes (PresetFiles::openInside), the processor's save too.
    A failed or refused action, and a preset that could not be read, are told in one line in
    a message box; the name field names a preset only once it has loaded. Without a usable
    home folder there is no preset root: the columns stay empty and "Save" does nothing.

    Message thread only. The editor owns the page; the definition and GlobalData are borrowed
    and must outlive it.
*/
class PresetMain : public juce::Component, private juce::Timer, private juce::Button::Listener
{
public:
    PresetMain (DeviceDefinition* definition, GlobalData* globalData);
    ~PresetMain() override;

    /** The GUI size factor s; every coordinate is multiplied by 1 + s. */
    void setScale (float s);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Lists folder into the tables of level + 1 and into data.rows. Levels without a column
        position are ignored.
    */
    void findPresetObjects (const std::string& folder, int level);

    /** A new column for level g showing the last listing of that level. */
    std::unique_ptr<TableDemoComponent> makeColumn (int g, const std::string& folder);

    //==============================================================================
    /** Column positions: levels 0 to maxColumns - 1. */
    static constexpr int maxColumns = 3;

    /** A temporary of our own in the preset tree unchanged for this long was left by a
        writer that died; the page removes it when it is made.
    */
    static constexpr int staleTemporarySeconds = 60;

    /** The preset root, or empty when there is no usable Documents folder. */
    const std::string& getPresetRoot() const noexcept { return presetRoot; }
    PresetBrowserData& getData() noexcept { return data; }
    TableDemoComponent* getColumn (int level) const;
    juce::TextEditor& getNameField() noexcept { return nameField; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }

    /** One tick of the page timer at once; for tests that drive the page themselves. */
    void runTimerTickNow() { timerCallback(); }

private:
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;
    void placeColumn (int g, const std::string& folder);
    juce::Rectangle<int> columnBounds (int g) const;
    int s (float base) const { return (int) (base * (1.0f + scale)); }

    PresetBrowserData data;
    GlobalData* globalData;
    DeviceDefinition* definition;
    float scale = 0.1f;
    juce::Image background;
    std::array<int, maxColumns> columnX { 7, 170, 340 };
    juce::TextEditor nameField { "new text editor" };
    juce::TextButton saveButton { "new button" };
    std::array<std::unique_ptr<TableDemoComponent>, maxColumns> columns;
    std::array<juce::StringArray, maxColumns> levelNames, levelPaths, levelFolderFlags;
    std::array<juce::String, maxColumns> levelTitles;
    std::string presetRoot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMain)
};

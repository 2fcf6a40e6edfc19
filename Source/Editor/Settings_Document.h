#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class GlobalData;

/** The preferences window: a desktop window with the tabs "Device", "Plugin" and "Balance",
    whose controls write straight into the instance's GlobalData.

    Deletes itself when its close button is pressed. It borrows GlobalData, so the instance
    deletes a window still open before it frees GlobalData (VelmoraProcessor::keepInstanceWindow).
    Message thread only.
*/
class Settings_Document : public juce::DocumentWindow
{
public:
    /** @param unused  kept for the window's callers; not read */
    Settings_Document (const juce::String& title, juce::Colour backgroundColour, int unused,
                       GlobalData* globalData);

    void paint (juce::Graphics& g) override;
    void resized() override {}
    void closeButtonPressed() override;

    juce::TabbedComponent* getTabs() const { return tabs; }

private:
    juce::TabbedComponent* tabs = nullptr; // owned as the content component
    GlobalData* globalData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Settings_Document)
};

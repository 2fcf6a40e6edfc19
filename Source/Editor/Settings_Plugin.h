#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class GlobalData;

/** The "Plugin" page: editor size, knob resolution and whether empty host presets are
    ignored. Each change is stored in GlobalData, saved into "GuiSettings.txt" at once, and,
    for size and resolution, raises the editor's flag. Message thread only.
*/
class Settings_Plugin : public juce::Component, public juce::Button::Listener, public juce::Slider::Listener
{
public:
    explicit Settings_Plugin (GlobalData* globalData);
    ~Settings_Plugin() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;

    juce::Slider& getSizeSlider() { return sizeSlider; }
    juce::Slider& getResolutionSlider() { return resolutionSlider; }
    juce::ToggleButton& getZeroPresetToggle() { return zeroPresetToggle; }

private:
    juce::LookAndFeel_V4 lookAndFeel;
    GlobalData* globalData;

    juce::GroupComponent sizeGroup { "new group", "Plugin size" };
    juce::Slider sizeSlider { "new slider" };
    juce::Label smallLabel { "new label", "small\n" };
    juce::Label bigLabel { "new label", "big\n" };
    juce::GroupComponent resolutionGroup { "new group", "Poti resolution" };
    juce::Slider resolutionSlider { "new slider" };
    juce::Label highLabel { "new label", "high\n" };
    juce::Label lowLabel { "new label", "low\n" };
    juce::ToggleButton zeroPresetToggle { "Ignore emptpy presets (ProTools)" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Settings_Plugin)
};

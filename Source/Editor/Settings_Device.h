#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class GlobalData;

/** The "Device" page: the unit's screen brightness. Moving the slider stores the value in
    GlobalData and raises brightnessChanged, which the polling loop sends to the unit. A range
    whose maximum is not above its minimum (values not read yet) disables the slider.
    Message thread only.
*/
class Settings_Device : public juce::Component, public juce::Slider::Listener, public juce::Button::Listener
{
public:
    explicit Settings_Device (GlobalData* globalData);
    ~Settings_Device() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button*) override {}

    juce::Slider& getBrightnessSlider() { return brightnessSlider; }

private:
    juce::LookAndFeel_V4 lookAndFeel;
    GlobalData* globalData;

    juce::GroupComponent brightnessGroup { "new group", "Screen brightness" };
    juce::Slider brightnessSlider { "new slider" };
    juce::Label brightLabel { "new label", "bright\n" };
    juce::Label darkLabel { "new label", "dark\n" };
    juce::TextButton vuMeterButton { "new button" };
    juce::ToggleButton autoGainToggle { "Auto Gain" };
    juce::ToggleButton highGainToggle { "High Gain" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Settings_Device)
};

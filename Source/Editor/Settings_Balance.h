#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class GlobalData;

/** The "Balance" page: the unit's balance, -3 to 3 in steps of 0.5. Moving the slider stores
    the value in GlobalData and raises balanceChanged for the polling loop. Message thread only.
*/
class Settings_Balance : public juce::Component, public juce::Slider::Listener
{
public:
    explicit Settings_Balance (GlobalData* globalData);
    ~Settings_Balance() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged (juce::Slider* slider) override;

    juce::Slider& getBalanceSlider() { return balanceSlider; }

private:
    juce::LookAndFeel_V4 lookAndFeel;
    GlobalData* globalData;

    juce::GroupComponent balanceGroup { "new group", "Balance" };
    juce::Slider balanceSlider { "new slider" };
    juce::Label leftLabel { "new label", "L" };
    juce::Label rightLabel { "new label", "R" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Settings_Balance)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A look whose text-button font grows with the size factor: 14 × (1 + scale) pixels.

    Message thread only.
*/
class CLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CLookAndFeel();

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    /** The size factor; 0 at construction. */
    float scale = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLookAndFeel)
};

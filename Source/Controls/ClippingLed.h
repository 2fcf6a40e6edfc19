#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The clip light: a solid red disc whose size follows the editor's size factor.

    The editor shows it while the unit reports clipping and hides it otherwise.

    Message thread only.
*/
class ClippingLed : public juce::Component
{
public:
    ClippingLed();

    /** @param s  the editor's size factor (GlobalData::guiScale, 0 to 5); does not repaint */
    void setScale (float s);

    void paint (juce::Graphics&) override;

    /** The size factor s; 0 until setScale. */
    float scale = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClippingLed)
};

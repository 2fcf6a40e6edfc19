#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The mark that says a knob was turned on the unit itself: a solid red square of side
    8 × (1 + s) pixels at the component's top-left corner.

    The editor makes one per knob and shows it while the unit reports that knob as changed.

    Message thread only.
*/
class ManuelOverWriteBtn : public juce::Component
{
public:
    /** @param index  the knob the mark belongs to */
    explicit ManuelOverWriteBtn (int index);

    /** @param s  the editor's size factor (GlobalData::guiScale, 0 to 5); does not repaint */
    void setScale (float s);

    void paint (juce::Graphics&) override;

    /** The knob the mark belongs to. */
    int index;

    /** The size factor s; 0 until setScale. */
    float scale = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ManuelOverWriteBtn)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class GlobalData;

/** A two-picture toggle that writes its clicks straight into GlobalData.

    The processor uses it as the power button (type 2); types 1, 3, 4 and 5 stand for the
    bypass, 60 Hz, 120 Hz and EQ-before-compressor switches. While the unit link is switched
    off (GlobalData::deactivated) it draws greyed copies of its pictures.

    Message thread only, except `state`, which a host may set while restoring its state.
*/
class MyImageButton : public juce::Component
{
public:
    /** @param imageForState1  picture shown for state 1 (for the power button: switched off)
        @param imageForState0  picture shown for state 0
        @param globalData      borrowed; must outlive the button
        @param type            1 to 5, what a click writes into GlobalData
    */
    MyImageButton (juce::Image imageForState1, juce::Image imageForState0, GlobalData* globalData, int type);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Sets state 1 and repaints. */
    void setOn();

    std::atomic<int> state { 0 };
    int type;

    juce::Image imageState1, imageState0;
    juce::Image greyImageState1, greyImageState0;

private:
    GlobalData* globalData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyImageButton)
};

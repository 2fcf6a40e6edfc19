#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class GlobalData;

/** A picture stretched over the whole component: the front panel and its grey copy.

    Draws nothing until it has a picture.

    Message thread only.
*/
class Rahmen : public juce::Component
{
public:
    /** @param globalData  borrowed; kept for the editor's sake, the panel itself never reads it */
    explicit Rahmen (GlobalData* globalData);

    /** Replaces the picture by a shared reference to the given one. Does not repaint: the
        caller decides when the panel is drawn again.
    */
    void setImage (juce::Image newImage);

    void paint (juce::Graphics&) override;

    juce::Image image;

private:
    GlobalData* globalData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Rahmen)
};

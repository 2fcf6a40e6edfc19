#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The meter needle: a white bar.

    The editor sets its bounds in its layout pass and turns it with a component transform from
    its timer; the needle itself only fills its area.

    Message thread only.
*/
class Nadel : public juce::Component
{
public:
    Nadel();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Nadel)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>

/** One rotary control of the unit's front panel.

    The processor owns one per knob and keeps them for its whole life, so they outlive every
    editor; the editor gives them their film-strip look. `dragging` tells the editor timer not
    to move a knob to a value read from the unit while the user holds it.

    Message thread only.
*/
class Knob : public juce::Slider
{
public:
    explicit Knob (int index);

    void startedDragging() override;
    void stoppedDragging() override;

    /** The knob's place in the processor's knob list (50 for the editor's loading animation). */
    int index;

    /** 1 while the user drags the knob, else 0. */
    std::atomic<std::uint8_t> dragging { 0 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

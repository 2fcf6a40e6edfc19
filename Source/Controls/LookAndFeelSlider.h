#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws a rotary slider as one frame of a vertical film strip.

    The strip stacks the pictures of the knob at successive positions from top to bottom, each
    frame as wide as the strip. The slider's value picks the frame: its minimum the top frame,
    its maximum the last one, a value in between the frame at or below its exact position. The
    frame is stretched over the slider's whole area.

    Without a strip, with no whole frame in it, or for a slider whose range is empty, nothing is
    drawn.

    Message thread only.
*/
class LookAndFeelSlider : public juce::LookAndFeel_V4
{
public:
    /** @param frameCount  the number of frames the creator expects; drawing uses only the count
                           given to setStripImage
    */
    explicit LookAndFeelSlider (int frameCount);

    /** Takes a shared reference to the strip and the number of frames in it.

        A valid strip with n ≥ 1 sets frameCount = n, frameHeight = height / n (rounded down) and
        frameWidth = the strip's width. An empty strip, or n < 1, leaves nothing to draw
        (frameCount = 0); the frame size then stays as it was.
    */
    void setStripImage (juce::Image newStrip, int numFrames);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** The frame drawn for a value in the range lo to hi, clamped to the strip; -1 when nothing
        is drawn (no frames, an empty or reversed range, a value that is not a number).
    */
    int frameFor (double value, double lo, double hi) const;

    juce::Image strip;
    int frameCount = 0;
    int frameWidth = 0;
    int frameHeight = 0;

    /** The frame count given to the constructor. */
    const int initialFrameCount;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeelSlider)
};

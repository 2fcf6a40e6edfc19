#include "LookAndFeelSlider.h"

#include <cmath>

LookAndFeelSlider::LookAndFeelSlider (int frameCountToExpect)
    : initialFrameCount (frameCountToExpect)
{
}

void LookAndFeelSlider::setStripImage (juce::Image newStrip, int numFrames)
{
    strip = newStrip;

    if (! strip.isValid() || numFrames < 1)
    {
        frameCount = 0;
        return;
    }

    frameCount = numFrames;
    frameHeight = strip.getHeight() / numFrames;
    frameWidth = strip.getWidth();
}

int LookAndFeelSlider::frameFor (double value, double lo, double hi) const
{
    if (frameCount < 1)
        return -1;

    const auto v = (float) value;
    const auto low = (float) lo;
    const auto range = (float) hi - low;

    if (! (range > 0.0f) || ! std::isfinite (range) || ! std::isfinite (v))
        return -1;

    const float position = (v - low) / range * (float) (frameCount - 1);

    // Converting a float beyond int's range is undefined, so clamp before truncating.
    if (! (position > 0.0f))
        return 0;

    if (position >= (float) (frameCount - 1))
        return frameCount - 1;

    return (int) position;
}

void LookAndFeelSlider::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float, float,
                                          float, juce::Slider& slider)
{
    if (! strip.isValid() || frameWidth < 1 || frameHeight < 1)
        return;

    const int frame = frameFor (slider.getValue(), slider.getMinimum(), slider.getMaximum());

    if (frame < 0)
        return;

    const int top = (int) ((float) frame * (float) frameHeight);

    // A frame count larger than the strip has rows for would read below its bottom.
    if (top + frameHeight > strip.getHeight() || frameWidth > strip.getWidth())
        return;

    // JUCE passes an inner area; the frame always covers the slider's whole area instead.
    g.drawImage (strip, 0, 0, width, height, 0, top, frameWidth, frameHeight);
}

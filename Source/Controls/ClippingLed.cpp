#include "ClippingLed.h"

ClippingLed::ClippingLed() = default;

void ClippingLed::setScale (float s)
{
    scale = s;
}

void ClippingLed::paint (juce::Graphics& g)
{
    // The outline is as thick as the circle is wide, so it closes into a solid disc of
    // diameter d + t around the circle's centre.
    const float thickness = 5.0f * scale + 5.0f;
    const auto diameter = (float) (int) thickness;

    g.setColour (juce::Colour (0xffff0000));
    g.drawEllipse (5.0f, 5.0f, diameter, diameter, thickness);
}

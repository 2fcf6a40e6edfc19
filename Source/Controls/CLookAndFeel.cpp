/*
 * Gives text buttons a font of 14 × (1 + scale) pixels.
 */
#include "CLookAndFeel.h"

CLookAndFeel::CLookAndFeel() = default;

juce::Font CLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font (14.0f * scale + 14.0f, juce::Font::plain);
}

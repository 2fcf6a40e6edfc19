/*
 * Paints the needle as an opaque white rectangle filling its bounds.
 */
#include "Nadel.h"

Nadel::Nadel() = default;

void Nadel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffffffff));
}

void Nadel::resized() {}

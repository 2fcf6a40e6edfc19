#include "ManuelOverWriteBtn.h"

ManuelOverWriteBtn::ManuelOverWriteBtn (int indexToUse)
    : index (indexToUse)
{
}

void ManuelOverWriteBtn::setScale (float s)
{
    scale = s;
}

void ManuelOverWriteBtn::paint (juce::Graphics& g)
{
    // An outline far thicker than the square fills it.
    const int side = (int) (8.0f * scale + 8.0f);

    g.setColour (juce::Colour (0xffff0000));
    g.drawRect (0, 0, side, side, 50);
}

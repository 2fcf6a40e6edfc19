/*
 * Keeps a shared picture and stretches all of it over the component; without one, paints nothing.
 */
#include "Rahmen.h"

Rahmen::Rahmen (GlobalData* globalDataToUse)
    : globalData (globalDataToUse)
{
}

void Rahmen::setImage (juce::Image newImage)
{
    image = newImage;
}

void Rahmen::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;

    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, 0, image.getWidth(), image.getHeight());
}

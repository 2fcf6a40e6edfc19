/*
 * Fills in the generic defaults of the product description: knob and status-label names and
 * bounds, four address-field bounds and the device-type word. setKnob and setStatus write the
 * parallel arrays at one index, and a product's own definition can overwrite any entry in its
 * constructor, which runs after this one.
 */
#include "DeviceDefinition.h"

DeviceDefinition::DeviceDefinition()
{
    setKnob (0, "Input", 98, 38, 60, 60);
    setKnob (1, "Attack", 213, 20, 60, 60);
    setKnob (2, "Mode", 525, 20, 60, 60);
    setKnob (3, "Output", 643, 38, 60, 60);
    setKnob (4, "Threshold", 98, 120, 60, 60);
    setKnob (5, "Release", 215, 137, 60, 60);
    setKnob (6, "Sidechain", 525, 137, 60, 60);
    setKnob (7, "Mix", 643, 122, 60, 60);
    setKnob (8, "", 440, 76, 60, 60);

    setStatus (0, "Connecting...", 250, 0, 350, 80);
    setStatus (1, "I found more then one Lorventhal", 250, 0, 350, 80);
    setStatus (2, "I couldn't find my best friend", 300, 0, 350, 80);
    setStatus (3, "Do you have the [IP]adress?", 300, 0, 350, 350);
    setStatus (4, "Connection lost, please turn your Device ON and press OK", 300, 0, 350, 80);

    // The fields sit in one row at y 190, each 50 by 20: field 0 at x 0, and fields 1 to 3 at 60
    // px steps from x 280.
    const int fieldX[] = { 0, 280, 340, 400 };

    for (int i = 0; i < 4; ++i)
    {
        ipFieldX[(size_t) i] = fieldX[i];
        ipFieldY[(size_t) i] = 190;
        ipFieldWidth[(size_t) i] = 50;
        ipFieldHeight[(size_t) i] = 20;
    }

    deviceType = "Lorventhal";
}

void DeviceDefinition::setKnob (int i, const std::string& name, int x, int y, int width, int height)
{
    // Only indices 0 to maxKnobs - 1 (0 to 39) are written; a negative or larger index changes
    // nothing.
    if (i < 0 || i >= maxKnobs)
        return;

    const auto k = (size_t) i;
    knobNames[k] = name;
    knobX[k] = x;
    knobY[k] = y;
    knobWidth[k] = width;
    knobHeight[k] = height;
}

void DeviceDefinition::setStatus (int i, const std::string& text, int x, int y, int width, int height)
{
    // The range is 0 to maxEntries - 1 (0 to 19); any other index leaves every status entry as it
    // was.
    if (i < 0 || i >= maxEntries)
        return;

    const auto k = (size_t) i;
    statusTexts[k] = text;
    statusX[k] = x;
    statusY[k] = y;
    statusWidth[k] = width;
    statusHeight[k] = height;
}

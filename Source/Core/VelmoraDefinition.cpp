/*
 * Fills the generic definition with this product's layout: nine knobs placed from a table, five
 * status texts, the address entry's two buttons and four address fields. It also sets the names
 * and version that the rest of the plug-in reads.
 */
#include "VelmoraDefinition.h"

#include <iterator>

namespace
{
// One knob's top-left corner and the top-left corner of its mark, in panel pixels.
struct KnobLayout
{
    const char* name;
    int x, y, markerX, markerY;
};

// Every knob is 60 x 60 with an 8 x 8 mark below its right edge.
constexpr KnobLayout knobLayout[] = {
    { "LowBoost", 119, 10, 168, 68 },   { "Low Freq", 210, 10, 259, 68 }, { "High Freq", 301, 10, 350, 68 },
    { "High Boost", 392, 10, 441, 68 }, { "Output", 481, 10, 530, 68 },   { "Threshhold", 162, 74, 211, 132 },
    { "Attack", 256, 74, 305, 132 },    { "Release", 346, 74, 395, 132 }, { "Ratio", 439, 74, 488, 132 },
};
} // namespace

VelmoraDefinition::VelmoraDefinition()
{
    panelHeight = 145;
    panelWidth = 800;
    knobCount = 9;

    for (size_t i = 0; i < std::size (knobLayout); ++i)
    {
        const auto& k = knobLayout[i];
        setKnob ((int) i, k.name, k.x, k.y, 60, 60);
        // Marks are indexed like the knobs, so the table order fixes which mark belongs to which
        // knob.
        markerX[i] = k.markerX;
        markerY[i] = k.markerY;
        markerWidth[i] = 8;
        markerHeight[i] = 8;
    }

    setStatus (0, "Connecting...", 250, 0, 350, 80);
    setStatus (1, "I found more then one Zirvamond", 250, 0, 350, 80);
    setStatus (2, "I couldn't find my best friend. Do you have the IP address?", 240, 80, 350, 50);
    // Index 3 keeps an empty text; only its bounds are set here.
    setStatus (3, "", 350, 140, 350, 50);
    setStatus (4, "Connection lost, please turn on your device and press ok", 300, 0, 350, 80);

    // The address entry's two "OK" buttons; the editor gives them their text.
    const int buttonBounds[2][2] = { { 525, 120 }, { 550, 100 } };

    for (size_t i = 0; i < 2; ++i)
    {
        buttonTexts[i].clear();
        buttonX[i] = buttonBounds[i][0];
        buttonY[i] = buttonBounds[i][1];
        buttonWidth[i] = 50;
        buttonHeight[i] = 20;
    }

    for (size_t i = 0; i < 4; ++i)
    {
        // Four fields 50 wide and 60 apart (x = 280, 340, 400, 460), leaving a 10-pixel gap
        // between fields.
        ipFieldX[i] = 280 + 60 * (int) i;
        ipFieldY[i] = 120;
        ipFieldWidth[i] = 50;
        ipFieldHeight[i] = 20;
    }

    logTag = "Velmora";
    deviceType = "VELMORA";
    company = "Orsolent";
    version = "1_6_8";
}

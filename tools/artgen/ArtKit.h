#pragma once

#include <juce_graphics/juce_graphics.h>

/** Colours, fonts and small drawing helpers shared by every picture of the generator.

    All painters run on the generator's one thread. Angles are in radians, clockwise from
    12 o'clock, as juce::Point::getPointOnCircumference and juce::Path::addCentredArc take them.
*/
namespace ArtKit
{
//==============================================================================
/** The knob pictures turn their pointer through this travel, and the front panel prints its
    scale over the same angles, so both must come from here.
*/
constexpr float knobStartAngle = -juce::MathConstants<float>::pi * 5.0f / 6.0f;
constexpr float knobEndAngle = juce::MathConstants<float>::pi * 5.0f / 6.0f;

inline float knobAngle (float proportion)
{
    return knobStartAngle + (knobEndAngle - knobStartAngle) * proportion;
}

//==============================================================================
namespace Colours
{
const juce::Colour panelTop { 0xff3b4147 };
const juce::Colour panelBottom { 0xff272b30 };
const juce::Colour engraving { 0xffdde1e4 };
const juce::Colour engravingDim { 0xff9aa1a8 };
const juce::Colour amber { 0xffffa834 };
const juce::Colour amberHot { 0xffffd892 };
const juce::Colour meterFace { 0xff323e44 };
const juce::Colour ink { 0xff27313a };
} // namespace Colours

//==============================================================================
/** Loads the two faces used for lettering. Fonts come from files rather than a font lookup so
    that the same files always give the same pixels, whatever else is installed.

    @returns false (after printing why) when Debian's fonts-dejavu-core is not installed.
*/
bool loadFonts();

/** Drops the faces again, before JUCE's own statics go away. */
void releaseFonts();

/** A font of the given height in the units of the current transform; bold or regular. */
juce::Font font (float height, bool bold = true);

//==============================================================================
/** Fills a disc of the given radius. */
inline void fillDisc (juce::Graphics& g, juce::Point<float> centre, float radius)
{
    g.fillEllipse (centre.x - radius, centre.y - radius, radius * 2.0f, radius * 2.0f);
}

/** Fills a ring between two radii. */
inline void fillRing (juce::Graphics& g, juce::Point<float> centre, float inner, float outer)
{
    juce::Path ring;
    ring.addEllipse (centre.x - outer, centre.y - outer, outer * 2.0f, outer * 2.0f);
    ring.addEllipse (centre.x - inner, centre.y - inner, inner * 2.0f, inner * 2.0f);
    ring.setUsingNonZeroWinding (false);
    g.fillPath (ring);
}

/** A radial gradient from one colour at the centre to another at the given radius. */
inline juce::ColourGradient radial (juce::Point<float> centre, float radius, juce::Colour inner,
                                    juce::Colour outer)
{
    return juce::ColourGradient (inner, centre, outer, centre.translated (radius, 0.0f), true);
}

/** A vertical gradient between two heights. */
inline juce::ColourGradient vertical (float top, juce::Colour topColour, float bottom,
                                      juce::Colour bottomColour)
{
    return juce::ColourGradient (topColour, 0.0f, top, bottomColour, 0.0f, bottom, false);
}

/** A soft round shadow: opaque enough at the inner radius, gone at the outer one. */
inline void softShadow (juce::Graphics& g, juce::Point<float> centre, float inner, float outer, float alpha)
{
    juce::ColourGradient shade (juce::Colours::black.withAlpha (alpha), centre,
                                juce::Colours::transparentBlack, centre.translated (outer, 0.0f), true);
    shade.addColour (inner / outer, juce::Colours::black.withAlpha (alpha));
    g.setGradientFill (shade);
    fillDisc (g, centre, outer);
}

/** A line from one radius to another along the given angle, with round ends. */
inline void radialLine (juce::Graphics& g, juce::Point<float> centre, float angle, float from, float to,
                        float thickness)
{
    juce::Path line;
    line.startNewSubPath (centre.getPointOnCircumference (from, angle));
    line.lineTo (centre.getPointOnCircumference (to, angle));
    g.strokePath (
        line, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace ArtKit

/*
 * Paints four single pictures: a sad face, the preset page backdrop, the logo and a folder icon.
 * Each painter first scales the context from its own design size to the size it is given, then
 * draws in design units, so passing the design size gives a scale of 1. None of them saves or
 * restores the context state.
 */
#include "ArtKit.h"
#include "Pictures.h"

using namespace ArtKit;

namespace Pictures
{
//==============================================================================
void paintSadFace (juce::Graphics& g, float size)
{
    // Uniform scale: a size of 150 halves every coordinate below.
    g.addTransform (juce::AffineTransform::scale (size / 300.0f));
    const juce::Point<float> c (150.0f, 150.0f);
    const juce::Colour outline (0xff3a2c1a);

    g.setColour (juce::Colour (0xffffcf6e));
    fillDisc (g, c, 134.0f);
    g.setColour (outline);
    g.drawEllipse (c.x - 134.0f, c.y - 134.0f, 268.0f, 268.0f, 10.0f);

    // The eyes reuse the outline colour still set for the rim.
    g.fillEllipse (98.0f, 104.0f, 24.0f, 36.0f);
    g.fillEllipse (178.0f, 104.0f, 24.0f, 36.0f);

    const juce::PathStrokeType pen (10.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path brows;
    brows.startNewSubPath (84.0f, 92.0f);
    brows.lineTo (124.0f, 78.0f);
    brows.startNewSubPath (216.0f, 92.0f);
    brows.lineTo (176.0f, 78.0f);
    g.strokePath (brows, pen);

    juce::Path mouth;
    // An elliptical arc centred well below the face centre, spanning about 1.05 radians either
    // side of 12 o'clock, so only its top shows: a frown peaking at y = 194.
    mouth.addCentredArc (c.x, 238.0f, 56.0f, 44.0f, 0.0f, -1.05f, 1.05f, true);
    g.strokePath (mouth, pen);

    juce::Path tear;
    tear.startNewSubPath (110.0f, 150.0f);
    tear.quadraticTo (96.0f, 172.0f, 98.0f, 180.0f);
    // Continues the current subpath rather than starting a new one, so the round part joins the
    // curve that leads into it.
    tear.addCentredArc (110.0f, 180.0f, 12.0f, 12.0f, 0.0f, -juce::MathConstants<float>::halfPi,
                        juce::MathConstants<float>::halfPi);
    tear.quadraticTo (124.0f, 172.0f, 110.0f, 150.0f);
    tear.closeSubPath();
    g.setColour (juce::Colour (0xff5fb4ff));
    g.fillPath (tear);
    g.setColour (outline);
    g.strokePath (tear, juce::PathStrokeType (4.0f));
}

//==============================================================================
void paintPresetBackground (juce::Graphics& g, float width, float height)
{
    // Width and height scale separately, so a backdrop of another aspect is stretched, not
    // cropped.
    g.addTransform (juce::AffineTransform::scale (width / 2560.0f, height / 1600.0f));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1b2226), 0.0f, 0.0f, juce::Colour (0xff2e3b42),
                                             2560.0f, 1600.0f, false));
    g.fillRect (0, 0, 2560, 1600);

    // A warm light from the top left, where the page shows most of this picture.
    juce::ColourGradient light (Colours::amber.withAlpha (0.16f), 260.0f, 120.0f,
                                Colours::amber.withAlpha (0.0f), 1760.0f, 120.0f, true);
    g.setGradientFill (light);
    g.fillRect (0, 0, 2560, 1600);

    // Faint rings, as of sound spreading from the far corner.
    for (int i = 0; i < 14; ++i)
    {
        // Radii run 260, 430, … 2470 round (2300, 1400), so the outer rings spill past the page
        // edges.
        const float radius = 260.0f + 170.0f * (float) i;
        g.setColour (juce::Colours::white.withAlpha (0.035f));
        g.drawEllipse (2300.0f - radius, 1400.0f - radius, radius * 2.0f, radius * 2.0f, 10.0f);
    }
}

//==============================================================================
void paintLogo (juce::Graphics& g, float width, float height)
{
    g.addTransform (juce::AffineTransform::scale (width / 230.0f, height / 80.0f));
    const juce::Point<float> mark (40.0f, 40.0f);

    g.setColour (Colours::engraving);
    fillDisc (g, mark, 30.0f);

    // A sine wave dying away inside the disc.
    juce::Path wave;
    for (int i = 0; i <= 48; ++i)
    {
        // t runs from 0 to 1 over 49 points; x spans 42 units across the disc, the amplitude
        // shrinks from 13 to 3.25 units and the sine makes 1.75 cycles. y subtracts, so positive
        // swings go up.
        const float t = (float) i / 48.0f;
        const float x = mark.x - 21.0f + 42.0f * t;
        const float y =
            mark.y - 13.0f * (1.0f - 0.75f * t) * std::sin (t * juce::MathConstants<float>::twoPi * 1.75f);
        if (i == 0)
            wave.startNewSubPath (x, y);
        else
            wave.lineTo (x, y);
    }

    g.setColour (Colours::amber);
    g.strokePath (wave,
                  juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (Colours::engraving);
    g.setFont (font (24.0f).withExtraKerningFactor (0.04f));
    g.drawText ("ORSOLENT", juce::Rectangle<float> (78.0f, 14.0f, 150.0f, 34.0f),
                juce::Justification::centredLeft, false);
    // Regular face, widely spaced under the bold name.
    g.setFont (font (11.0f, false).withExtraKerningFactor (0.32f));
    g.drawText ("AUDIO", juce::Rectangle<float> (79.0f, 48.0f, 150.0f, 16.0f),
                juce::Justification::centredLeft, false);
}

//==============================================================================
void paintFolderIcon (juce::Graphics& g, float size)
{
    g.addTransform (juce::AffineTransform::scale (size / 1600.0f));

    // A tab and the body behind it, filled together in the darker colour.
    juce::Path back;
    back.addRoundedRectangle (120.0f, 260.0f, 560.0f, 260.0f, 70.0f);
    back.addRoundedRectangle (120.0f, 360.0f, 1360.0f, 1000.0f, 90.0f);
    g.setColour (juce::Colour (0xffd9952c));
    g.fillPath (back);

    juce::Path front;
    // The front ends at y = 1360 like the body, so only the tab and the body's top 160 units stay
    // visible.
    front.addRoundedRectangle (120.0f, 520.0f, 1360.0f, 840.0f, 90.0f);
    g.setColour (juce::Colour (0xfff6bf4f));
    g.fillPath (front);
    g.setColour (juce::Colour (0xfffcd98c));
    g.fillRoundedRectangle (200.0f, 560.0f, 1200.0f, 36.0f, 18.0f);
}
} // namespace Pictures

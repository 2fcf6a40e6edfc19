#include "ArtKit.h"
#include "Pictures.h"

using namespace ArtKit;

namespace
{
juce::Colour grey (int level)
{
    return juce::Colour::greyLevel ((float) level / 255.0f);
}

/** The lever of the toggle switch, drawn pointing up from the pivot; the caller turns it. */
juce::Path leverPath (juce::Point<float> pivot)
{
    juce::Path lever;
    lever.startNewSubPath (pivot.x - 12.0f, pivot.y);
    lever.lineTo (pivot.x - 15.0f, pivot.y - 74.0f);
    lever.lineTo (pivot.x + 15.0f, pivot.y - 74.0f);
    lever.lineTo (pivot.x + 12.0f, pivot.y);
    lever.closeSubPath();
    lever.addEllipse (pivot.x - 20.0f, pivot.y - 96.0f, 40.0f, 34.0f);
    lever.addEllipse (pivot.x - 12.0f, pivot.y - 12.0f, 24.0f, 24.0f);
    return lever;
}
} // namespace

namespace Pictures
{
//==============================================================================
void paintSwitch (juce::Graphics& g, float size, bool on)
{
    // Drawn on a 236-unit square: the size the buttons are designed around.
    g.addTransform (juce::AffineTransform::scale (size / 236.0f));
    const juce::Point<float> c (118.0f, 118.0f);

    softShadow (g, c.translated (0.0f, 5.0f), 98.0f, 117.0f, 0.55f);

    if (on)
    {
        juce::ColourGradient glow (Colours::amber.withAlpha (0.75f), c, Colours::amber.withAlpha (0.0f),
                                   c.translated (117.0f, 0.0f), true);
        glow.addColour (0.80, Colours::amber.withAlpha (0.75f));
        g.setGradientFill (glow);
        fillDisc (g, c, 117.0f);
    }

    // The indicator ring round the plate: the part that lights up.
    g.setColour (grey (14));
    fillDisc (g, c, 106.0f);

    if (on)
    {
        juce::ColourGradient lit (Colours::amberHot, c, Colours::amber.darker (0.3f),
                                  c.translated (104.0f, 0.0f), true);
        lit.addColour (0.86, Colours::amberHot);
        g.setGradientFill (lit);
    }
    else
    {
        g.setGradientFill (vertical (14.0f, grey (52), 222.0f, grey (30)));
    }

    fillRing (g, c, 90.0f, 103.0f);

    // Metal plate with a dark recess.
    g.setGradientFill (vertical (30.0f, grey (178), 206.0f, grey (62)));
    fillDisc (g, c, 87.0f);
    g.setGradientFill (vertical (34.0f, grey (40), 202.0f, grey (120)));
    fillRing (g, c, 80.0f, 84.0f);
    g.setGradientFill (vertical (50.0f, grey (12), 186.0f, grey (44)));
    fillDisc (g, c, 64.0f);

    // Hex nut round the pivot.
    juce::Path nut;
    nut.addPolygon (c, 6, 48.0f, juce::MathConstants<float>::pi / 6.0f);
    g.setGradientFill (juce::ColourGradient (grey (222), 80.0f, 76.0f, grey (92), 156.0f, 160.0f, false));
    g.fillPath (nut);
    g.setColour (grey (24).withAlpha (0.8f));
    g.strokePath (nut, juce::PathStrokeType (2.0f));
    g.setGradientFill (vertical (92.0f, grey (70), 144.0f, grey (190)));
    fillDisc (g, c, 26.0f);

    // The lever: up when on, down when off, with its shadow cast down and to the right.
    const auto turn = juce::AffineTransform::rotation (on ? 0.0f : juce::MathConstants<float>::pi, c.x, c.y);
    const auto lever = leverPath (c);

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillPath (lever, turn.translated (7.0f, 9.0f));

    const float tipY = on ? c.y - 96.0f : c.y + 96.0f;
    juce::ColourGradient chrome (grey (96), c.x - 20.0f, 0.0f, grey (110), c.x + 20.0f, 0.0f, false);
    chrome.addColour (0.30, grey (245));
    chrome.addColour (0.55, grey (160));
    g.setGradientFill (chrome);
    g.fillPath (lever, turn);

    g.setColour (juce::Colours::white.withAlpha (0.55f));
    g.fillEllipse (c.x - 9.0f, tipY + (on ? 5.0f : -19.0f), 12.0f, 9.0f);
    g.setColour (grey (30).withAlpha (0.7f));
    g.strokePath (lever, juce::PathStrokeType (1.5f), turn);
}

//==============================================================================
void paintPowerLamp (juce::Graphics& g, float size, bool lit)
{
    g.addTransform (juce::AffineTransform::scale (size / 150.0f));
    const juce::Point<float> c (75.0f, 75.0f);
    const juce::Colour red (0xffe8281c);

    softShadow (g, c.translated (0.0f, 3.0f), 62.0f, 74.0f, 0.55f);

    if (lit)
    {
        juce::ColourGradient bloom (red.withAlpha (0.9f), c, red.withAlpha (0.0f), c.translated (75.0f, 0.0f),
                                    true);
        bloom.addColour (0.70, red.withAlpha (0.7f));
        g.setGradientFill (bloom);
        fillDisc (g, c, 75.0f);
    }

    // Chrome bezel with a dark groove next to the glass.
    g.setGradientFill (vertical (9.0f, grey (236), 141.0f, grey (72)));
    fillDisc (g, c, 66.0f);
    g.setGradientFill (vertical (17.0f, grey (60), 133.0f, grey (200)));
    fillDisc (g, c, 59.0f);
    g.setColour (grey (16));
    fillDisc (g, c, 55.0f);

    if (lit)
    {
        juce::ColourGradient glass (juce::Colour (0xfffff1e0), c.translated (-4.0f, -6.0f),
                                    juce::Colour (0xffa8120a), c.translated (50.0f, -6.0f), true);
        glass.addColour (0.25, juce::Colour (0xffffa27a));
        glass.addColour (0.60, juce::Colour (0xfff2361f));
        g.setGradientFill (glass);
        fillDisc (g, c, 53.0f);

        // The light spills onto the inner part of the bezel.
        juce::ColourGradient spill (red.withAlpha (0.5f), c, red.withAlpha (0.0f), c.translated (66.0f, 0.0f),
                                    true);
        spill.addColour (53.0 / 66.0, red.withAlpha (0.5f));
        g.setGradientFill (spill);
        fillRing (g, c, 53.0f, 66.0f);
    }
    else
    {
        g.setGradientFill (radial (c.translated (-10.0f, -12.0f), 66.0f, juce::Colour (0xff5c2320),
                                   juce::Colour (0xff1c0706)));
        fillDisc (g, c, 53.0f);
    }

    // The power sign: an open circle with a bar through its gap.
    juce::Path sign;
    sign.addCentredArc (c.x, c.y + 4.0f, 22.0f, 22.0f, 0.0f, 0.72f, juce::MathConstants<float>::twoPi - 0.72f,
                        true);
    sign.startNewSubPath (c.x, c.y - 28.0f);
    sign.lineTo (c.x, c.y + 2.0f);
    const juce::PathStrokeType pen (8.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    if (lit)
    {
        g.setColour (juce::Colour (0xffff6a48).withAlpha (0.6f));
        g.strokePath (
            sign, juce::PathStrokeType (14.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (juce::Colours::white);
    }
    else
    {
        g.setColour (juce::Colour (0xff8a5a52));
    }

    g.strokePath (sign, pen);

    // Glass glint, stronger on the unlit lamp where nothing outshines it.
    juce::Path glint;
    glint.addCentredArc (c.x, c.y, 44.0f, 44.0f, 0.0f, -1.25f, -0.35f, true);
    g.setColour (juce::Colours::white.withAlpha (lit ? 0.35f : 0.22f));
    g.strokePath (glint, pen);
}

//==============================================================================
void paintKnobFrame (juce::Graphics& g, float size, int frame, int frameCount)
{
    // No shadow and no outlines here: the panel paints the shadow under each knob, and every
    // soft edge repeated over 180 frames would add megabytes to the strip.
    g.addTransform (juce::AffineTransform::scale (size / 250.0f));
    const juce::Point<float> c (125.0f, 125.0f);
    const float angle = knobAngle (frameCount > 1 ? (float) frame / (float) (frameCount - 1) : 0.0f);

    // Skirt.
    g.setGradientFill (vertical (33.0f, grey (66), 217.0f, grey (16)));
    fillDisc (g, c, 92.0f);

    // Cap: a chamfer ring round a flat face, lit from the top left.
    g.setGradientFill (juce::ColourGradient (grey (214), 70.0f, 60.0f, grey (70), 180.0f, 190.0f, false));
    fillDisc (g, c, 64.0f);
    g.setGradientFill (juce::ColourGradient (grey (120), 70.0f, 60.0f, grey (176), 180.0f, 190.0f, false));
    fillDisc (g, c, 55.0f);

    g.setColour (grey (28));
    radialLine (g, c, angle, 18.0f, 50.0f, 8.0f);
    g.setColour (juce::Colour (0xfff4f1ea));
    radialLine (g, c, angle, 68.0f, 88.0f, 8.0f);
}

//==============================================================================
void paintLoadingFrame (juce::Graphics& g, float size, int frame, int frameCount)
{
    g.addTransform (juce::AffineTransform::scale (size / 300.0f));
    const juce::Point<float> c (150.0f, 150.0f);
    constexpr int dots = 12;
    constexpr int turns = 2;

    // Whole turns over the strip, so that the loop has no seam.
    const float head = (float) (frame * dots * turns) / (float) juce::jmax (1, frameCount);

    for (int i = 0; i < dots; ++i)
    {
        auto behind = std::fmod (head - (float) i + (float) dots, (float) dots);
        const float glow = juce::jlimit (0.0f, 1.0f, 1.0f - behind / 7.0f);
        const float angle = juce::MathConstants<float>::twoPi * (float) i / (float) dots;

        g.setColour (juce::Colour (0xff3a3128).interpolatedWith (Colours::amber, glow));
        fillDisc (g, c.getPointOnCircumference (104.0f, angle), 12.0f + 6.0f * glow);
    }
}

//==============================================================================
void paintMeterBezel (juce::Graphics& g, float size)
{
    g.addTransform (juce::AffineTransform::scale (size / 709.0f));
    const juce::Point<float> c (354.5f, 354.5f);
    constexpr float window = 284.0f;

    // The shadow falls round the bezel only: the window stays clear for the face and needle.
    juce::ColourGradient shade (juce::Colours::black.withAlpha (0.5f), c.translated (0.0f, 8.0f),
                                juce::Colours::transparentBlack, c.translated (354.0f, 8.0f), true);
    shade.addColour (330.0 / 354.0, juce::Colours::black.withAlpha (0.5f));
    g.setGradientFill (shade);
    fillRing (g, c, window + 8.0f, 354.0f);

    juce::Path ring;
    ring.addEllipse (c.x - 340.0f, c.y - 340.0f, 680.0f, 680.0f);
    ring.addEllipse (c.x - window, c.y - window, window * 2.0f, window * 2.0f);
    ring.setUsingNonZeroWinding (false);
    g.setGradientFill (vertical (14.0f, grey (226), 694.0f, grey (58)));
    g.fillPath (ring);

    // Inner bevel, lit from below as the outer face is from above.
    g.setGradientFill (vertical (60.0f, grey (40), 650.0f, grey (200)));
    fillRing (g, c, window, window + 16.0f);
    g.setColour (grey (20));
    g.drawEllipse (c.x - 339.0f, c.y - 339.0f, 678.0f, 678.0f, 3.0f);

    // The face behind the window darkens towards its rim, as under a real bezel.
    juce::ColourGradient lip (juce::Colours::transparentBlack, c, juce::Colours::black.withAlpha (0.5f),
                              c.translated (window, 0.0f), true);
    lip.addColour (0.82, juce::Colours::transparentBlack);
    g.setGradientFill (lip);
    fillDisc (g, c, window);

    // Glass glare across the top left of the window.
    juce::Path glare;
    glare.addCentredArc (c.x, c.y, window - 40.0f, window - 40.0f, 0.0f, -1.45f, -0.2f, true);
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    g.strokePath (glare,
                  juce::PathStrokeType (34.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    for (int i = 0; i < 4; ++i)
    {
        const float angle = juce::MathConstants<float>::pi * (0.25f + 0.5f * (float) i);
        const auto screw = c.getPointOnCircumference (312.0f, angle);
        g.setGradientFill (juce::ColourGradient (grey (230), screw.translated (-8.0f, -8.0f), grey (70),
                                                 screw.translated (8.0f, 8.0f), false));
        fillDisc (g, screw, 12.0f);
        g.setColour (grey (40));
        radialLine (g, screw, angle + 0.6f, -9.0f, 9.0f, 3.5f);
    }
}
} // namespace Pictures

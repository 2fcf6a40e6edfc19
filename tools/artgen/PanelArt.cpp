/*
 * Paints the front panel picture: a backdrop with rack ears, the meter face, a tick scale, shadow
 * and label for each knob, and the printed lettering, all placed in the editor's 800 × 145 panel
 * units. paintFrontPanel scales those units to the output size and calls the file-local painters
 * in turn, each drawing over what came before.
 */
#include "ArtKit.h"
#include "Pictures.h"

using namespace ArtKit;

namespace
{
// The editor lays its controls out on an 800 × 145 panel and stretches this picture over it,
// so everything here is placed in those units, where the editor puts the controls.
constexpr float panelWidth = 800.0f;
constexpr float panelHeight = 145.0f;

struct KnobPlace
{
    float x, y;
    const char* label;
};

// Knob bounds are 60 × 60 from these corners; the top row is labelled above, the bottom below.
const KnobPlace knobPlaces[] = {
    { 119.0f, 10.0f, "LOW BOOST" },  { 210.0f, 10.0f, "LOW FREQ" }, { 301.0f, 10.0f, "HIGH FREQ" },
    { 392.0f, 10.0f, "HIGH BOOST" }, { 481.0f, 10.0f, "OUTPUT" },   { 162.0f, 74.0f, "THRESHOLD" },
    { 256.0f, 74.0f, "ATTACK" },     { 346.0f, 74.0f, "RELEASE" },  { 439.0f, 74.0f, "RATIO" },
};

// The needle turns about the bottom of its 37-unit body at (614.5, 58) by the processor's
// table values divided by pi; the scale marks those six values.
const juce::Point<float> needlePivot (614.5f, 58.0f);
// With angleOf dividing by pi, these give marks from about -0.65 to 0.60 radians about 12 o'clock;
// the span between the last two is the red zone.
const float meterKnots[] = { -2.05f, -1.25f, -0.5f, 0.3f, 1.1f, 1.9f };

// The 100 × 100 bezel sits at (564, -5); its window shows the face round its centre.
const juce::Point<float> meterCentre (614.0f, 45.0f);

// Each string is drawn twice: a translucent black copy 0.45 units lower first, then the colour on
// top, giving an engraved edge.
void engrave (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
              juce::Justification justification = juce::Justification::centred,
              juce::Colour colour = Colours::engraving, bool bold = true)
{
    g.setFont (font (height, bold).withExtraKerningFactor (0.08f));
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.drawText (text, area.translated (0.0f, 0.45f), justification, false);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

void paintBackground (juce::Graphics& g)
{
    g.setGradientFill (vertical (0.0f, Colours::panelTop, panelHeight, Colours::panelBottom));
    g.fillRect (0.0f, 0.0f, panelWidth, panelHeight);

    g.setColour (juce::Colours::white.withAlpha (0.16f));
    g.fillRect (0.0f, 0.0f, panelWidth, 0.8f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRect (0.0f, panelHeight - 1.0f, panelWidth, 1.0f);

    // Rack ears with their mounting slots.
    for (float earX : { 0.0f, 766.0f })
    {
        g.setGradientFill (vertical (0.0f, Colours::panelTop.brighter (0.12f), panelHeight,
                                     Colours::panelBottom.brighter (0.08f)));
        g.fillRect (earX, 0.8f, 34.0f, panelHeight - 1.8f);

        // The groove marks each ear's inner edge: the left ear spans 0 to 34, the right starts at
        // 766.
        const float grooveX = earX == 0.0f ? 34.0f : 766.0f;
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRect (grooveX - 0.5f, 0.0f, 0.6f, panelHeight);
        g.setColour (juce::Colours::white.withAlpha (0.10f));
        g.fillRect (grooveX + 0.1f, 0.0f, 0.5f, panelHeight);

        // Two slots per ear, each with a faint highlight 0.6 units below the dark slot.
        for (float slotY : { 24.0f, 113.0f })
        {
            const juce::Rectangle<float> slot (earX + 10.0f, slotY, 14.0f, 8.0f);
            g.setColour (juce::Colours::white.withAlpha (0.14f));
            g.fillRoundedRectangle (slot.translated (0.0f, 0.6f), 4.0f);
            g.setColour (juce::Colour (0xff111315));
            g.fillRoundedRectangle (slot, 4.0f);
        }
    }
}

void paintKnobScale (juce::Graphics& g, const KnobPlace& knob)
{
    // Knob bounds are 60 square from the corner, so adding 30 reaches the centre.
    const juce::Point<float> centre (knob.x + 30.0f, knob.y + 30.0f);

    // The knob pictures carry no shadow of their own (see the knob strip).
    softShadow (g, centre.translated (0.0f, 1.7f), 21.1f, 27.4f, 0.6f);

    // Eleven ticks at tenths of the knob travel; i = 0, 5 and 10 (both ends and the middle) are
    // major, longer and thicker.
    for (int i = 0; i <= 10; ++i)
    {
        const bool major = i % 5 == 0;
        const float angle = knobAngle ((float) i / 10.0f);
        g.setColour (major ? Colours::engraving : Colours::engravingDim);
        radialLine (g, centre, angle, major ? 24.6f : 25.4f, 28.6f, major ? 1.3f : 0.9f);
    }

    // Top-row knobs sit at y = 10 and bottom-row ones at 74, so 40 splits them; the 72-wide label
    // area reaches 6 units past each side of the knob.
    const bool above = knob.y < 40.0f;
    engrave (g, knob.label, { knob.x - 6.0f, above ? 0.8f : 135.6f, 72.0f, 8.5f }, 6.6f);
}

void paintMeterFace (juce::Graphics& g)
{
    // The gradient centre sits 6 units above the disc centre and reaches past its 43-unit radius,
    // so the face is lit from above.
    g.setGradientFill (radial (meterCentre.translated (0.0f, -6.0f), 46.0f,
                               Colours::meterFace.brighter (0.35f), Colours::meterFace.darker (0.45f)));
    fillDisc (g, meterCentre, 43.0f);

    constexpr float radius = 36.0f;
    const auto angleOf = [] (float knot) { return knot / juce::MathConstants<float>::pi; };
    const juce::Colour scale (0xfff6f0e2);
    const juce::Colour hot (0xffe2483a);

    juce::Path arc;
    // The white scale runs from knot 0 to knot 4 about the needle pivot, not the face centre.
    arc.addCentredArc (needlePivot.x, needlePivot.y, radius, radius, 0.0f, angleOf (meterKnots[0]),
                       angleOf (meterKnots[4]), true);
    g.setColour (scale);
    g.strokePath (arc, juce::PathStrokeType (0.9f));

    juce::Path redZone;
    // A slightly larger radius and thicker stroke so the red span from knot 4 to knot 5 sits over
    // the line.
    redZone.addCentredArc (needlePivot.x, needlePivot.y, radius + 0.6f, radius + 0.6f, 0.0f,
                           angleOf (meterKnots[4]), angleOf (meterKnots[5]), true);
    g.setColour (hot);
    g.strokePath (redZone, juce::PathStrokeType (2.0f));

    for (size_t i = 0; i < std::size (meterKnots); ++i)
    {
        // Only the last knot's major mark is red.
        g.setColour (i + 1 == std::size (meterKnots) ? hot : scale);
        radialLine (g, needlePivot, angleOf (meterKnots[i]), radius - 5.0f, radius + 1.4f, 1.5f);

        if (i + 1 < std::size (meterKnots))
        {
            // A minor mark halfway between each pair of knots; i + 2 == size picks the pair 4 to
            // 5, the one inside the red zone.
            const float middle = 0.5f * (meterKnots[i] + meterKnots[i + 1]);
            g.setColour (i + 2 == std::size (meterKnots) ? hot : scale);
            radialLine (g, needlePivot, angleOf (middle), radius - 2.6f, radius + 0.5f, 1.0f);
        }
    }

    engrave (g, "ORSOLENT", { meterCentre.x - 20.0f, 67.0f, 40.0f, 6.0f }, 4.2f, juce::Justification::centred,
             Colours::engravingDim, false);

    // The hub over the needle pivot, with a faint rim.
    g.setColour (juce::Colour (0xff15191c));
    fillDisc (g, needlePivot, 3.4f);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.drawEllipse (needlePivot.x - 3.4f, needlePivot.y - 3.4f, 6.8f, 6.8f, 0.5f);
}

void paintLettering (juce::Graphics& g)
{
    engrave (g, "BYPASS", { 49.0f, 66.0f, 60.0f, 8.0f }, 6.2f);
    engrave (g, "SIDECHAIN", { 49.0f, 77.0f, 94.0f, 8.0f }, 6.2f);
    engrave (g, "60 Hz", { 56.0f, 128.0f, 46.0f, 8.0f }, 6.0f);
    engrave (g, "120 Hz", { 90.0f, 128.0f, 46.0f, 8.0f }, 6.0f);
    engrave (g, juce::String::fromUTF8 ("EQ \xe2\x86\x92 COMP"), { 508.0f, 128.0f, 70.0f, 8.0f }, 6.0f);

    engrave (g, "VELMORA", { 668.0f, 26.0f, 98.0f, 18.0f }, 15.0f);
    engrave (g, juce::String::fromUTF8 ("STEREO EQ \xc2\xb7 COMPRESSOR"), { 668.0f, 45.0f, 98.0f, 8.0f },
             5.0f, juce::Justification::centred, Colours::engravingDim, false);
    engrave (g, "POWER", { 710.0f, 105.0f, 50.0f, 8.0f }, 6.2f, juce::Justification::centredLeft);
}
} // namespace

namespace Pictures
{
// Scales panel units separately on each axis: 2465 × 450 gives about 3.08 and 3.10.
void paintFrontPanel (juce::Graphics& g, float width, float height)
{
    g.addTransform (juce::AffineTransform::scale (width / panelWidth, height / panelHeight));

    // Later painters draw over earlier ones, so the backdrop goes first.
    paintBackground (g);
    paintMeterFace (g);

    for (const auto& knob : knobPlaces)
        paintKnobScale (g, knob);

    paintLettering (g);
}
} // namespace Pictures

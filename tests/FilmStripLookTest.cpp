#include "Controls/CLookAndFeel.h"
#include "Controls/Knob.h"
#include "Controls/LookAndFeelSlider.h"
#include "Controls/MonospacedFont.h"

#include "support/ControlSnapshots.h"

#include "VelmoraImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
/** A strip of `frames` square frames of `side` pixels, frame i filled with a colour that names
    it: red = i, green = 255 - i.
*/
juce::Image numberedStrip (int frames, int side)
{
    juce::Image strip (juce::Image::ARGB, side, frames * side, true);
    juce::Graphics g (strip);

    for (int i = 0; i < frames; ++i)
    {
        g.setColour (juce::Colour ((juce::uint8) i, (juce::uint8) (255 - i), (juce::uint8) 64));
        g.fillRect (0, i * side, side, side);
    }

    return strip;
}

/** The frame a numbered strip shows in the middle of a rendered slider; -1 when blank. */
int frameShownIn (const juce::Image& snapshot)
{
    const auto c = snapshot.getPixelAt (snapshot.getWidth() / 2, snapshot.getHeight() / 2);
    return c.getAlpha() == 0 ? -1 : (int) c.getRed();
}

/** A rotary knob without a text box, so the whole slider area goes to the look. */
struct LookedKnob
{
    LookedKnob (juce::LookAndFeel& look, int width, int height)
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setRange (0.0, 1.0, 0.0);
        knob.setLookAndFeel (&look);
        knob.setSize (width, height);
    }

    ~LookedKnob() { knob.setLookAndFeel (nullptr); }

    juce::Image render (double value)
    {
        knob.setValue (value, juce::dontSendNotification);
        return knob.createComponentSnapshot (knob.getLocalBounds());
    }

    Knob knob { 0 };
};
} // namespace

// Catches a value mapped to the wrong frame: rounding up, an off-by-one at either end, or the
// frame count taken from the constructor instead of the strip.
TEST (FilmStripLookTest, ValuePicksTheFrameAtOrBelowIt)
{
    LookAndFeelSlider look (150); // drawing must use the strip's count, not this one
    look.setStripImage (numberedStrip (180, 8), 180);
    LookedKnob knob (look, 40, 40);

    const struct
    {
        double value;
        int frame;
    } cases[] = { { 0.0, 0 }, { 0.001, 0 }, { 0.5, 89 }, { 0.999, 178 }, { 1.0, 179 } };

    for (const auto& c : cases)
        EXPECT_EQ (frameShownIn (knob.render (c.value)), c.frame) << "value " << c.value;
}

// Catches a frame drawn at JUCE's inner area instead of over the whole slider, or not stretched.
TEST (FilmStripLookTest, FrameFillsTheWholeSliderArea)
{
    LookAndFeelSlider look (180);
    look.setStripImage (numberedStrip (180, 8), 180);
    LookedKnob knob (look, 60, 30);

    // One pixel in from each corner: the outermost pixels blend with what lies beyond the frame.
    const auto shot = knob.render (0.5);
    for (const auto corner : { juce::Point<int> (1, 1), { 58, 1 }, { 1, 28 }, { 58, 28 } })
        EXPECT_EQ ((int) shot.getPixelAt (corner.x, corner.y).getRed(), 89) << corner.toString();
}

// Catches the real knob strip drawn from the wrong rows: at its own size a frame must come out
// pixel for pixel.
TEST (FilmStripLookTest, KnobStripFrameComesOutUnchanged)
{
    const auto strip =
        juce::ImageFileFormat::loadFrom (VelmoraImages::Potiv2_png, VelmoraImages::Potiv2_pngSize);
    ASSERT_TRUE (strip.isValid());
    const int frames = strip.getHeight() / strip.getWidth();

    LookAndFeelSlider look (frames);
    look.setStripImage (strip, frames);
    LookedKnob knob (look, strip.getWidth(), strip.getWidth());

    for (const auto& [value, frame] : { std::pair<double, int> { 0.0, 0 }, { 0.5, 89 }, { 1.0, 179 } })
    {
        const auto shot = knob.render (value);
        keepSnapshot (shot, "knob-frame-" + juce::String (frame));

        const int side = strip.getWidth();
        int differing = 0;
        for (int y = 0; y < side; y += 5)
            for (int x = 0; x < side; x += 5)
                if (shot.getPixelAt (x, y) != strip.getPixelAt (x, frame * side + y))
                    ++differing;

        EXPECT_EQ (differing, 0) << "value " << value << " frame " << frame;
    }
}

// Catches a division by zero or a read outside the strip for strips that hold no whole frame.
TEST (FilmStripLookTest, DegenerateStripsDrawNothing)
{
    const struct
    {
        const char* name;
        juce::Image strip;
        int frames;
    } cases[] = {
        { "never set", {}, -2 }, // -2: setStripImage is not called
        { "empty image", juce::Image(), 180 },
        { "no frames", numberedStrip (4, 8), 0 },
        { "negative frames", numberedStrip (4, 8), -3 },
        { "more frames than rows", numberedStrip (4, 8), 100 },
    };

    for (const auto& c : cases)
    {
        LookAndFeelSlider look (180);
        if (c.frames != -2)
            look.setStripImage (c.strip, c.frames);

        LookedKnob knob (look, 30, 30);
        for (const double value : { 0.0, 0.5, 1.0 })
            EXPECT_TRUE (isBlank (knob.render (value))) << c.name << " value " << value;
    }
}

// Catches an empty strip that keeps drawing the strip it replaced.
TEST (FilmStripLookTest, EmptyStripReplacesTheOldOne)
{
    LookAndFeelSlider look (180);
    look.setStripImage (numberedStrip (180, 8), 180);
    LookedKnob knob (look, 30, 30);
    ASSERT_EQ (frameShownIn (knob.render (0.5)), 89);

    look.setStripImage (juce::Image(), 180);
    EXPECT_EQ (look.frameCount, 0);
    EXPECT_TRUE (isBlank (knob.render (0.5)));
}

// Catches a division by an empty range, a frame index outside the strip, and a NaN turned
// into an int.
TEST (FilmStripLookTest, FrameIsClampedAndEmptyRangesDrawNothing)
{
    LookAndFeelSlider look (180);
    look.setStripImage (numberedStrip (180, 2), 180);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    const struct
    {
        double value, lo, hi;
        int frame;
    } cases[] = {
        { 0.5, 0.0, 1.0, 89 },   { 5.0, 0.0, 10.0, 89 }, { 2.0, 0.0, 1.0, 179 },  { -1.0, 0.0, 1.0, 0 },
        { 1e30, 0.0, 1.0, 179 }, { 0.5, 1.0, 1.0, -1 },  { 0.5, 1.0, 0.0, -1 },   { nan, 0.0, 1.0, -1 },
        { 0.5, nan, 1.0, -1 },   { 0.5, 0.0, inf, -1 },  { 1e300, 0.0, 1.0, -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (look.frameFor (c.value, c.lo, c.hi), c.frame)
            << c.value << " in " << c.lo << " to " << c.hi;
}

// Catches a button font that ignores the size factor.
TEST (CLookAndFeelTest, ButtonFontGrowsWithTheScale)
{
    CLookAndFeel look;
    juce::TextButton button ("OK");

    for (const auto& [scale, height] :
         { std::pair<float, float> { 0.0f, 14.0f }, { 0.1f, 15.4f }, { 1.0f, 28.0f } })
    {
        look.scale = scale;
        EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 20).getHeight(), height) << "scale " << scale;
    }
}

// Catches "Courier New" asked for where it is missing, which gives a proportional face.
TEST (MonospacedFontTest, CourierNewOnlyWhereInstalled)
{
    const auto fallback = juce::Font::getDefaultMonospacedFontName();

    const struct
    {
        juce::StringArray installed;
        juce::String expected;
    } cases[] = {
        { {}, fallback },
        { { "DejaVu Sans", "DejaVu Sans Mono" }, fallback },
        { { "Courier", "Courier New Bold" }, fallback },
        { { "Arial", "Courier New" }, "Courier New" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MonospacedFont::chooseTypefaceName (c.installed), c.expected)
            << c.installed.joinIntoString (", ");
}

// Catches labels set in a proportional face: the address digits would no longer line up.
TEST (MonospacedFontTest, ChosenFaceIsMonospaced)
{
    const auto font = MonospacedFont::create (12.0f);
    EXPECT_FLOAT_EQ (font.getStringWidthFloat ("iiiiii"), font.getStringWidthFloat ("MMMMMM"))
        << font.getTypefaceName() << " (" << font.getTypefacePtr()->getName() << ")";
}

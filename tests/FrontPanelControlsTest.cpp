#include "Controls/ClippingLed.h"
#include "Controls/ManuelOverWriteBtn.h"
#include "Controls/MyRahmen.h"
#include "Controls/Nadel.h"
#include "Controls/Rahmen.h"

#include "support/ControlSnapshots.h"

#include "VelmoraImages.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
bool isRed (juce::Colour c)
{
    return c.getAlpha() > 200 && c.getRed() > 200 && c.getGreen() < 50 && c.getBlue() < 50;
}

juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds());
}

/** A black backdrop holding one child, so a child's drawing shows against it. */
struct Backdrop : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};
} // namespace

// Catches a clip light drawn as a ring, off centre, or not growing with the size factor.
TEST (ClippingLedTest, SolidDiscGrowsWithTheScale)
{
    for (const float s : { 0.0f, 0.1f, 1.0f, 5.0f })
    {
        ClippingLed led;
        led.setScale (s);
        led.setSize (100, 100);
        const auto shot = snapshotOf (led);
        keepSnapshot (shot, "clip-light-s" + juce::String (s));

        // A disc of diameter d + t around (5 + d/2, 5 + d/2).
        const float t = 5.0f * s + 5.0f;
        const float d = std::floor (t);
        const float centre = 5.0f + d / 2.0f;
        const float radius = (d + t) / 2.0f;
        const int row = (int) centre;

        EXPECT_TRUE (isRed (shot.getPixelAt (row, row))) << "s " << s << " centre";
        EXPECT_TRUE (isRed (shot.getPixelAt ((int) (centre + radius) - 2, row)))
            << "s " << s << " right edge";
        EXPECT_TRUE (isRed (shot.getPixelAt (row, (int) (centre + radius) - 2)))
            << "s " << s << " bottom edge";
        EXPECT_EQ (shot.getPixelAt ((int) (centre + radius) + 1, row).getAlpha(), 0)
            << "s " << s << " outside";

        // Between the centre and the rim: no hole in the middle of the disc.
        EXPECT_TRUE (isRed (shot.getPixelAt ((int) (centre + radius / 2.0f), row))) << "s " << s << " ring";
    }
}

// Catches a clip light that still shows once the editor hides it.
TEST (ClippingLedTest, HiddenLightLeavesThePanelDark)
{
    Backdrop panel;
    panel.setSize (40, 40);
    ClippingLed led;
    panel.addChildComponent (led);
    led.setBounds (10, 10, 20, 20);

    led.setVisible (true);
    const auto on = snapshotOf (panel);
    keepSnapshot (on, "clip-light-on");
    EXPECT_TRUE (isRed (on.getPixelAt (17, 17)));

    led.setVisible (false);
    const auto off = snapshotOf (panel);
    keepSnapshot (off, "clip-light-off");
    EXPECT_EQ (off.getPixelAt (17, 17), juce::Colour (juce::Colours::black));
}

// Catches a mark of the wrong size: 8 × (1 + s) pixels truncated, solid, at the top-left.
TEST (ManuelOverWriteBtnTest, RedSquareOfEightTimesOnePlusS)
{
    const struct
    {
        float s;
        int side;
    } cases[] = { { 0.0f, 8 }, { 0.1f, 8 }, { 0.2f, 9 }, { 1.0f, 16 }, { 2.5f, 28 }, { 5.0f, 48 } };

    for (const auto& c : cases)
    {
        ManuelOverWriteBtn mark (3);
        mark.setScale (c.s);
        mark.setSize (60, 60);
        const auto shot = snapshotOf (mark);
        keepSnapshot (shot, "overwrite-mark-s" + juce::String (c.s));

        for (const auto inside :
             { juce::Point<int> (0, 0), { c.side / 2, c.side / 2 }, { c.side - 1, c.side - 1 } })
            EXPECT_TRUE (isRed (shot.getPixelAt (inside.x, inside.y)))
                << "s " << c.s << " at " << inside.toString();

        for (const auto outside : { juce::Point<int> (c.side, 0), { 0, c.side }, { c.side, c.side } })
            EXPECT_EQ (shot.getPixelAt (outside.x, outside.y).getAlpha(), 0)
                << "s " << c.s << " at " << outside.toString();
    }
}

// Catches a needle that does not draw white or does not follow the editor's rotation about its
// bottom centre.
TEST (NadelTest, WhiteNeedleFollowsItsRotation)
{
    const struct
    {
        float angle;
    } cases[] = { { 0.0f }, { -0.6525f }, { 0.6525f }, { 1.5708f } };

    for (const auto& c : cases)
    {
        Backdrop panel;
        panel.setSize (120, 120);
        Nadel needle;
        panel.addAndMakeVisible (needle);

        // A bar from (58, 20) to (62, 60), turned about the middle of its bottom edge.
        needle.setBounds (58, 20, 4, 40);
        const juce::Point<float> pivot (60.0f, 60.0f);
        needle.setTransform (juce::AffineTransform::rotation (c.angle, pivot.x, pivot.y));

        const auto shot = snapshotOf (panel);
        keepSnapshot (shot, "needle-angle" + juce::String (c.angle));

        // Three-quarters up the needle, where it points after the turn.
        const auto along = juce::Point<float> (0.0f, -30.0f).rotatedAboutOrigin (c.angle);
        const auto tip = pivot + along;
        const auto colour = shot.getPixelAt ((int) tip.x, (int) tip.y);
        EXPECT_GT (colour.getBrightness(), 0.9f) << "angle " << c.angle << " at " << tip.toString();

        // Where an unturned needle would be stays dark once it is turned away.
        if (std::abs (c.angle) > 0.5f)
            EXPECT_LT (shot.getPixelAt (60, 30).getBrightness(), 0.1f) << "angle " << c.angle;
    }
}

// Catches a panel that draws something before it has a picture.
TEST (RahmenTest, WithoutPictureDrawsNothing)
{
    Rahmen panel (nullptr);
    panel.setSize (80, 20);
    EXPECT_TRUE (isBlank (snapshotOf (panel)));
}

// Catches a panel picture drawn at its own size instead of stretched over the component.
TEST (RahmenTest, PictureIsStretchedOverTheWholePanel)
{
    juce::Image halves (juce::Image::RGB, 20, 10, true);
    {
        juce::Graphics g (halves);
        g.setColour (juce::Colours::blue);
        g.fillRect (0, 0, 10, 10);
        g.setColour (juce::Colours::lime);
        g.fillRect (10, 0, 10, 10);
    }

    Rahmen panel (nullptr);
    panel.setImage (halves);
    panel.setSize (200, 50);
    const auto shot = snapshotOf (panel);

    EXPECT_EQ (shot.getPixelAt (5, 45), juce::Colour (juce::Colours::blue));
    EXPECT_EQ (shot.getPixelAt (90, 5), juce::Colour (juce::Colours::blue));
    EXPECT_EQ (shot.getPixelAt (110, 5), juce::Colour (juce::Colours::lime));
    EXPECT_EQ (shot.getPixelAt (195, 45), juce::Colour (juce::Colours::lime));

    // The real front panel, at the editor's size for s = 0.1, for a person to look at.
    panel.setImage (juce::ImageFileFormat::loadFrom (VelmoraImages::VelmoraFront_png,
                                                     VelmoraImages::VelmoraFront_pngSize));
    panel.setSize (880, 159);
    const auto front = snapshotOf (panel);
    keepSnapshot (front, "front-panel");
    EXPECT_EQ (front.getPixelAt (440, 80).getAlpha(), 255);
}

// Catches a bezel not stretched into its component, or one that covers the needle's window.
TEST (MyRahmenTest, BezelIsStretchedAndKeepsItsWindowClear)
{
    MyRahmen bezel (VelmoraImages::MeterBezel_png, (size_t) VelmoraImages::MeterBezel_pngSize);
    ASSERT_NE (bezel.drawable, nullptr);
    bezel.setSize (100, 100);
    const auto shot = snapshotOf (bezel);
    keepSnapshot (shot, "meter-bezel");

    const auto picture =
        juce::ImageFileFormat::loadFrom (VelmoraImages::MeterBezel_png, VelmoraImages::MeterBezel_pngSize);
    ASSERT_TRUE (picture.isValid());

    // Pixels where the 709-pixel picture is solid over a whole 100-pixel cell come out solid.
    int solidCells = 0;
    for (int y = 2; y < 98; y += 4)
        for (int x = 2; x < 98; x += 4)
        {
            const int px = x * picture.getWidth() / 100, py = y * picture.getHeight() / 100;
            bool solid = true;
            for (int dy = -8; dy <= 8 && solid; ++dy)
                for (int dx = -8; dx <= 8 && solid; ++dx)
                    solid = picture.getPixelAt (px + dx, py + dy).getAlpha() == 255;

            if (solid)
            {
                ++solidCells;
                EXPECT_EQ (shot.getPixelAt (x, y).getAlpha(), 255) << x << ", " << y;
            }
        }

    EXPECT_GT (solidCells, 10);

    // The needle's window, clear in the picture, stays clear.
    EXPECT_EQ (shot.getPixelAt (50, 42).getAlpha(), 0);
    EXPECT_EQ (shot.getPixelAt (50, 65).getAlpha(), 0);
}

// Catches a crash on data that is no picture: the bezel is then simply empty.
TEST (MyRahmenTest, DataThatIsNoPictureDrawsNothing)
{
    static const char garbage[] = "not a picture at all";
    MyRahmen bezel (garbage, sizeof (garbage));
    EXPECT_EQ (bezel.drawable, nullptr);
    bezel.setSize (50, 50);
    EXPECT_TRUE (isBlank (snapshotOf (bezel)));
}

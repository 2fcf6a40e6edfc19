// The embedded pictures, checked for what their users rely on: pixel sizes, the frame layout of
// the film strips, transparency where a picture lies over the panel, and which picture of a
// pair is the lit one. Regenerating them (tools/artgen) must keep all of this.

#include "VelmoraImages.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace
{
struct Artwork
{
    const char* name;
    const char* data;
    int dataSize;
    int width, height;
    int frames;     // film strips only: frames of width × width stacked from the top
    bool overPanel; // drawn over other pictures, so its corners must let them show
};

// clang-format off
// Name, data and size of one embedded picture, as juce_add_binary_data names them.
#define VELMORA_PICTURE(file, ext) \
    #file, VelmoraImages::file##_##ext, VelmoraImages::file##_##ext##Size

const Artwork artworks[] = {
    { VELMORA_PICTURE (SwitchOff, png),     236,   236,   0, true },
    { VELMORA_PICTURE (SwitchOn, png),      236,   236,   0, true },
    { VELMORA_PICTURE (PowerOff, png),      150,   150,   0, true },
    { VELMORA_PICTURE (PowerOn, png),       150,   150,   0, true },
    { VELMORA_PICTURE (VelmoraFront, png),  2465,  450,   0, false },
    { VELMORA_PICTURE (Potiv2, png),        250,   45000, 180, true },
    { VELMORA_PICTURE (LoadAnimation, png), 300,   45000, 150, true },
    { VELMORA_PICTURE (MeterBezel, png),    709,   709,   0, true },
    { VELMORA_PICTURE (SadSmiley3, png),    300,   300,   0, true },
    { VELMORA_PICTURE (presetPage, jpg),    2560,  1600,  0, false },
    { VELMORA_PICTURE (Logo, png),          230,   80,    0, true },
    { VELMORA_PICTURE (foldericon, png),    1600,  1600,  0, true },
};
// clang-format on

#undef VELMORA_PICTURE

const Artwork& find (const char* name)
{
    for (const auto& a : artworks)
        if (juce::String (a.name) == name)
            return a;

    throw std::logic_error (name);
}

juce::Image decode (const Artwork& a)
{
    return juce::ImageFileFormat::loadFrom (a.data, (size_t) a.dataSize);
}

/** Mean brightness weighted by coverage, 0 to 1. */
float meanLight (const juce::Image& image)
{
    double sum = 0.0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            sum += (double) c.getFloatAlpha() * (double) c.getPerceivedBrightness();
        }

    return (float) (sum / (double) (image.getWidth() * image.getHeight()));
}

bool sameRows (const juce::Image& image, int firstRow, int otherRow, int rows)
{
    const juce::Image::BitmapData bits (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < rows; ++y)
        if (std::memcmp (bits.getLinePointer (firstRow + y), bits.getLinePointer (otherRow + y),
                         (size_t) (bits.pixelStride * image.getWidth()))
            != 0)
            return false;

    return true;
}
} // namespace

// Catches a picture regenerated at a size other than the one its drawing code assumes.
TEST (ArtworkTest, DecodesAtTheSizeItsUsersAssume)
{
    for (const auto& a : artworks)
    {
        const auto image = decode (a);
        ASSERT_TRUE (image.isValid()) << a.name;
        EXPECT_EQ (image.getWidth(), a.width) << a.name;
        EXPECT_EQ (image.getHeight(), a.height) << a.name;
    }
}

// Catches a film strip whose frames are not square, stacked from the top, or all alike.
TEST (ArtworkTest, StripsStackSquareFramesFromTheTop)
{
    // The editor counts frames as height / width and draws frame i from row i × width.
    for (const auto& a : artworks)
    {
        if (a.frames == 0)
            continue;

        const auto image = decode (a);
        ASSERT_TRUE (image.isValid()) << a.name;
        const int side = image.getWidth();
        ASSERT_GT (side, 0) << a.name;
        EXPECT_EQ (image.getHeight() % side, 0) << a.name;
        EXPECT_EQ (image.getHeight() / side, a.frames) << a.name;

        for (int frame = 0; frame < a.frames; ++frame)
        {
            const int top = frame * side;
            for (const auto corner : { juce::Point<int> (0, top),
                                       { side - 1, top },
                                       { 0, top + side - 1 },
                                       { side - 1, top + side - 1 } })
                ASSERT_EQ (image.getPixelAt (corner.x, corner.y).getAlpha(), 0)
                    << a.name << " frame " << frame << " corner " << corner.toString();
        }

        // A strip that repeats one picture does not animate.
        EXPECT_FALSE (sameRows (image, 0, (a.frames - 1) * side, side)) << a.name;
    }

    // The knob sits in the middle of every one of its frames.
    const auto knobs = decode (find ("Potiv2"));
    for (int frame = 0; frame < 180; ++frame)
        ASSERT_EQ (knobs.getPixelAt (125, frame * 250 + 125).getAlpha(), 255) << "frame " << frame;
}

// Catches a picture on an opaque background that would hide the panel or the needle behind it.
TEST (ArtworkTest, PicturesOverThePanelLetItShowAtTheCorners)
{
    // Switches, lamps, bezel, strips and icons lie over the panel or a page.
    for (const auto& a : artworks)
    {
        if (! a.overPanel)
            continue;

        const auto image = decode (a);
        ASSERT_TRUE (image.isValid()) << a.name;
        ASSERT_TRUE (image.hasAlphaChannel()) << a.name;
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << a.name;
        EXPECT_EQ (image.getPixelAt (a.width - 1, 0).getAlpha(), 0) << a.name;
    }

    // The needle moves behind the bezel: its window must stay clear.
    const auto bezel = decode (find ("MeterBezel"));
    EXPECT_EQ (bezel.getPixelAt (354, 300).getAlpha(), 0);
    EXPECT_EQ (bezel.getPixelAt (354, 460).getAlpha(), 0);
}

// Catches a swapped pair: the lamp's first picture (switched off) or a switch's "on" picture.
TEST (ArtworkTest, LitPictureOfEachPairIsTheBrighterOne)
{
    const struct
    {
        const char* unlit;
        const char* lit;
    } pairs[] = { { "PowerOff", "PowerOn" }, { "SwitchOff", "SwitchOn" } };

    // The power button shows its first picture in state 1, switched off.
    for (const auto& p : pairs)
    {
        const float unlit = meanLight (decode (find (p.unlit)));
        const float lit = meanLight (decode (find (p.lit)));
        EXPECT_GT (lit, unlit * 1.2f) << p.lit << " against " << p.unlit;
    }
}

// Catches a logo whose wordmark vanishes on the about window's dark blue band.
TEST (ArtworkTest, LogoWordmarkReadsOnTheAboutBand)
{
    const juce::Colour band (0xff07305c);
    juce::Image onBand (juce::Image::RGB, 230, 80, false);
    {
        juce::Graphics g (onBand);
        g.fillAll (band);
        g.drawImageAt (decode (find ("Logo")), 0, 0);
    }

    // The wordmark "ORSOLENT" lies right of the round mark; its strokes are the pixels that
    // differ from the band there.
    int strokes = 0, light = 0;
    for (int y = 14; y < 48; ++y)
        for (int x = 80; x < 228; ++x)
            if (const auto c = onBand.getPixelAt (x, y); c != band)
            {
                ++strokes;
                light += c.getPerceivedBrightness() > 0.7f ? 1 : 0;
            }

    ASSERT_GT (strokes, 200) << "no wordmark";
    EXPECT_GT (light, strokes / 3) << "the wordmark is dark on the band";
}

#include "Controls/DecodedImageCache.h"
#include "Controls/PngDecoding.h"

#include "VelmoraImages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

// Catches a picture decoded again for every caller, which costs each editor the strips'
// memory once more.
TEST (DecodedImageCacheTest, EachBlockDecodesOncePerProcess)
{
    const auto first =
        DecodedImageCache::get (VelmoraImages::SadSmiley3_png, VelmoraImages::SadSmiley3_pngSize);
    const auto second =
        DecodedImageCache::get (VelmoraImages::SadSmiley3_png, VelmoraImages::SadSmiley3_pngSize);
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getWidth(), 300);
    EXPECT_EQ (first.getPixelData(), second.getPixelData());

    const auto other = DecodedImageCache::get (VelmoraImages::Logo_png, VelmoraImages::Logo_pngSize);
    ASSERT_TRUE (other.isValid());
    EXPECT_NE (other.getPixelData(), first.getPixelData());
}

// Catches a race between threads that ask for the same picture at once: all must get one copy.
TEST (DecodedImageCacheTest, ThreadsAskingTogetherShareOneCopy)
{
    constexpr int numThreads = 8;
    std::vector<juce::Image> results (numThreads);
    std::vector<std::thread> threads;

    for (int i = 0; i < numThreads; ++i)
        threads.emplace_back (
            [&results, i]
            {
                const bool logo = i % 2 == 0;
                results[(size_t) i] =
                    logo ? DecodedImageCache::get (VelmoraImages::Logo_png, VelmoraImages::Logo_pngSize)
                         : DecodedImageCache::getDesaturated (VelmoraImages::SwitchOn_png,
                                                              VelmoraImages::SwitchOn_pngSize);
            });

    for (auto& t : threads)
        t.join();

    for (int i = 0; i < numThreads; ++i)
    {
        ASSERT_TRUE (results[(size_t) i].isValid()) << i;
        EXPECT_EQ (results[(size_t) i].getPixelData(), results[(size_t) (i % 2)].getPixelData()) << i;
    }
}

// Catches a grey copy that greys the shared colour picture too, or that is not grey.
TEST (DecodedImageCacheTest, GreyCopyLeavesTheColourPictureAlone)
{
    const auto colour = DecodedImageCache::get (VelmoraImages::PowerOn_png, VelmoraImages::PowerOn_pngSize);
    const auto grey =
        DecodedImageCache::getDesaturated (VelmoraImages::PowerOn_png, VelmoraImages::PowerOn_pngSize);
    ASSERT_TRUE (colour.isValid());
    ASSERT_TRUE (grey.isValid());
    EXPECT_NE (colour.getPixelData(), grey.getPixelData());

    int colourful = 0;
    for (int y = 0; y < colour.getHeight(); y += 3)
        for (int x = 0; x < colour.getWidth(); x += 3)
        {
            const auto c = colour.getPixelAt (x, y);
            const auto g = grey.getPixelAt (x, y);
            EXPECT_EQ (g.getRed(), g.getGreen()) << x << ", " << y;
            EXPECT_EQ (g.getGreen(), g.getBlue()) << x << ", " << y;
            if (c.getRed() != c.getGreen() || c.getGreen() != c.getBlue())
                ++colourful;
        }

    EXPECT_GT (colourful, 0) << "the colour picture must keep its colour";
}

// Catches a crash or a stale entry for data that is no picture, no data, or a null pointer.
TEST (DecodedImageCacheTest, DataThatIsNoPictureGivesAnEmptyImage)
{
    static const char garbage[] = "definitely not a picture";

    EXPECT_FALSE (DecodedImageCache::get (garbage, sizeof (garbage)).isValid());
    EXPECT_FALSE (DecodedImageCache::get (garbage, sizeof (garbage)).isValid());
    EXPECT_FALSE (DecodedImageCache::getDesaturated (garbage, sizeof (garbage)).isValid());
    EXPECT_FALSE (DecodedImageCache::get (nullptr, 10).isValid());
    EXPECT_FALSE (DecodedImageCache::get (VelmoraImages::Logo_png, 0).isValid());
}

namespace
{
// The knob strip's bytes at an address of their own, so the process-wide cache has never seen
// them, whatever other tests decoded.
struct FreshStrip
{
    std::vector<char> bytes { VelmoraImages::Potiv2_png,
                              VelmoraImages::Potiv2_png + VelmoraImages::Potiv2_pngSize };
    const void* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
};
} // namespace

// Catches a decoder that ignores its stop: the knob strip held a closing instance's
// destructor (and the host's thread) until it was whole. The picture must also be left for the
// next caller, not cached half-made.
TEST (DecodedImageCacheTest, AStoppedDecodingEndsAtOnceAndLeavesThePictureForTheNext)
{
    const FreshStrip strip;
    int asked = 0, askedAfterStop = 0;
    const auto stopAfterSomeRows = [&]
    {
        ++asked;
        if (asked > 100)
            ++askedAfterStop;
        return asked > 100;
    };

    EXPECT_FALSE (DecodedImageCache::get (strip.data(), strip.size(), stopAfterSomeRows).isValid());
    EXPECT_EQ (askedAfterStop, 1) << "the decoding went on after its stop";

    const auto whole = DecodedImageCache::get (strip.data(), strip.size());
    ASSERT_TRUE (whole.isValid());
    EXPECT_EQ (whole.getWidth(), 250);
    EXPECT_EQ (whole.getHeight(), 45000);
}

// Catches a caller that waits for another caller's decoding past its own stop: a closing
// instance must not wait for the strip another instance's editor is decoding.
TEST (DecodedImageCacheTest, AWaiterLeavesAtItsStopWhileAnotherDecodes)
{
    const FreshStrip strip;
    std::atomic<bool> holding { false }, release { false };

    std::thread decoder (
        [&]
        {
            int rows = 0;
            DecodedImageCache::get (strip.data(), strip.size(),
                                    [&]
                                    {
                                        // Holds the decoding at its tenth row until the waiter has left.
                                        if (++rows == 10)
                                        {
                                            holding = true;
                                            while (! release)
                                                std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                        }
                                        return false;
                                    });
        });

    while (! holding)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    int waited = 0;
    EXPECT_FALSE (
        DecodedImageCache::get (strip.data(), strip.size(), [&] { return ++waited > 3; }).isValid());
    release = true;
    decoder.join();

    EXPECT_TRUE (DecodedImageCache::get (strip.data(), strip.size()).isValid());
}

// Catches a stepwise decoder that draws a picture otherwise than JUCE's own: every embedded
// PNG must decode to the same format, alpha and pixels.
TEST (DecodedImageCacheTest, SteppedDecodingGivesJucesPictures)
{
    for (int i = 0; i < VelmoraImages::namedResourceListSize; ++i)
    {
        int size = 0;
        const auto* data = VelmoraImages::getNamedResource (VelmoraImages::namedResourceList[i], size);

        if (! PngDecoding::isPng (data, (size_t) size))
            continue;

        const auto ours = PngDecoding::decode (data, (size_t) size, {});
        const auto juces = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        const auto* name = VelmoraImages::originalFilenames[i];
        ASSERT_TRUE (ours.has_value() && ours->isValid()) << name;
        ASSERT_EQ (ours->getFormat(), juces.getFormat()) << name;
        ASSERT_EQ (ours->getBounds(), juces.getBounds()) << name;

        const juce::Image::BitmapData a (*ours, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (juces, juce::Image::BitmapData::readOnly);
        int differing = 0;

        for (int y = 0; y < a.height; ++y)
            differing +=
                std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * a.pixelStride))
                != 0;

        EXPECT_EQ (differing, 0) << name << ": rows that differ";
    }

    EXPECT_FALSE (PngDecoding::decode ("\x89PNG\r\n\x1a\n garbage", 17, {})->isValid());
}

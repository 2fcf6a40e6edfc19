#include "Controls/DecodedImageCache.h"

#include "VelmoraImages.h"

#include <gtest/gtest.h>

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

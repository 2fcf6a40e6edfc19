// artgen: draws every picture that the plug-in embeds, the same bytes on every run.
//
//     artgen <outdir>
//
// writes the pictures into <outdir> (normally the project's Resources folder) under the names
// the plug-in's binary data refers to, and prints each file's size.

#include "ArtKit.h"
#include "Pictures.h"

#include <functional>
#include <iostream>

namespace
{
enum class Format
{
    png,
    jpeg
};

/** One picture of the catalogue. A film strip stacks `frameCount` square frames, each as wide
    as the strip, from top to bottom; everything else has one frame.
*/
struct Picture
{
    const char* fileName;
    int width, height;
    int frameCount;
    Format format;
    bool opaque;
    std::function<void (juce::Graphics&, int frame)> paintFrame;
};

std::vector<Picture> catalogue()
{
    using namespace Pictures;
    constexpr int knobFrames = 180, loadingFrames = 150;

    return {
        { "SwitchOff.png", 236, 236, 1, Format::png, false,
          [] (auto& g, int) { paintSwitch (g, 236.0f, false); } },
        { "SwitchOn.png", 236, 236, 1, Format::png, false,
          [] (auto& g, int) { paintSwitch (g, 236.0f, true); } },
        { "PowerOff.png", 150, 150, 1, Format::png, false,
          [] (auto& g, int) { paintPowerLamp (g, 150.0f, false); } },
        { "PowerOn.png", 150, 150, 1, Format::png, false,
          [] (auto& g, int) { paintPowerLamp (g, 150.0f, true); } },
        { "VelmoraFront.png", 2465, 450, 1, Format::png, true,
          [] (auto& g, int) { paintFrontPanel (g, 2465.0f, 450.0f); } },
        { "Potiv2.png", 250, 250 * knobFrames, knobFrames, Format::png, false,
          [] (auto& g, int frame) { paintKnobFrame (g, 250.0f, frame, knobFrames); } },
        { "LoadAnimation.png", 300, 300 * loadingFrames, loadingFrames, Format::png, false,
          [] (auto& g, int frame) { paintLoadingFrame (g, 300.0f, frame, loadingFrames); } },
        { "MeterBezel.png", 709, 709, 1, Format::png, false,
          [] (auto& g, int) { paintMeterBezel (g, 709.0f); } },
        { "SadSmiley3.png", 300, 300, 1, Format::png, false,
          [] (auto& g, int) { paintSadFace (g, 300.0f); } },
        { "presetPage.jpg", 2560, 1600, 1, Format::jpeg, true,
          [] (auto& g, int) { paintPresetBackground (g, 2560.0f, 1600.0f); } },
        { "Logo.png", 230, 80, 1, Format::png, false, [] (auto& g, int) { paintLogo (g, 230.0f, 80.0f); } },
        { "foldericon.png", 1600, 1600, 1, Format::png, false,
          [] (auto& g, int) { paintFolderIcon (g, 1600.0f); } },
    };
}

juce::Image render (const Picture& picture)
{
    // The software renderer on purpose: it gives the same pixels on every machine and run.
    juce::Image image (picture.opaque ? juce::Image::RGB : juce::Image::ARGB, picture.width, picture.height,
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const int frameHeight = picture.height / picture.frameCount;

    for (int frame = 0; frame < picture.frameCount; ++frame)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin ({ 0, frame * frameHeight });
        g.reduceClipRegion (0, 0, picture.width, frameHeight);
        picture.paintFrame (g, frame);
    }

    return image;
}

bool write (const juce::Image& image, const Picture& picture, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so start from none.
    if (file.exists() && ! file.deleteFile())
        return false;

    juce::FileOutputStream out (file);

    if (out.failedToOpen())
        return false;

    if (picture.format == Format::jpeg)
    {
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (0.86f);
        return jpeg.writeImageToStream (image, out);
    }

    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

int run (const juce::File& outDir)
{
    if (! outDir.createDirectory())
    {
        std::cerr << "artgen: cannot create " << outDir.getFullPathName() << "\n";
        return 1;
    }

    if (! ArtKit::loadFonts())
        return 1;

    for (const auto& picture : catalogue())
    {
        const auto file = outDir.getChildFile (picture.fileName);

        if (! write (render (picture), picture, file))
        {
            std::cerr << "artgen: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }

        std::cout << picture.fileName << " " << picture.width << " x " << picture.height << ", "
                  << file.getSize() << " bytes\n";
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: artgen <outdir>\n";
        return 2;
    }

    const auto outDir =
        juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const int result = run (outDir);

    ArtKit::releaseFonts();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}

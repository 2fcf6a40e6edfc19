#pragma once

#include <juce_graphics/juce_graphics.h>

/** Keeps a rendered picture as a PNG in "snapshots" beside the test executable (the build
    folder), for a person to look at. A picture that cannot be written fails nothing.
*/
inline void keepSnapshot (const juce::Image& image, const juce::String& name)
{
    if (! image.isValid())
        return;

    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getChildFile ("snapshots");
    folder.createDirectory();

    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();

    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

/** True when every pixel of the picture is fully transparent. */
inline bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;

    return true;
}

/*
 * Keeps both lettering faces in file-local pointers: loadFonts fills them from fixed font files,
 * font sizes them, and releaseFonts empties them, so font is valid only between those calls.
 */
#include "ArtKit.h"

#include <iostream>

namespace ArtKit
{
namespace
{
juce::Typeface::Ptr boldFace, regularFace;

juce::Typeface::Ptr loadFace (const char* path)
{
    juce::MemoryBlock data;

    if (! juce::File (path).loadFileAsData (data) || data.getSize() == 0)
    {
        std::cerr << "artgen: cannot read " << path << " (install Debian's fonts-dejavu-core)\n";
        // An empty pointer makes loadFonts fail; both files are still tried, so each missing one
        // is reported.
        return {};
    }

    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}
} // namespace

bool loadFonts()
{
    boldFace = loadFace ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    regularFace = loadFace ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return boldFace != nullptr && regularFace != nullptr;
}

void releaseFonts()
{
    boldFace = nullptr;
    regularFace = nullptr;
}

juce::Font font (float height, bool bold)
{
    jassert (boldFace != nullptr && regularFace != nullptr);
    return juce::Font (bold ? boldFace : regularFace).withHeight (height);
}
} // namespace ArtKit

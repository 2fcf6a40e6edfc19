#include "MonospacedFont.h"

juce::String MonospacedFont::chooseTypefaceName (const juce::StringArray& installedNames)
{
    const juce::String preferred ("Courier New");

    if (installedNames.contains (preferred, true))
        return preferred;

    return juce::Font::getDefaultMonospacedFontName();
}

juce::String MonospacedFont::getTypefaceName()
{
    // Listing the system's fonts takes a while, and the answer does not change while the
    // process runs.
    static const juce::String chosen = chooseTypefaceName (juce::Font::findAllTypefaceNames());
    return chosen;
}

juce::Font MonospacedFont::create (float height, int styleFlags)
{
    return juce::Font (getTypefaceName(), height, styleFlags);
}

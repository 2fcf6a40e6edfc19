#pragma once

#include <juce_graphics/juce_graphics.h>

/** The typeface of the address and MAC labels: "Courier New" where the system has it, else the
    system's default monospaced face.

    JUCE falls back to a proportional face for a name the system lacks, and the labels' columns
    would then no longer line up.
*/
class MonospacedFont
{
public:
    /** Picks "Courier New" when it is among the installed names, else JUCE's default monospaced
        name. Pure; any thread.
    */
    static juce::String chooseTypefaceName (const juce::StringArray& installedNames);

    /** The name chosen from the system's typefaces; the system is asked once per process.
        Message thread (the first call lists the system's fonts).
    */
    static juce::String getTypefaceName();

    /** A font of the chosen typeface. Message thread.
        @param height      in pixels
        @param styleFlags  juce::Font::FontStyleFlags
    */
    static juce::Font create (float height, int styleFlags = juce::Font::plain);

    MonospacedFont() = delete;
};

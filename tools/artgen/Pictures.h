#pragma once

#include <juce_graphics/juce_graphics.h>

/** The painters of the plug-in's pictures.

    Each one draws into a Graphics whose origin is the top-left corner of its picture (or of one
    frame of a film strip) and whose clip is that picture; sizes are in pixels. They use no
    clock, no random numbers and no state between calls, so the same call gives the same
    pixels. All run on the generator's one thread, after ArtKit::loadFonts() succeeded.
*/
namespace Pictures
{
//==============================================================================
/** A bat-handle toggle switch seen from the front, lever down when off and up, with its ring
    lit, when on. The picture is square; the background stays transparent.
*/
void paintSwitch (juce::Graphics& g, float size, bool on);

/** A round jewel lamp with the power sign: dark when unlit, glowing red when lit. Square,
    transparent background.
*/
void paintPowerLamp (juce::Graphics& g, float size, bool lit);

/** Frame `frame` of `frameCount` of the knob strip: frame 0 points at the start of the knob's
    travel, the last frame at its end. Square, transparent background.
*/
void paintKnobFrame (juce::Graphics& g, float size, int frame, int frameCount);

/** Frame `frame` of `frameCount` of the loading animation, a ring of dots with a bright head
    running round; the last frame leads seamlessly into the first. Square, transparent.
*/
void paintLoadingFrame (juce::Graphics& g, float size, int frame, int frameCount);

/** The round meter bezel, transparent in its window so the panel's meter face and the needle
    behind it show through. Square.
*/
void paintMeterBezel (juce::Graphics& g, float size);

/** The opaque front panel: lettering, knob scales and the meter face, laid out for the
    editor's 800 × 145 panel and stretched to the given size.
*/
void paintFrontPanel (juce::Graphics& g, float width, float height);

/** The sad face of the "unit not found" page. Square, transparent background. */
void paintSadFace (juce::Graphics& g, float size);

/** The opaque, dark background of the preset browser. */
void paintPresetBackground (juce::Graphics& g, float width, float height);

/** The maker's logo, light on a transparent background, for the about window's dark band. */
void paintLogo (juce::Graphics& g, float width, float height);

/** A flat folder icon. Square, transparent background. */
void paintFolderIcon (juce::Graphics& g, float size);
} // namespace Pictures

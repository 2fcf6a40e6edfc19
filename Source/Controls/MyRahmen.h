#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <memory>

/** The meter bezel: one picture stretched over the whole component.

    The picture's pixels come from DecodedImageCache, so every editor of the process shares one
    decoded copy. Data that is not an image (a vector drawing) becomes a drawable of its own.
    Data that decodes to nothing leaves the bezel empty.

    Message thread only.
*/
class MyRahmen : public juce::Component
{
public:
    /** @param imageData  an embedded picture (PNG, JPEG or SVG); must stay valid for the whole
                          process, as the embedded data blocks do
        @param numBytes   size of the data
    */
    MyRahmen (const void* imageData, size_t numBytes);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Null when the data did not decode. */
    std::unique_ptr<juce::Drawable> drawable;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyRahmen)
};

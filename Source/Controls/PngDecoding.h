#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <functional>
#include <optional>

/** Decoding PNG data in steps that can be stopped.

    JUCE's own decoder runs to the end once started: the knob strip (250 × 45000 pixels) then
    holds a closing instance's worker, and so its destructor and the host, for up to a second
    on a busy machine. This decoder looks at a stop check between rows and gives up within a
    row of it. Its pictures are those JUCE's decoder makes from the same data (format, alpha
    and pixels). Any thread.
*/
namespace PngDecoding
{
/** Whether data starts with the PNG signature. */
bool isPng (const void* data, size_t numBytes);

/** Decodes PNG data.
    @param shouldStop  asked between rows; once it returns true, decoding ends (may be empty)
    @returns the picture (an invalid one when the data does not decode), or nothing when
             shouldStop ended the decoding first
*/
std::optional<juce::Image> decode (const void* data, size_t numBytes,
                                   const std::function<bool()>& shouldStop);
} // namespace PngDecoding

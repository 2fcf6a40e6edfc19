#pragma once

#include <cstddef>
#include <cstdint>

/** Whether JUCE 7.0.5's VST3 client can read a component state without leaving its bytes.

    With VST2-compatible state, the client takes "VstW" headers, "CcnK" banks and "VST3" preset
    chunk lists apart, and then looks for its private-data trailer ("JUCEPrivateData") at the
    end of what is left, all with lengths it reads from the state and never checks against
    the real size; the private data itself is a serialised juce::ValueTree whose counts it
    trusts too. This walks the same path over the same bytes and says whether every length,
    offset and count fits, so that a damaged state can be refused before the client sees it.

    It is no stricter than that: every state the plug-in writes, and every state that older
    versions wrote, passes unchanged.

    Pure function of its input; any thread.
*/
namespace Vst3StateCheck
{
/** The largest state this passes: just below the client's own limit of 2 GiB, where its int
    offsets into a chunk list would overflow.
*/
constexpr std::size_t maximumSize = 0x7fffff00;

/** How deep the private data's trees may nest: the client reads them recursively. */
constexpr int maximumTreeDepth = 32;

/** @returns true when the client would read `data` (the whole component state, as the host's
             stream holds it) within its `size` bytes; false for a state that must be refused.
*/
bool fitsItsSize (const void* data, std::size_t size) noexcept;
} // namespace Vst3StateCheck

// A VST3 component state as the host hands it over: the guard's wrapper check, then, for what
// it lets through, the walk JUCE 7.0.5's VST3 client makes over the same bytes
// (juce_VST3_Wrapper.cpp: loadStateData and the readers it calls, copied step for step with
// their integer types), on a heap copy of exactly the state's size. A state the check passes
// that makes that walk read outside the copy, allocate or loop by a count the bytes do not
// hold shows as a sanitizer report, a trap, an out-of-memory or a timeout.
#include "Plugin/Vst3StateCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using juce::int64;
using juce::uint32;
using juce::uint64;

// The fxBank fields the client reads, in its layout (pluginterfaces/vst2.x/vstfxstore.h).
constexpr int bankChunkSizeAt = 156;
constexpr int bankChunkAt = 160;
const char* const privateDataIdentifier = "JUCEPrivateData";

uint32 readUnaligned32 (const char* p)
{
    uint32 value;
    std::memcpy (&value, p, 4);
    return value;
}

// JuceVST3Component::setStateInformation; the processor's own restore of what is left has a
// target of its own (state_block).
void setStateInformation (const void* data, int sizeAsInt)
{
    auto size = (uint64) sizeAsInt;
    const auto identifierSize = std::strlen (privateDataIdentifier);

    if ((size_t) size >= identifierSize + sizeof (int64))
    {
        auto buffer = static_cast<const char*> (data);
        juce::String magic (juce::CharPointer_UTF8 (buffer + size - identifierSize),
                            juce::CharPointer_UTF8 (buffer + size));

        if (magic == privateDataIdentifier)
        {
            uint64 privateDataSize;
            std::memcpy (&privateDataSize, buffer + ((size_t) size - identifierSize - sizeof (uint64)),
                         sizeof (uint64));
            privateDataSize = juce::ByteOrder::swapIfBigEndian (privateDataSize);
            size -= privateDataSize + identifierSize + sizeof (uint64);

            if (privateDataSize > 0)
            {
                auto tree = juce::ValueTree::readFromData (buffer + size,
                                                           static_cast<size_t> ((int) privateDataSize));
                (void) static_cast<bool> (tree.getProperty ("Bypass", juce::var (false)));
            }

            size -= sizeof (uint64);
        }
    }

    // What the processor is handed must lie within the state.
    if (size > 0 && (size > (uint64) sizeAsInt || (int) size < 0))
        __builtin_trap();
}

void loadVST2CcnKBlock (const char* data, int size)
{
    const auto chunkSize = (int) htonl (readUnaligned32 (data + bankChunkSizeAt));
    setStateInformation (data + bankChunkAt, juce::jmin ((int) (size - bankChunkAt), chunkSize));
}

void loadVST2VstWBlock (const char* data, int size)
{
    (void) htonl (readUnaligned32 (data + 8)); // the version, which the client asserts on
    auto headerLen = (int) htonl (readUnaligned32 (data + 4)) + 8;
    loadVST2CcnKBlock (data + headerLen, size - headerLen);
}

bool loadVST3PresetFile (const char* data, int size)
{
    if (size < 48)
        return false;

    auto chunkListOffset = (int) juce::ByteOrder::littleEndianInt (data + 40);
    (void) std::memcmp (data + chunkListOffset, "List", 4);
    auto entryCount = (int) juce::ByteOrder::littleEndianInt (data + chunkListOffset + 4);

    for (int i = 0; i < entryCount; ++i)
    {
        auto entryOffset = chunkListOffset + 8 + 20 * i;

        if (entryOffset + 20 > size)
            return false;

        if (std::memcmp (data + entryOffset, "Comp", 4) == 0)
        {
            auto chunkOffset = juce::ByteOrder::littleEndianInt64 (data + entryOffset + 4);
            auto chunkSize = juce::ByteOrder::littleEndianInt64 (data + entryOffset + 12);

            if (static_cast<uint64> (chunkOffset + chunkSize) > static_cast<uint64> (size))
                return false;

            loadVST2VstWBlock (data + chunkOffset, (int) chunkSize);
        }
    }

    return true;
}

void loadStateData (const char* data, int size)
{
    if (size >= 4)
    {
        if (std::memcmp (data, "VstW", 4) == 0)
            return loadVST2VstWBlock (data, size);

        if (std::memcmp (data, "CcnK", 4) == 0)
            return loadVST2CcnKBlock (data, size);

        if (std::memcmp (data, "VST3", 4) == 0 && loadVST3PresetFile (data, size))
            return;
    }

    setStateInformation (data, size);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (! Vst3StateCheck::fitsItsSize (data, size) || size == 0)
        return 0;

    // Exactly the state's bytes, as the client's copy of the host's stream holds them.
    std::vector<char> copy (data, data + size);
    copy.shrink_to_fit();
    loadStateData (copy.data(), (int) copy.size());
    return 0;
}

#include "Vst3StateCheck.h"

#include <algorithm>
#include <cstring>

// Each function below follows one reader of JUCE 7.0.5's VST3 client
// (juce_VST3_Wrapper.cpp) step by step, with its integer types, and says no wherever that
// reader would use a length, offset or count that the bytes do not cover.

namespace Vst3StateCheck
{
namespace
{
using Bytes = const unsigned char*;

constexpr char privateDataMagic[] = "JUCEPrivateData";
constexpr std::int64_t privateMagicSize = sizeof (privateDataMagic) - 1;
constexpr std::int64_t bankHeaderSize = 160; // the fxBank fields before its chunk
constexpr std::int64_t bankChunkSizeAt = 156;

std::uint32_t bigEndian32 (Bytes p)
{
    return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3];
}

std::uint64_t littleEndian (Bytes p, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes; --i >= 0;)
        value = value << 8 | p[i];
    return value;
}

bool startsWith (Bytes p, const char* magic)
{
    return std::memcmp (p, magic, 4) == 0;
}

//==============================================================================
/** The reads of juce::MemoryInputStream that ValueTree::readFromStream makes: a read past the
    end takes what is there and yields zeros.
*/
struct StreamModel
{
    Bytes next;
    std::size_t left;

    void skip (std::int64_t count)
    {
        const auto n = (std::size_t) std::clamp<std::int64_t> (count, 0, (std::int64_t) left);
        next += n;
        left -= n;
    }

    int readByte()
    {
        if (left == 0)
            return 0;

        --left;
        return *next++;
    }

    int readCompressedInt()
    {
        if (left == 0)
            return 0;

        const int sizeByte = readByte();
        const int numBytes = sizeByte & 0x7f;

        if (numBytes > 4)
            return 0;

        if ((std::size_t) numBytes > left)
        {
            skip (numBytes);
            return 0;
        }

        const auto magnitude = (std::uint32_t) littleEndian (next, numBytes);
        skip (numBytes);
        return (int) ((sizeByte & 0x80) != 0 ? 0u - magnitude : magnitude);
    }

    /** Reads up to and including a zero byte. @returns whether the text was not empty. */
    bool readString()
    {
        const bool empty = left == 0 || *next == 0;

        while (left > 0 && readByte() != 0)
        {
        }

        return ! empty;
    }

    bool covers (int count) const { return count <= 0 || (std::size_t) count <= left; }
};

bool varFits (StreamModel& in, int depth);

// juce::ValueTree::readFromStream: it loops over its property count even past the end, sizes
// its child array from the child count before reading a child, and recurses per level.
bool treeFits (StreamModel& in, int depth, bool& valid)
{
    valid = false;

    if (depth > maximumTreeDepth)
        return false;

    if (! in.readString())
        return true;

    valid = true;
    const int numProperties = in.readCompressedInt();

    if (numProperties < 0)
        return true;

    if (! in.covers (numProperties))
        return false;

    for (int i = 0; i < numProperties; ++i)
        if (in.readString() && ! varFits (in, depth + 1))
            return false;

    const int numChildren = in.readCompressedInt();

    if (! in.covers (numChildren))
        return false;

    for (int i = 0; i < numChildren; ++i)
    {
        bool childValid = false;

        if (! treeFits (in, depth + 1, childValid))
            return false;

        if (! childValid)
            return true;
    }

    return true;
}

// juce::var::readFromStream: a binary value is allocated at its declared size before it is
// read, and an array loops over its declared count.
bool varFits (StreamModel& in, int depth)
{
    if (depth > maximumTreeDepth)
        return false;

    const int numBytes = in.readCompressedInt();

    if (numBytes <= 0)
        return true;

    const int marker = in.readByte();

    if (! in.covers (numBytes - 1))
        return false;

    enum
    {
        intMarker = 1,
        trueMarker = 2,
        falseMarker = 3,
        doubleMarker = 4,
        stringMarker = 5,
        int64Marker = 6,
        arrayMarker = 7,
        binaryMarker = 8
    };

    switch (marker)
    {
        case intMarker: in.skip (4); return true;
        case doubleMarker:
        case int64Marker: in.skip (8); return true;
        case trueMarker:
        case falseMarker: return true;
        case arrayMarker:
        {
            const int count = in.readCompressedInt();

            if (! in.covers (count))
                return false;

            for (int i = 0; i < count; ++i)
                if (! varFits (in, depth + 1))
                    return false;

            return true;
        }
        case binaryMarker:
            // An empty one holds no memory, and comparing it with a property of the same name
            // hands memcmp a null pointer.
            in.skip (numBytes - 1);
            return numBytes > 1;
        case stringMarker:
        default: in.skip (numBytes - 1); return true;
    }
}

//==============================================================================
// JuceVST3Component::setStateInformation (data, int size): the private-data trailer
// [tree][64-bit tree size]["JUCEPrivateData"] at the end, then the plug-in's own block.
bool plainStateFits (Bytes p, std::int64_t size)
{
    if (size < 0)
        return false; // the client turns it into a huge unsigned size

    if (size < privateMagicSize + 8)
        return true;

    // The client makes a juce::String of the last 15 bytes; a UTF-8 lead byte among the last
    // three makes it read the following bytes, past the end.
    for (std::int64_t k = 1; k <= 3; ++k)
        if (p[size - k] >= 0xc0)
            return false;

    if (std::memcmp (p + size - privateMagicSize, privateDataMagic, (std::size_t) privateMagicSize) != 0)
        return true;

    const auto treeSize = littleEndian (p + size - privateMagicSize - 8, 8);

    // What is left before the tree must hold the 64-bit zero the client skips too.
    const auto room = size - privateMagicSize - 8 - 8;

    if (room < 0 || treeSize > (std::uint64_t) room)
        return false;

    StreamModel tree { p + size - privateMagicSize - 8 - (std::int64_t) treeSize, (std::size_t) treeSize };
    bool valid = false;
    return treeSize == 0 || treeFits (tree, 0, valid);
}

// loadVST2CcnKBlock (data, int size): an fxBank header, then the chunk, whose declared size
// the client takes as a signed int.
bool bankFits (Bytes p, std::int64_t size)
{
    if (size < bankHeaderSize)
        return false;

    const auto declared = (std::int32_t) bigEndian32 (p + bankChunkSizeAt);

    if (declared < 0)
        return false;

    return plainStateFits (p + bankHeaderSize, std::min<std::int64_t> (size - bankHeaderSize, declared));
}

// loadVST2VstWBlock (data, int size): "VstW", the header length after the first 8 bytes, the
// version, then the bank.
bool vstWFits (Bytes p, std::int64_t size)
{
    if (size < 12)
        return false;

    const auto headerLength = (std::int64_t) bigEndian32 (p + 4) + 8;

    if (headerLength > size)
        return false;

    return bankFits (p + headerLength, size - headerLength);
}

enum class PresetOutcome
{
    loaded,    // the client is done with the state
    notLoaded, // the client goes on to read the whole state as a plain one
    refused
};

// loadVST3PresetFile (data, int size): a chunk list at the offset in bytes 40 to 43, whose
// "Comp" entries point at VstW blocks.
PresetOutcome presetFits (Bytes p, std::int64_t size)
{
    if (size < 48)
        return PresetOutcome::notLoaded;

    const auto listOffset = (std::int32_t) littleEndian (p + 40, 4);

    // The client reads the list's tag and entry count before it checks anything.
    if (listOffset < 0 || (std::int64_t) listOffset + 8 > size)
        return PresetOutcome::refused;

    const auto entryCount = (std::int32_t) littleEndian (p + listOffset + 4, 4);

    for (std::int64_t i = 0; i < entryCount; ++i)
    {
        const std::int64_t entryOffset = listOffset + 8 + 20 * i;

        if (entryOffset + 20 > size)
            return PresetOutcome::notLoaded;

        if (! startsWith (p + entryOffset, "Comp"))
            continue;

        const auto chunkOffset = littleEndian (p + entryOffset + 4, 8);
        const auto chunkSize = littleEndian (p + entryOffset + 12, 8);

        // The client's own check, which signed values pass.
        if (chunkOffset + chunkSize > (std::uint64_t) size)
            return PresetOutcome::notLoaded;

        if (chunkOffset > (std::uint64_t) size || chunkSize > (std::uint64_t) size
            || ! vstWFits (p + chunkOffset, (std::int64_t) chunkSize))
            return PresetOutcome::refused;
    }

    return PresetOutcome::loaded;
}
} // namespace

//==============================================================================
bool fitsItsSize (const void* data, std::size_t size) noexcept
{
    // Near 2 GiB the client's int offsets into a chunk list overflow.
    if (size > maximumSize)
        return false;

    const auto* p = static_cast<Bytes> (data);
    const auto length = (std::int64_t) size;

    if (size >= 4)
    {
        if (startsWith (p, "VstW"))
            return vstWFits (p, length);

        if (startsWith (p, "CcnK"))
            return bankFits (p, length);

        if (startsWith (p, "VST3"))
        {
            const auto outcome = presetFits (p, length);

            if (outcome != PresetOutcome::notLoaded)
                return outcome == PresetOutcome::loaded;
        }
    }

    return plainStateFits (p, length);
}
} // namespace Vst3StateCheck

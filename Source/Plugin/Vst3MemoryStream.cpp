/*
 * Serves a fixed byte buffer as a read-only VST3 stream that counts its own references and deletes
 * itself at the last release. Reads copy from a cursor that seek and tell share, and writes are
 * always refused.
 */
#include "Vst3MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace
{
const Steinberg::TUID funknownIid = INLINE_UID (0x00000000, 0x00000000, 0xC0000000, 0x00000046);
const Steinberg::TUID streamIid = INLINE_UID (0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
} // namespace

Vst3MemoryStream::Vst3MemoryStream (std::vector<char> bytes)
    : data (std::move (bytes))
{
}

Steinberg::tresult PLUGIN_API Vst3MemoryStream::queryInterface (const Steinberg::TUID targetIid, void** obj)
{
    // Only the two interface IDs above are answered; a match adds a reference that the caller must
    // release.
    if (std::memcmp (targetIid, funknownIid, sizeof (Steinberg::TUID)) == 0
        || std::memcmp (targetIid, streamIid, sizeof (Steinberg::TUID)) == 0)
    {
        addRef();
        *obj = static_cast<Steinberg::IBStream*> (this);
        return Steinberg::kResultOk;
    }

    *obj = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::uint32 PLUGIN_API Vst3MemoryStream::addRef()
{
    return ++references;
}

Steinberg::uint32 PLUGIN_API Vst3MemoryStream::release()
{
    // The count is kept in a local copy, so the return after `delete this` touches no freed
    // member.
    const auto left = --references;

    if (left == 0)
        delete this;

    return left;
}

Steinberg::tresult PLUGIN_API Vst3MemoryStream::read (void* buffer, Steinberg::int32 numBytes,
                                                      Steinberg::int32* numBytesRead)
{
    // Seek may leave position past the end. Then available is negative and the read copies
    // nothing. Example: 10 bytes, position 8, numBytes 5 gives count 2 and position 10.
    const auto available = (Steinberg::int64) data.size() - position;
    const auto count = (Steinberg::int32) std::clamp<Steinberg::int64> (
        numBytes, 0, std::max<Steinberg::int64> (available, 0));

    if (count > 0)
        std::memcpy (buffer, data.data() + position, (size_t) count);

    // A short or empty read still returns kResultOk; callers learn the real amount only from
    // numBytesRead.
    position += count;

    if (numBytesRead != nullptr)
        *numBytesRead = count;

    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API Vst3MemoryStream::write (void*, Steinberg::int32,
                                                       Steinberg::int32* numBytesWritten)
{
    if (numBytesWritten != nullptr)
        *numBytesWritten = 0;

    return Steinberg::kResultFalse;
}

Steinberg::tresult PLUGIN_API Vst3MemoryStream::seek (Steinberg::int64 pos, Steinberg::int32 mode,
                                                      Steinberg::int64* result)
{
    // base is chosen before the mode check, but an unknown mode is rejected below before base is
    // used.
    const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (Steinberg::int64) data.size();

    Steinberg::int64 target = 0;

    // Targets past the end are allowed; only overflow or a negative target is refused, and
    // position then stays unchanged.
    if ((mode != kIBSeekSet && mode != kIBSeekCur && mode != kIBSeekEnd)
        || __builtin_add_overflow (base, pos, &target) || target < 0)
        return Steinberg::kInvalidArgument;

    position = target;

    if (result != nullptr)
        *result = position;

    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API Vst3MemoryStream::tell (Steinberg::int64* pos)
{
    if (pos == nullptr)
        return Steinberg::kInvalidArgument;

    *pos = position;
    return Steinberg::kResultOk;
}

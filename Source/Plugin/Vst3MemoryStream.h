#pragma once

#include <pluginterfaces/base/ibstream.h>

#include <atomic>
#include <vector>

/** A read-only VST3 stream over bytes it owns, reference counted as VST3 objects are.

    The guarded component hands one to JUCE's component, so that the client parses exactly the
    bytes that were checked, whatever the host's own stream does on a second read.
    Create it with new; it deletes itself at its last release. Any one thread at a time.
*/
class Vst3MemoryStream : public Steinberg::IBStream
{
public:
    explicit Vst3MemoryStream (std::vector<char> bytes);

    //==============================================================================
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    //==============================================================================
    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesRead) override;

    /** Refused: the stream is read-only. */
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes,
                                         Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode,
                                        Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override;

private:
    virtual ~Vst3MemoryStream() = default;

    std::vector<char> data;
    Steinberg::int64 position = 0;
    std::atomic<Steinberg::uint32> references { 1 };
};

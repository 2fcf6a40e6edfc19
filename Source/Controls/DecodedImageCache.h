#pragma once

#include <juce_graphics/juce_graphics.h>
#include <juce_events/juce_events.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

/** The process's decoded copies of the embedded pictures, one per data block.

    Every editor of every instance in the process shares them: the film strips alone take about
    100 MB once decoded. A picture is decoded the first time anybody asks for it and kept until
    JUCE shuts down. Two threads asking for the same picture at once decode it once; threads
    asking for different pictures do not wait for each other. A caller may pass a stop check:
    its decoding (PNG data, in steps) or its wait for another caller's decoding then ends soon
    after the check turns true, and the picture is left for the next caller to decode.

    The images returned are shared references: never draw into them or change their pixels
    (make a createCopy() for that).

    Any thread.
*/
class DecodedImageCache : private juce::DeletedAtShutdown
{
public:
    /** Asked now and then while a picture is decoded or waited for; true ends it. */
    using StopCheck = std::function<bool()>;

    /** The picture decoded from the data block (JUCE's format detection).
        @param data        an embedded data block; must stay valid for the whole process
        @param numBytes    its size
        @param shouldStop  may be empty
        @returns the shared picture; an invalid image when the data does not decode or
                 shouldStop ended the decoding first
    */
    static juce::Image get (const void* data, size_t numBytes, const StopCheck& shouldStop = {});

    /** A desaturated copy of the same picture, also made once per process.
        @returns an invalid image when the data does not decode or shouldStop ended it first
    */
    static juce::Image getDesaturated (const void* data, size_t numBytes, const StopCheck& shouldStop = {});

    /** Use get() and getDesaturated(); the instance is made on first use. */
    DecodedImageCache();
    ~DecodedImageCache() override;

    JUCE_DECLARE_SINGLETON (DecodedImageCache, false)

private:
    struct Entry
    {
        std::mutex lock;
        bool done = false;
        bool decoding = false;
        juce::Image image;
    };

    using Key = std::tuple<const void*, size_t, bool>;

    juce::Image find (const void* data, size_t numBytes, bool desaturated, const StopCheck& shouldStop);

    std::mutex entriesLock;
    std::map<Key, std::shared_ptr<Entry>> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DecodedImageCache)
};

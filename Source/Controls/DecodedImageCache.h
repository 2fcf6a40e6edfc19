#pragma once

#include <juce_graphics/juce_graphics.h>
#include <juce_events/juce_events.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

/** The process's decoded copies of the embedded pictures, one per data block.

    Every editor of every instance in the process shares them: the film strips alone take about
    100 MB once decoded. A picture is decoded the first time anybody asks for it and kept until
    JUCE shuts down. Two threads asking for the same picture at once decode it once; threads
    asking for different pictures do not wait for each other.

    The images returned are shared references: never draw into them or change their pixels
    (make a createCopy() for that).

    Any thread.
*/
class DecodedImageCache : private juce::DeletedAtShutdown
{
public:
    /** The picture decoded from the data block (JUCE's format detection).
        @param data      an embedded data block; must stay valid for the whole process
        @param numBytes  its size
        @returns the shared picture; an invalid image when the data does not decode
    */
    static juce::Image get (const void* data, size_t numBytes);

    /** A desaturated copy of the same picture, also made once per process.
        @returns an invalid image when the data does not decode
    */
    static juce::Image getDesaturated (const void* data, size_t numBytes);

    /** Use get() and getDesaturated(); the instance is made on first use. */
    DecodedImageCache();
    ~DecodedImageCache() override;

    JUCE_DECLARE_SINGLETON (DecodedImageCache, false)

private:
    struct Entry
    {
        std::mutex lock;
        bool done = false;
        juce::Image image;
    };

    using Key = std::tuple<const void*, size_t, bool>;

    juce::Image find (const void* data, size_t numBytes, bool desaturated);

    std::mutex entriesLock;
    std::map<Key, std::shared_ptr<Entry>> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DecodedImageCache)
};

#include "DecodedImageCache.h"

#include "PngDecoding.h"

#include <chrono>
#include <optional>
#include <thread>

JUCE_IMPLEMENT_SINGLETON (DecodedImageCache)

DecodedImageCache::DecodedImageCache() = default;

DecodedImageCache::~DecodedImageCache()
{
    clearSingletonInstance();
}

juce::Image DecodedImageCache::get (const void* data, size_t numBytes, const StopCheck& shouldStop)
{
    return getInstance()->find (data, numBytes, false, shouldStop);
}

juce::Image DecodedImageCache::getDesaturated (const void* data, size_t numBytes, const StopCheck& shouldStop)
{
    return getInstance()->find (data, numBytes, true, shouldStop);
}

juce::Image DecodedImageCache::find (const void* data, size_t numBytes, bool desaturated,
                                     const StopCheck& shouldStop)
{
    if (data == nullptr || numBytes == 0)
        return {};

    auto stopped = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };
    std::shared_ptr<Entry> entry;

    {
        const std::lock_guard<std::mutex> sl (entriesLock);
        auto& slot = entries[Key (data, numBytes, desaturated)];

        if (slot == nullptr)
            slot = std::make_shared<Entry>();

        entry = slot;
    }

    // Decoding a strip takes long: only those who want the same picture wait for it, and
    // they wait in short slices, so that each can still leave when its own stop comes.
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> sl (entry->lock);

            if (entry->done)
                return entry->image;

            if (! entry->decoding)
            {
                entry->decoding = true;
                break;
            }
        }

        if (stopped())
            return {};

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    std::optional<juce::Image> image;

    if (desaturated)
    {
        // Waits for (or makes) the plain picture first: always in this order, never back.
        const auto plain = find (data, numBytes, false, shouldStop);

        if (plain.isValid())
        {
            image = plain.createCopy();
            image->desaturate();
        }
        else if (! stopped())
        {
            image = juce::Image();
        }
    }
    else if (PngDecoding::isPng (data, numBytes))
    {
        image = PngDecoding::decode (data, numBytes, shouldStop);
    }
    else
    {
        image = juce::ImageFileFormat::loadFrom (data, numBytes);
    }

    const std::lock_guard<std::mutex> sl (entry->lock);
    entry->decoding = false;

    // A decoding that was stopped leaves the picture to the next caller.
    if (! image.has_value())
        return {};

    entry->image = *image;
    entry->done = true;
    return entry->image;
}

#include "DecodedImageCache.h"

JUCE_IMPLEMENT_SINGLETON (DecodedImageCache)

DecodedImageCache::DecodedImageCache() = default;

DecodedImageCache::~DecodedImageCache()
{
    clearSingletonInstance();
}

juce::Image DecodedImageCache::get (const void* data, size_t numBytes)
{
    return getInstance()->find (data, numBytes, false);
}

juce::Image DecodedImageCache::getDesaturated (const void* data, size_t numBytes)
{
    return getInstance()->find (data, numBytes, true);
}

juce::Image DecodedImageCache::find (const void* data, size_t numBytes, bool desaturated)
{
    if (data == nullptr || numBytes == 0)
        return {};

    std::shared_ptr<Entry> entry;

    {
        const std::lock_guard<std::mutex> sl (entriesLock);
        auto& slot = entries[Key (data, numBytes, desaturated)];

        if (slot == nullptr)
            slot = std::make_shared<Entry>();

        entry = slot;
    }

    // Decoding a strip takes long: only those who want the same picture wait for it.
    const std::lock_guard<std::mutex> sl (entry->lock);

    if (! entry->done)
    {
        if (desaturated)
        {
            // Takes the plain picture's lock inside this one: always in this order, never back.
            const auto plain = find (data, numBytes, false);

            if (plain.isValid())
            {
                entry->image = plain.createCopy();
                entry->image.desaturate();
            }
        }
        else
        {
            entry->image = juce::ImageFileFormat::loadFrom (data, numBytes);
        }

        entry->done = true;
    }

    return entry->image;
}

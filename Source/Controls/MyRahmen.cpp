#include "MyRahmen.h"

#include "DecodedImageCache.h"

namespace
{
std::unique_ptr<juce::Drawable> makeDrawable (const void* imageData, size_t numBytes)
{
    // A picture shares the process's decoded pixels instead of decoding its own copy per
    // editor; anything else (a vector drawing) is parsed as JUCE would parse it.
    auto picture = DecodedImageCache::get (imageData, numBytes);

    if (picture.isValid())
    {
        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage (picture);
        return drawable;
    }

    return juce::Drawable::createFromImageData (imageData, numBytes);
}
} // namespace

MyRahmen::MyRahmen (const void* imageData, size_t numBytes)
    : drawable (makeDrawable (imageData, numBytes))
{
}

void MyRahmen::paint (juce::Graphics& g)
{
    if (drawable != nullptr)
        drawable->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
}

void MyRahmen::resized() {}

#include "EditorImageLoad.h"

#include "Controls/DecodedImageCache.h"
#include "Core/GlobalData.h"

#include "VelmoraImages.h"

namespace
{
bool shouldStop (const EditorImageLoad& load, const GlobalData& globalData)
{
    return load.closing != 0 || globalData.pleaseExit != 0;
}
} // namespace

void EditorImageLoad::run (GlobalData& globalData, const std::function<int()>& checkFirmware,
                           const std::function<void()>& onFinished)
{
    // The pictures are shared per process: only the first editor of the process pays for
    // decoding them, every later one gets references at once. A decoding looks at the stop
    // flags between rows, so that a closing instance's destructor (which waits for this
    // worker) is not held until the knob strip is whole.
    const auto stop = [this, &globalData] { return shouldStop (*this, globalData); };

    if (! stop())
        frontImage = DecodedImageCache::get (VelmoraImages::VelmoraFront_png,
                                             (size_t) VelmoraImages::VelmoraFront_pngSize, stop);

    if (! stop())
    {
        frontImageGrey = DecodedImageCache::getDesaturated (
            VelmoraImages::VelmoraFront_png, (size_t) VelmoraImages::VelmoraFront_pngSize, stop);
        sadFaceImage = juce::ImageCache::getFromMemory (VelmoraImages::SadSmiley3_png,
                                                        VelmoraImages::SadSmiley3_pngSize);
    }

    if (! stop())
    {
        if (globalData.knobStripLoaded == 0)
        {
            knobStrip = DecodedImageCache::get (VelmoraImages::Potiv2_png,
                                                (size_t) VelmoraImages::Potiv2_pngSize, stop);

            // A decoding that was stopped leaves nothing for the instance's next editor.
            if (knobStrip.isValid())
            {
                globalData.setKnobStripCache (knobStrip);
                globalData.knobStripLoaded = 1;
            }
        }
        else
        {
            knobStrip = globalData.getKnobStripCache();
        }

        knobFrames = knobStrip.isValid() && knobStrip.getWidth() > 0
                         ? knobStrip.getHeight() / knobStrip.getWidth()
                         : 0;

        if (closing == 0)
        {
            if (globalData.deviceConnected == 1 && firmwareCheckStarted.exchange (1) == 0)
            {
                // The address is taken first, so that a verdict on a unit the instance has
                // meanwhile left is recognised as stale.
                firmwareAddress = globalData.getDeviceIp();
                firmwareResult = checkFirmware != nullptr ? checkFirmware() : 0;
                firmwareChecked = checkFirmware != nullptr;
                globalData.deviceInfoChanged = 1;
                firstPage = 4;
            }
            else
            {
                firstPage = 2;
            }
        }
    }

    finished = 1;

    if (onFinished != nullptr)
        onFinished();
}

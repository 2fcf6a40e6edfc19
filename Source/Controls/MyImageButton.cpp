#include "MyImageButton.h"

#include "Core/GlobalData.h"

namespace
{
juce::Image makeGreyCopy (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    auto copy = image.createCopy();
    copy.desaturate();
    return copy;
}
} // namespace

MyImageButton::MyImageButton (juce::Image imageForState1, juce::Image imageForState0,
                              GlobalData* globalDataToUse, int typeToUse)
    : type (typeToUse),
      imageState1 (imageForState1),
      imageState0 (imageForState0),
      greyImageState1 (makeGreyCopy (imageForState1)),
      greyImageState0 (makeGreyCopy (imageForState0)),
      globalData (globalDataToUse)
{
}

void MyImageButton::mouseDown (const juce::MouseEvent&)
{
    if (! isEnabled())
        return;

    const bool wasOn = state == 1;
    const int newState = wasOn ? 0 : 1;
    state = newState;

    switch (type)
    {
        // Bypass, 60 Hz, 120 Hz and EQ before compressor, in the order of buttonState.
        case 1: globalData->setButtonState (0, newState); break;
        case 3: globalData->setButtonState (1, newState); break;
        case 4: globalData->setButtonState (2, newState); break;
        case 5: globalData->setButtonState (3, newState); break;

        case 2:
            // State 1 is "switched off": a click out of it switches the link on again and asks
            // the polling loop to resend the knobs the unit may have lost meanwhile.
            if (wasOn)
            {
                globalData->deactivated = 0;
                globalData->reactivated = 1;
            }
            else
            {
                globalData->deactivated = 1;
            }

            globalData->editorRepaintFromButton = 1;
            break;

        default: break;
    }

    repaint();
}

void MyImageButton::paint (juce::Graphics& g)
{
    const bool greyed = globalData->deactivated != 0;
    const bool on = state == 1;
    const auto& image = greyed ? (on ? greyImageState1 : greyImageState0) : (on ? imageState1 : imageState0);

    if (! image.isValid())
        return;

    // The source rectangle is the switch pictures' size whatever the picture: the smaller lamp
    // pictures therefore fill only the top-left part of the square button.
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, 0, 236, 236);
}

void MyImageButton::setOn()
{
    state = 1;
    repaint();
}

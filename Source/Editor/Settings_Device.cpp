/*
 * Builds the Device page's brightness slider from GlobalData's stored range and value, and lays
 * out its children at fixed pixel positions. When the range is usable, the slider shows the stored
 * brightness and sends each move back through setBrightness. Otherwise it stays disabled and has
 * no listener. The look-and-feel member is set in the constructor and cleared in the destructor,
 * before the member itself is destroyed.
 */
#include "Settings_Device.h"

#include "Core/GlobalData.h"

namespace
{
void setUpLabel (juce::Label& label)
{
    label.setFont (juce::Font (15.0f, juce::Font::plain));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setEditable (false, false, false);
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
}
} // namespace

Settings_Device::Settings_Device (GlobalData* globalDataToUse)
    : globalData (globalDataToUse)
{
    setLookAndFeel (&lookAndFeel);

    brightnessGroup.setTextLabelPosition (juce::Justification::centred);
    addAndMakeVisible (brightnessGroup);

    brightnessSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    brightnessSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    addAndMakeVisible (brightnessSlider);

    // Before the unit's values are read the range is 0 to 0: nothing to set, nothing to send.
    const double minimum = globalData->brightnessMin;
    const double maximum = globalData->brightnessMax;

    if (maximum > minimum)
    {
        brightnessSlider.setRange (minimum, maximum, 1.0);
        // The notification is asynchronous, so it is delivered after the listener below is added.
        // If the stored value differs from the slider's current one, opening the page passes it
        // through setBrightness once, snapped to a whole step.
        brightnessSlider.setValue (globalData->brightness, juce::sendNotificationAsync);
        brightnessSlider.addListener (this);
    }
    else
    {
        // JUCE needs a maximum above the minimum, so a one-step dummy range is set; with no
        // listener the disabled slider writes nothing.
        brightnessSlider.setRange (minimum, minimum + 1.0, 1.0);
        brightnessSlider.setEnabled (false);
    }

    for (auto* label : { &brightLabel, &darkLabel })
    {
        setUpLabel (*label);
        addAndMakeVisible (*label);
    }

    vuMeterButton.setButtonText ("Change VU-Meter");
    vuMeterButton.addListener (this);
    addAndMakeVisible (vuMeterButton);

    // Shown but never given a size: they cannot be seen or clicked.
    autoGainToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    autoGainToggle.setToggleState (globalData->autoGain != 0, juce::dontSendNotification);
    addAndMakeVisible (autoGainToggle);
    highGainToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    highGainToggle.setToggleState (globalData->highGain != 0, juce::dontSendNotification);
    addAndMakeVisible (highGainToggle);
}

Settings_Device::~Settings_Device()
{
    brightnessSlider.removeListener (this);
    // Cleared before the member look-and-feel is destroyed after this body, so no child still
    // points at it.
    setLookAndFeel (nullptr);
}

void Settings_Device::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void Settings_Device::resized()
{
    // The slider sits between the dark label on the left and the bright one on the right.
    brightnessGroup.setBounds (25, 10, 350, 60);
    brightnessSlider.setBounds (90, 30, 220, 25);
    brightLabel.setBounds (320, 30, 55, 24);
    darkLabel.setBounds (35, 30, 47, 24);
}

void Settings_Device::sliderValueChanged (juce::Slider* slider)
{
    // setBrightness gets a whole number within the unit's range, as a float.
    if (slider == &brightnessSlider)
        globalData->setBrightness ((float) slider->getValue());
}

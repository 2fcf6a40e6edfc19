/*
 * Builds the Plugin page: a continuous size slider from 0 to 5 loaded from guiScale, a resolution
 * slider in whole steps from 1 to 1000, and the toggle loaded from zeroPreset. Every change goes
 * through a GlobalData setter. Size and resolution changes also raise resizeRequested or
 * knobResolutionChanged, right after the value is stored. Children sit at fixed pixel positions
 * inside the tab.
 */
#include "Settings_Plugin.h"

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

void setUpSlider (juce::Slider& slider)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
}
} // namespace

Settings_Plugin::Settings_Plugin (GlobalData* globalDataToUse)
    : globalData (globalDataToUse)
{
    setLookAndFeel (&lookAndFeel);

    for (auto* group : { &sizeGroup, &resolutionGroup })
    {
        group->setTextLabelPosition (juce::Justification::centred);
        addAndMakeVisible (*group);
    }

    setUpSlider (sizeSlider);
    sizeSlider.setRange (0.0, 5.0, 0.0);
    sizeSlider.addListener (this);
    // The listener is already added and the notification is asynchronous. If guiScale differs from
    // the slider's current value, the first message loop pass after construction stores it again
    // and raises resizeRequested.
    sizeSlider.setValue (globalData->guiScale, juce::sendNotificationAsync);
    addAndMakeVisible (sizeSlider);

    // No value is set: the slider shows 1 each time the window opens.
    setUpSlider (resolutionSlider);
    resolutionSlider.setRange (1.0, 1000.0, 1.0);
    resolutionSlider.addListener (this);
    addAndMakeVisible (resolutionSlider);

    for (auto* label : { &smallLabel, &bigLabel, &highLabel, &lowLabel })
    {
        setUpLabel (*label);
        addAndMakeVisible (*label);
    }

    zeroPresetToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    // Set without notification and before the listener is added, so loading the state writes
    // nothing back.
    zeroPresetToggle.setToggleState (globalData->zeroPreset != 0, juce::dontSendNotification);
    zeroPresetToggle.addListener (this);
    addAndMakeVisible (zeroPresetToggle);

    setSize (600, 400);
}

Settings_Plugin::~Settings_Plugin()
{
    sizeSlider.removeListener (this);
    resolutionSlider.removeListener (this);
    zeroPresetToggle.removeListener (this);
    setLookAndFeel (nullptr);
}

void Settings_Plugin::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void Settings_Plugin::resized()
{
    sizeGroup.setBounds (25, 10, 350, 60);
    sizeSlider.setBounds (90, 30, 220, 24);
    smallLabel.setBounds (40, 30, 45, 24);
    bigLabel.setBounds (320, 30, 47, 24);
    resolutionGroup.setBounds (25, 80, 350, 60);
    resolutionSlider.setBounds (90, 104, 220, 24);
    highLabel.setBounds (40, 103, 47, 24);
    lowLabel.setBounds (320, 103, 47, 24);
    zeroPresetToggle.setBounds (80, 150, 250, 24);
}

void Settings_Plugin::buttonClicked (juce::Button* button)
{
    if (button == &zeroPresetToggle)
        globalData->setZeroPreset (zeroPresetToggle.getToggleState() ? 1 : 0);
}

void Settings_Plugin::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &sizeSlider)
    {
        globalData->setGuiScale ((float) slider->getValue());
        // The flag is raised after the new scale is stored, so whoever reads the flag finds the
        // new value; the resolution below keeps the same order.
        globalData->resizeRequested = 1;
    }
    else if (slider == &resolutionSlider)
    {
        globalData->setKnobResolution ((float) slider->getValue());
        globalData->knobResolutionChanged = 1;
    }
}

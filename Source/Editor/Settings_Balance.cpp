/*
 * Builds the balance page: a group box, a horizontal slider between "L" and "R" labels, and a
 * centre tick. Each slider move is passed to GlobalData::setBalance.
 */
#include "Settings_Balance.h"

#include "Core/GlobalData.h"

Settings_Balance::Settings_Balance (GlobalData* globalDataToUse)
    : globalData (globalDataToUse)
{
    setLookAndFeel (&lookAndFeel);

    balanceGroup.setTextLabelPosition (juce::Justification::centred);
    addAndMakeVisible (balanceGroup);

    balanceSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    balanceSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    // The 0.5 step gives 13 positions from -3 to 3, and set values snap to them.
    balanceSlider.setRange (-3.0, 3.0, 0.5);
    balanceSlider.addListener (this);
    // The listener is added first, so a stored balance that differs from the slider's start value
    // comes back later through sliderValueChanged.
    balanceSlider.setValue (globalData->balance, juce::sendNotificationAsync);
    addAndMakeVisible (balanceSlider);

    for (auto* label : { &leftLabel, &rightLabel })
    {
        label->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (*label);
    }
}

Settings_Balance::~Settings_Balance()
{
    balanceSlider.removeListener (this);
    // The member lookAndFeel is destroyed after this body, so the component must stop referring to
    // it first.
    setLookAndFeel (nullptr);
}

void Settings_Balance::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (juce::Colours::white);
    // This marks balance 0: 90 + 220 / 2 = 200, the slider's centre.
    g.drawLine (200.0f, 45.0f, 200.0f, 55.0f, 2.0f);
}

void Settings_Balance::resized()
{
    balanceGroup.setBounds (25, 10, 350, 60);
    balanceSlider.setBounds (90, 30, 220, 25);
    leftLabel.setBounds (70, 30, 16, 25);
    rightLabel.setBounds (314, 30, 16, 25);
}

void Settings_Balance::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &balanceSlider)
        globalData->setBalance ((float) slider->getValue());
}

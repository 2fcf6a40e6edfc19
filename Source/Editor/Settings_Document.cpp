/*
 * Builds the preferences window: three settings pages, each given the instance's GlobalData,
 * become the tabs of one TabbedComponent that the window owns as its content. Pressing close
 * deletes the window and, with it, every page.
 */
#include "Settings_Document.h"

#include "Editor/Settings_Balance.h"
#include "Editor/Settings_Device.h"
#include "Editor/Settings_Plugin.h"

Settings_Document::Settings_Document (const juce::String& title, juce::Colour backgroundColour, int,
                                      GlobalData* globalDataToUse)
    : juce::DocumentWindow (title, backgroundColour, juce::DocumentWindow::allButtons, true),
      globalData (globalDataToUse)
{
    auto* device = new Settings_Device (globalData);
    auto* plugin = new Settings_Plugin (globalData);
    auto* balance = new Settings_Balance (globalData);

    auto* tabbed = new juce::TabbedComponent (juce::TabbedButtonBar::TabsAtTop);
    tabbed->setTabBarDepth (30);
    // The true flag lets the tab component delete each page when it no longer needs it.
    tabbed->addTab ("Device", juce::Colour (0xff5c5c5c), device, true);
    tabbed->addTab ("Plugin", juce::Colour (0xff5c5c5c), plugin, true);
    tabbed->addTab ("Balance", juce::Colour (0xff5c5c5c), balance, true);
    tabbed->setCurrentTabIndex (0);
    tabbed->setBounds (10, 10, 400, 220);

    tabs = tabbed;
    // false: the window does not resize itself whenever the content's size changes.
    setContentOwned (tabbed, false);
}

void Settings_Document::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (juce::Colour (0xff808080));
    g.drawRect (getLocalBounds(), 1);
    g.setColour (juce::Colours::white);
    g.setFont (14.0f);
    g.drawText ("Settings_Document", getLocalBounds(), juce::Justification::centred, true);
}

void Settings_Document::closeButtonPressed()
{
    // Nothing may use the window after this returns; its content and pages go with it.
    delete this;
}

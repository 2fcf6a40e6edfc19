#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The about window: the maker's logo, the plug-in version, the unit's serial and a link to the
    maker's web site. Holds only texts; its "Close" button deletes it (the title bar's close
    button leaves it open), and it logs "about us ende" when it goes. Message thread only.
*/
class AboutUs : public juce::DocumentWindow, public juce::Button::Listener
{
public:
    /** @param unused  kept for the window's callers; not read */
    AboutUs (const juce::String& title, juce::Colour backgroundColour, int unused, const juce::String& serial,
             const juce::String& version);
    ~AboutUs() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    // JUCE's default asserts; this window closes only through its "Close" button.
    void closeButtonPressed() override {}

    const juce::String& getVersionText() const { return versionText; }
    const juce::String& getSerialText() const { return serialText; }
    juce::TextButton& getCloseButton() { return closeButton; }
    juce::HyperlinkButton* getLink() const { return link; }

private:
    juce::String versionText;
    juce::String serialText;
    juce::TextButton closeButton { "new button" };
    juce::HyperlinkButton* link = nullptr; // owned as the content component
    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutUs)
};

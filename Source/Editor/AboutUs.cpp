/*
 * Builds a fixed 300 by 300 about window: the logo painted on a dark band, the version and serial
 * texts below it, a link to the maker's site as the window's content, and a Close button. The
 * texts are made once in the constructor and are only painted afterwards; the Close button ends
 * the window by deleting it.
 */
#include "AboutUs.h"

#include "Core/Log.h"
#include "Editor/CallHome.h"
#include "Platform/UrlLauncher.h"

#include "VelmoraImages.h"

AboutUs::AboutUs (const juce::String& title, juce::Colour backgroundColour, int, const juce::String& serial,
                  const juce::String& version)
    : juce::DocumentWindow (title, backgroundColour, juce::DocumentWindow::allButtons, true)
{
    versionText = "Version : " + version + "\n";
    serialText = "Serial number : " + serial;

    closeButton.setButtonText ("Close");
    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton.addListener (this);
    Component::addAndMakeVisible (closeButton);

    // JUCE's own link opens its address through a shell: this one has no URL of its own and
    // opens the site through our launcher instead.
    const auto site = CallHome::getService().webSite;
    // An empty juce::URL gives the button nothing of its own to open, so the onClick below does
    // all the opening.
    auto* siteLink = new juce::HyperlinkButton (site, juce::URL());
    siteLink->setTooltip (site);
    siteLink->setButtonText (site);
    siteLink->onClick = [site]
    {
        if (! site.empty())
            UrlLauncher::open (UrlLauncher::withScheme (site));
    };
    link = siteLink;
    // Passing false keeps the size set below instead of taking the link's size; the window owns
    // the link from here, and link only borrows it for resized.
    setContentOwned (siteLink, false);

    logo = juce::ImageCache::getFromMemory (VelmoraImages::Logo_png, VelmoraImages::Logo_pngSize);

    setSize (300, 300);
}

AboutUs::~AboutUs()
{
    Log (99, "about us ende", "AboutUs", __LINE__, "Velmora");
}

void AboutUs::resized()
{
    closeButton.setBounds (112, 256, 78, 24);

    if (link != nullptr)
        link->setBounds (24, 192, 248, 24);
}

void AboutUs::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffffffff));
    g.setColour (juce::Colour (0xff07305c));
    g.fillRect (0, 0, 300, 150);
    g.setColour (juce::Colour (0xff000000));
    g.drawImage (logo, 35, 35, 230, 80, 0, 0, logo.getWidth(), logo.getHeight());
    g.drawText (versionText, 88, 160, 128, 24, juce::Justification::centredLeft, true);
    g.drawText (serialText, 48, 224, 200, 24, juce::Justification::centredLeft, true);
}

void AboutUs::buttonClicked (juce::Button* button)
{
    // The window no longer exists after this line, so nothing may follow it in this method.
    if (button == &closeButton)
        delete this;
}

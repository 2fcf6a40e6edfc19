/*
 * Gives the editor a right-click menu with these actions: show or open the unit's address, switch
 * to another known unit, run a manual update check, and open the preferences or about window under
 * the pointer. The menu's callback holds the component weakly and only records the chosen item. A
 * 20 ms timer picks the item up and acts on it, so every action runs from the timer. The unit list
 * is copied into unitAddresses when the menu is built, and the item ids 31 to 40 index that copy.
 */
#include "MousePopUpMenue.h"

#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Editor/AboutUs.h"
#include "Editor/CallHome.h"
#include "Editor/Settings_Document.h"
#include "Platform/Ipv4Address.h"
#include "Platform/UrlLauncher.h"

#include <cmath>

namespace
{
constexpr const char* sourceFile = "MousePopUpMenue";
constexpr int pagePresets = 30;

/** The menu's callback; holds the menu weakly, so a late answer finds nothing to change. */
struct PopupMenuResult
{
    juce::WeakReference<MousePopUpMenue> menu;

    void operator() (int result) const
    {
        if (auto* m = menu.get())
            m->menuResult (result);
    }
};
} // namespace

MousePopUpMenue::MousePopUpMenue (GlobalData* globalDataToUse, DeviceDefinition* definitionToUse,
                                  StartWorker startWorkerToUse, KeepWindow keepWindowToUse)
    : globalData (globalDataToUse),
      definition (definitionToUse),
      startWorker (std::move (startWorkerToUse)),
      keepWindow (std::move (keepWindowToUse))
{
    // Polls for a recorded menu choice every 20 ms.
    startTimer (20);
}

MousePopUpMenue::~MousePopUpMenue()
{
    stopTimer();
    // Clearing makes every PopupMenuResult's weak reference null, so an answer arriving after
    // destruction changes nothing.
    masterReference.clear();
}

void MousePopUpMenue::mouseDown (const juce::MouseEvent&)
{
    // The global state, not the event's copy: a left click on a child never opens the menu.
    if (! juce::ModifierKeys::getCurrentModifiers().isPopupMenu())
        return;

    // No menu opens on the presets page.
    if (globalData->page == pagePresets)
        return;

    createMenu().showMenuAsync (juce::PopupMenu::Options(),
                                juce::ModalCallbackFunction::create (PopupMenuResult { this }));
}

juce::PopupMenu MousePopUpMenue::createMenu()
{
    // Slots 1 to 10 are used and slot 0 never is; clearing them drops addresses from an earlier
    // menu.
    for (int i = 1; i <= 10; ++i)
        unitAddresses[(size_t) i].clear();

    const int known = globalData->knownDeviceCount;
    for (int i = 1; i <= 10 && i <= known; ++i)
        unitAddresses[(size_t) i] = globalData->getKnownDeviceIp (i);

    const auto inUse = globalData->getDeviceIp();
    const juce::String tag (definition->getLogTag());

    juce::PopupMenu units;
    // Example: three known units with the second in use gives items 31 and 33, which the timer
    // turns back into slots 1 and 3.
    for (int j = 1; j <= 10 && j <= known; ++j)
        if (unitAddresses[(size_t) j] != inUse)
            units.addItem (30 + j, unitAddresses[(size_t) j]);

    juce::PopupMenu menu;
    menu.addItem (8, "Show IP Adress");
    menu.addItem (9, "Open " + tag + " in browser");
    menu.addSubMenu ("Change " + tag, units);
    menu.addSeparator();
    menu.addItem (12, "Search for update");
    menu.addSeparator();
    menu.addItem (13, "Preferences");
    menu.addSeparator();
    menu.addItem (20, "About");
    return menu;
}

void MousePopUpMenue::menuResult (int itemId)
{
    // Only recorded here; timerCallback does the work.
    chosenItem = itemId;
    pendingResult = 1;
}

void MousePopUpMenue::timerCallback()
{
    if (pendingResult == 0)
        return;

    // Cleared before acting, so each choice is acted on once.
    pendingResult = 0;
    const int item = chosenItem;

    switch (item)
    {
        case 8: showIpAddress(); break;
        case 9: openDeviceInBrowser(); break;
        case 12: searchForUpdate(); break;
        case 13: openPreferences(); break;
        case 20: openAbout(); break;
        default:
            if (item >= 31 && item <= 40)
                ChangeDevice (item - 30);
            break;
    }
}

//==============================================================================
void MousePopUpMenue::ChangeDevice (int j)
{
    // Guards slots beyond the list shown, or left empty in it.
    if (j < 1 || j > 10 || unitAddresses[(size_t) j].empty())
        return;

    const auto address = unitAddresses[(size_t) j];
    globalData->SetIP (address);
    Log (20 + j, address, sourceFile, __LINE__, definition->getLogTag());

    // A master instance also stores the new address in instance slot 1.
    if (globalData->isMaster != 0)
        globalData->SetInstanceIp (1, address);

    globalData->ipChanged = 1;
}

void MousePopUpMenue::showIpAddress()
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "IP address",
                                            globalData->getDeviceIp());
}

void MousePopUpMenue::openDeviceInBrowser()
{
    // The address comes from "IP.txt": only a plain dotted address goes to the browser.
    const auto address = globalData->getDeviceIp();

    // Only an address Ipv4Address::parse accepts is opened.
    if (Ipv4Address::parse (address).has_value())
        UrlLauncher::open ("http://" + address);
}

void MousePopUpMenue::searchForUpdate()
{
    // A temporary is enough: ManualCheck copies everything its worker needs before it returns.
    CallHome (globalData, definition).ManualCheck (startWorker);
}

juce::Point<int> MousePopUpMenue::mouseScreenPosition()
{
    auto position = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    const float scale = juce::Desktop::getInstance().getGlobalScaleFactor();

    // Example: at scale 2 a pointer at (600, 400) gives (300, 200).
    if (scale != 1.0f)
        position /= scale;

    return { (int) position.x, (int) position.y };
}

void MousePopUpMenue::openPreferences()
{
    auto* window = new Settings_Document (juce::String (definition->getLogTag()) + " Preferences",
                                          juce::Colour (0xffffffff), 0, globalData);
    const auto at = mouseScreenPosition();

    window->setBounds (at.x, at.y, 420, 240);
    window->setResizable (false, false);
    window->setUsingNativeTitleBar (true);
    window->setVisible (true);
    window->setAlwaysOnTop (true);

    // The new window is handed to keepWindow only when one was given.
    if (keepWindow)
        keepWindow (window);
}

void MousePopUpMenue::openAbout()
{
    auto* window = new AboutUs ("About", juce::Colour (0xffffffff), 0, juce::String (globalData->getSerial()),
                                juce::String (definition->getVersion()));
    const auto at = mouseScreenPosition();

    window->setBounds (at.x, at.y, 300, 300);
    window->setResizable (false, false);
    window->setUsingNativeTitleBar (true);
    window->setVisible (true);
    window->toFront (true);
    window->setAlwaysOnTop (true);

    if (keepWindow)
        keepWindow (window);
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class DeviceDefinition;
class GlobalData;

/** The device menu: a right click anywhere on the editor shows the unit's address, opens the
    unit's page, switches to another known unit, checks for an update, and opens the
    preferences and about windows.

    The menu's answer only stores the chosen item; the next tick of this object's 20 ms timer
    carries it out, so nothing is changed inside the menu's own callback. An answer that
    arrives after this object is gone is dropped. Message thread only.
*/
class MousePopUpMenue : public juce::MouseListener, private juce::Timer
{
public:
    using StartWorker = std::function<bool (std::function<void()>)>;
    using KeepWindow = std::function<void (juce::Component*)>;

    /** @param globalData, definition  the instance's; borrowed, they outlive this object
        @param startWorker  starts a counted worker of the instance (for the update check)
        @param keepWindow   takes each preferences and about window opened here, so the instance
                            can delete the ones still open before it frees GlobalData
    */
    MousePopUpMenue (GlobalData* globalData, DeviceDefinition* definition, StartWorker startWorker,
                     KeepWindow keepWindow);
    ~MousePopUpMenue() override;

    void mouseDown (const juce::MouseEvent& event) override;

    //==============================================================================
    /** Copies the known unit addresses (entries 1 to 10) and builds the menu from them. */
    juce::PopupMenu createMenu();

    /** The menu's answer: stores it for the next timer tick (0: dismissed). */
    void menuResult (int itemId);

    /** Carries out a stored answer now, as the next timer tick would (tests). */
    void runPendingResult() { timerCallback(); }

    void ChangeDevice (int j);
    void showIpAddress();
    void openDeviceInBrowser();
    void searchForUpdate();
    void openPreferences();
    void openAbout();

    /** The windows' size and where they open: their top-left corner at the mouse. */
    static juce::Point<int> mouseScreenPosition();

private:
    void timerCallback() override;

    std::uint8_t pendingResult = 0;
    int chosenItem = 0;
    GlobalData* globalData;
    DeviceDefinition* definition;
    std::array<std::string, 11> unitAddresses;
    StartWorker startWorker;
    KeepWindow keepWindow;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MousePopUpMenue)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MousePopUpMenue)
};

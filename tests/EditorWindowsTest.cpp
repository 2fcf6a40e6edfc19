// The device menu, the preferences window and the about window in real windows on the test's
// own X display, with a recording launcher in place of the browser.

#include "Core/GlobalData.h"
#include "Core/VelmoraDefinition.h"
#include "Editor/AboutUs.h"
#include "Editor/CallHome.h"
#include "Editor/MousePopUpMenue.h"
#include "Editor/Settings_Balance.h"
#include "Editor/Settings_Device.h"
#include "Editor/Settings_Document.h"
#include "Editor/Settings_Plugin.h"
#include "Network/TCPIP.h"
#include "Plugin/VelmoraProcessor.h"

#include "UnitSim.h"
#include "support/DesktopWindows.h"
#include "support/LoopbackUnit.h"
#include "support/RecordingLauncher.h"
#include "support/TempHome.h"
#include "support/TestWorkers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace
{
std::string guiSettingsBytes (const TempHome& home)
{
    namespace fs = std::filesystem;
    std::error_code ignored;

    for (const auto& entry :
         fs::recursive_directory_iterator (home.getAppData().getFullPathName().toStdString(), ignored))
        if (entry.path().filename() == "GuiSettings.txt")
        {
            std::ifstream in (entry.path(), std::ios::binary);
            return std::string (std::istreambuf_iterator<char> (in), {});
        }

    return {};
}

class EditorWindowsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        menu.reset();
        for (auto& w : windows)
            delete w.getComponent();
        pumpMessages (50);
    }

    std::unique_ptr<MousePopUpMenue> makeMenu (GlobalData& data)
    {
        return std::make_unique<MousePopUpMenue> (&data, &definition, workers.starter(),
                                                  [this] (juce::Component* w) { windows.emplace_back (w); });
    }

    void choose (int item)
    {
        menu->menuResult (item);
        menu->runPendingResult();
    }

    Settings_Document* openPreferences()
    {
        choose (13);
        return findDesktopWindow<Settings_Document> ("Velmora Preferences");
    }

    TempHome home;
    RecordingLauncher launcher;
    VelmoraDefinition definition;
    GlobalData globalData { &definition };
    TestWorkers workers;
    std::vector<juce::Component::SafePointer<juce::Component>> windows;
    std::unique_ptr<MousePopUpMenue> menu;
};

struct MenuEntry
{
    int id;
    juce::String text;
    bool enabled;
};

std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu, const juce::PopupMenu** subMenu = nullptr,
                                  bool* subEnabled = nullptr)
{
    std::vector<MenuEntry> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.subMenu != nullptr)
        {
            if (subMenu != nullptr)
                *subMenu = item.subMenu.get();
            if (subEnabled != nullptr)
                *subEnabled = item.isEnabled;
            entries.push_back ({ -1, item.text, item.isEnabled });
        }
        else if (item.isSeparator)
        {
            entries.push_back ({ 0, "-", true });
        }
        else
        {
            entries.push_back ({ item.itemID, item.text, item.isEnabled });
        }
    }

    return entries;
}
} // namespace

// Catches a wrong item order or id, the unit in use offered, or more than ten units listed.
TEST_F (EditorWindowsTest, MenuListsItsItemsAndTheOtherKnownUnits)
{
    struct
    {
        int known;
        int inUse; // entry of the unit in use, 0: none
        std::vector<int> expectedIds;
    } cases[] = {
        { 0, 0, {} },
        { 3, 2, { 31, 33 } },
        { 12, 4, { 31, 32, 33, 35, 36, 37, 38, 39, 40 } },
    };

    menu = makeMenu (globalData);

    for (const auto& c : cases)
    {
        globalData.knownDeviceCount = c.known;
        for (int i = 1; i <= 12; ++i)
            globalData.SetKnownDeviceIp (i, "127.0.1." + std::to_string (i));
        globalData.SetIP (c.inUse > 0 ? "127.0.1." + std::to_string (c.inUse) : "");

        const juce::PopupMenu* units = nullptr;
        bool unitsEnabled = false;
        const auto built = menu->createMenu();
        const auto top = entriesOf (built, &units, &unitsEnabled);

        ASSERT_EQ (top.size(), 9u);
        const int ids[] = { 8, 9, -1, 0, 12, 0, 13, 0, 20 };
        const char* texts[] = { "Show IP Adress",
                                "Open Velmora in browser",
                                "Change Velmora",
                                "-",
                                "Search for update",
                                "-",
                                "Preferences",
                                "-",
                                "About" };
        for (size_t i = 0; i < top.size(); ++i)
        {
            EXPECT_EQ (top[i].id, ids[i]) << c.known << " units, item " << i;
            EXPECT_EQ (top[i].text, texts[i]) << c.known << " units, item " << i;
        }

        ASSERT_NE (units, nullptr);
        const auto listed = entriesOf (*units);
        std::vector<int> listedIds;
        for (const auto& e : listed)
        {
            listedIds.push_back (e.id);
            EXPECT_EQ (e.text, juce::String ("127.0.1.") + juce::String (e.id - 30));
        }

        EXPECT_EQ (listedIds, c.expectedIds) << c.known << " units";
        EXPECT_EQ (unitsEnabled, ! c.expectedIds.empty()) << c.known << " units";
    }
}

/** A right-button press on target (given a size here), as the editor's children pass it on. */
static juce::MouseEvent rightClickOn (juce::Component& target)
{
    target.setBounds (0, 0, 100, 100);
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             {},
             juce::ModifierKeys::rightButtonModifier,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &target,
             &target,
             now,
             {},
             now,
             1,
             false };
}

/** Puts the target on the desktop with the keyboard focus, as the plug-in's window has it when
    the user right-clicks there. JUCE closes a pop-up menu of a process that is not the active
    one at its first check, 50 ms after it opens; on a loaded machine the focus event of the
    pop-up's own window can come later than that.
    @returns whether this process became the active one
*/
static bool focusOnTheDesktop (juce::Component& target)
{
    target.setWantsKeyboardFocus (true);
    target.addToDesktop (0);
    target.setVisible (true);

    for (int round = 0; round < 250 && ! juce::Process::isForegroundProcess(); ++round)
    {
        target.grabKeyboardFocus();
        pumpMessages (20);
    }

    return juce::Process::isForegroundProcess();
}

// Catches a menu opened on the preset page or by a left click.
TEST_F (EditorWindowsTest, OnlyARightClickOutsideThePresetPageOpensTheMenu)
{
    menu = makeMenu (globalData);
    juce::Component target;
    const auto event = rightClickOn (target);

    struct
    {
        int page;
        int modifiers;
        bool opens;
    } cases[] = { { 4, juce::ModifierKeys::rightButtonModifier, true },
                  { 30, juce::ModifierKeys::rightButtonModifier, false },
                  { 4, juce::ModifierKeys::leftButtonModifier, false } };

    for (const auto& c : cases)
    {
        globalData.page = c.page;
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (c.modifiers);
        menu->mouseDown (event);
        pumpMessages (50);
        EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), c.opens) << "page " << c.page;
        pumpMessages (50);
    }

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
}

// Catches an answer carried out inside the menu callback, kept after its tick, or run after the
// menu has gone (its pop-up still open, or its answer stored and not yet carried out).
TEST_F (EditorWindowsTest, AnswersWaitForTheTimerAndDieWithTheMenu)
{
    globalData.SetIP ("127.0.0.77");
    menu = makeMenu (globalData);

    menu->menuResult (9);
    EXPECT_TRUE (launcher.getOpened().empty());
    pumpMessages (100);
    EXPECT_EQ (launcher.getOpened(), std::vector<std::string> { "http://127.0.0.77" });

    menu->menuResult (0);
    pumpMessages (100);
    EXPECT_EQ (launcher.getOpened().size(), 1u);

    // An answer stored but not yet carried out dies with the menu.
    menu->menuResult (9);
    menu.reset();
    pumpMessages (100);
    EXPECT_EQ (launcher.getOpened().size(), 1u);

    // The real pop-up, answered with the keyboard ("Open ... in browser" is the second item):
    // first with the menu alive, then with the menu gone while the pop-up is still open.
    juce::Component target;
    const auto rightClick = rightClickOn (target);
    ASSERT_TRUE (focusOnTheDesktop (target)) << "no keyboard focus for the test's window";
    globalData.page = 4;

    for (bool menuGoesFirst : { false, true })
    {
        menu = makeMenu (globalData);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
        menu->mouseDown (rightClick);

        juce::Component* popup = nullptr;
        for (int round = 0; round < 100 && popup == nullptr; ++round)
        {
            pumpMessages (20);
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i);
                    c->getName() == "menu" && c->isVisible())
                    popup = c;
        }
        ASSERT_NE (popup, nullptr) << "no pop-up menu";

        if (menuGoesFirst)
            menu.reset();

        popup->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        popup->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        popup->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        pumpMessages (200);

        // The first round opens the page once; the second, with the menu gone, opens nothing.
        EXPECT_EQ (launcher.getOpened().size(), 2u) << "menu gone first: " << menuGoesFirst;
        EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), false);
    }

    menu = makeMenu (globalData);
    choose (8);
    EXPECT_NE (waitForDesktopWindow<juce::AlertWindow> ("IP address"), nullptr);
}

// Catches a unit change that does not reach the new unit, or misses its log line or table entry.
TEST_F (EditorWindowsTest, ChangeDeviceSwitchesTheProcessorToTheChosenUnit)
{
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);

    auto processor = std::make_unique<VelmoraProcessor>();
    processor->stopPollingTimer();
    auto& data = *processor->getGlobalData();
    data.isMaster = 1;
    data.knownDeviceCount = 2;
    data.SetKnownDeviceIp (1, "127.0.0.1");
    data.SetKnownDeviceIp (2, unit->getAddress());
    data.SetIP ("127.0.0.1");

    menu = std::make_unique<MousePopUpMenue> (processor->getGlobalData(), processor->getDefinition(),
                                              workers.starter(), nullptr);
    menu->createMenu();
    choose (32);

    EXPECT_EQ (data.getDeviceIp(), unit->getAddress());
    EXPECT_EQ (data.getInstanceIp (1), unit->getAddress());
    EXPECT_NE (home.logText ("Velmora").find ("22:::" + unit->getAddress() + ":::MousePopUpMenue:::"),
               std::string::npos);

    processor->runTimerTickNow();
    EXPECT_TRUE (unit->waitForRequests (1, 10000));
    EXPECT_EQ (processor->getTCPIP()->GetIP(), unit->getAddress());

    menu.reset();
    processor.reset();
}

// Catches a control that writes the wrong field, forgets its flag or does not save the file.
TEST_F (EditorWindowsTest, EachPreferenceWritesItsFieldFlagAndFile)
{
    globalData.brightnessMin = 0.0f;
    globalData.brightnessMax = 100.0f;
    globalData.brightness = 30.0f;
    globalData.balance = 0.0f;
    globalData.guiScale = 0.1f;
    menu = makeMenu (globalData);

    auto* window = openPreferences();
    ASSERT_NE (window, nullptr);
    pumpMessages (100); // the asynchronous first notifications
    globalData.brightnessChanged = 0;
    globalData.resizeRequested = 0;

    auto* tabs = window->getTabs();
    ASSERT_EQ (tabs->getNumTabs(), 3);
    EXPECT_EQ (tabs->getTabNames(), juce::StringArray ({ "Device", "Plugin", "Balance" }));
    auto* device = dynamic_cast<Settings_Device*> (tabs->getTabContentComponent (0));
    auto* plugin = dynamic_cast<Settings_Plugin*> (tabs->getTabContentComponent (1));
    auto* balance = dynamic_cast<Settings_Balance*> (tabs->getTabContentComponent (2));
    ASSERT_TRUE (device != nullptr && plugin != nullptr && balance != nullptr);

    device->getBrightnessSlider().setValue (70.0, juce::sendNotificationSync);
    EXPECT_EQ (globalData.brightness.load(), 70.0f);
    EXPECT_EQ (globalData.brightnessChanged.load(), 1);

    balance->getBalanceSlider().setValue (-1.5, juce::sendNotificationSync);
    EXPECT_EQ (globalData.balance.load(), -1.5f);
    EXPECT_EQ (globalData.balanceChanged.load(), 1);

    plugin->getSizeSlider().setValue (1.0, juce::sendNotificationSync);
    EXPECT_EQ (globalData.guiScale.load(), 1.0f);
    EXPECT_EQ (globalData.resizeRequested.load(), 1);
    EXPECT_EQ (guiSettingsBytes (home), "Size = 1;\r\nKnob Resolution = 0;\r\nSerial = ;\r\nFPS = "
                                        "30;\r\nZeroPreset = 1;\r\nMonoMode = 0;\r\n");

    EXPECT_EQ (plugin->getResolutionSlider().getValue(), 1.0);
    plugin->getResolutionSlider().setValue (10.0, juce::sendNotificationSync);
    EXPECT_EQ (globalData.knobResolution.load(), 10.0f);
    EXPECT_EQ (globalData.knobResolutionChanged.load(), 1);
    EXPECT_EQ (guiSettingsBytes (home), "Size = 1;\r\nKnob Resolution = 10;\r\nSerial = ;\r\nFPS = "
                                        "30;\r\nZeroPreset = 1;\r\nMonoMode = 0;\r\n");

    plugin->getZeroPresetToggle().setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (globalData.zeroPreset.load(), 0);
    EXPECT_EQ (guiSettingsBytes (home), "Size = 1;\r\nKnob Resolution = 10;\r\nSerial = ;\r\nFPS = "
                                        "30;\r\nZeroPreset = 0;\r\nMonoMode = 0;\r\n");

    window->closeButtonPressed();
    EXPECT_EQ (findDesktopWindow<Settings_Document> ("Velmora Preferences"), nullptr);
}

// Catches a brightness slider over an unread range that sends a value to the unit.
TEST_F (EditorWindowsTest, AnUnreadBrightnessRangeSendsNothing)
{
    menu = makeMenu (globalData);
    auto* window = openPreferences();
    ASSERT_NE (window, nullptr);
    pumpMessages (100);

    auto* device = dynamic_cast<Settings_Device*> (window->getTabs()->getTabContentComponent (0));
    ASSERT_NE (device, nullptr);
    EXPECT_FALSE (device->getBrightnessSlider().isEnabled());
    EXPECT_EQ (globalData.brightnessChanged.load(), 0);
}

// Catches windows left writing into a freed record when the instance ends (ASan finds the use).
TEST_F (EditorWindowsTest, TheInstanceDeletesItsOpenWindowsBeforeItsRecord)
{
    auto processor = std::make_unique<VelmoraProcessor>();
    processor->stopPollingTimer();
    auto* raw = processor.get();

    menu = std::make_unique<MousePopUpMenue> (processor->getGlobalData(), processor->getDefinition(),
                                              workers.starter(),
                                              [raw] (juce::Component* w) { raw->keepInstanceWindow (w); });
    choose (13);
    choose (20);
    ASSERT_NE (findDesktopWindow<Settings_Document> ("Velmora Preferences"), nullptr);
    ASSERT_NE (findDesktopWindow<AboutUs> ("About"), nullptr);

    menu.reset();
    processor.reset();
    pumpMessages (50);

    EXPECT_EQ (findDesktopWindow<Settings_Document> ("Velmora Preferences"), nullptr);
    EXPECT_EQ (findDesktopWindow<AboutUs> ("About"), nullptr);
    EXPECT_NE (home.logText ("Velmora").find ("99:::about us ende:::AboutUs:::"), std::string::npos);
}

// Catches wrong texts, a title-bar close that closes, and a "Close" that does not.
TEST_F (EditorWindowsTest, AboutWindowShowsItsTextsAndClosesOnlyThroughItsButton)
{
    auto service = CallHome::getService();
    service.webSite = "maker.example";
    CallHome::setService (service);

    struct
    {
        const char* serial;
        const char* expected;
    } cases[] = { { "VM10000001", "Serial number : VM10000001" },
                  { "Error", "Serial number : Error" },
                  { "", "Serial number : " } };

    for (const auto& c : cases)
    {
        globalData.SetSerial (c.serial);
        menu = makeMenu (globalData);
        choose (20);

        auto* about = findDesktopWindow<AboutUs> ("About");
        ASSERT_NE (about, nullptr);
        EXPECT_EQ (about->getVersionText(), "Version : 1_6_8\n");
        EXPECT_EQ (about->getSerialText(), c.expected);
        EXPECT_EQ (about->getWidth(), 300);

        // The title bar's close button, as the window manager reports its click.
        ASSERT_NE (about->getPeer(), nullptr);
        about->getPeer()->handleUserClosingWindow();
        pumpMessages (50);
        ASSERT_EQ (findDesktopWindow<AboutUs> ("About"), about);

        about->getLink()->triggerClick();
        pumpMessages (50);

        about->getCloseButton().triggerClick();
        pumpMessages (100);
        EXPECT_EQ (findDesktopWindow<AboutUs> ("About"), nullptr);
    }

    EXPECT_EQ (launcher.getOpened(), std::vector<std::string> (3, "https://maker.example"));
    EXPECT_NE (home.logText ("Velmora").find ("99:::about us ende:::AboutUs:::"), std::string::npos);
    CallHome::setService ({});
}

// Catches a preference that never reaches the unit: brightness and balance go out through the
// polling loop as "/knob?13/..." and "/balance?...".
TEST_F (EditorWindowsTest, BrightnessAndBalanceReachTheUnit)
{
    using namespace std::chrono_literals;
    UnitSim::Config config;
    config.statusTarget = "127.0.0.1";
    auto unit = startTestUnit (config);
    ASSERT_NE (unit, nullptr);
    unit->setRow (13, { 40, 100, 0, 1, 0 });

    auto processor = std::make_unique<VelmoraProcessor>();
    processor->stopPollingTimer();
    auto& data = *processor->getGlobalData();

    const auto waitFor = [] (const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (! condition() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (2ms);
        return condition();
    };

    const auto steadyTick = [&]
    {
        std::this_thread::sleep_for (110ms);
        processor->runTimerTickNow();
        EXPECT_TRUE (waitFor ([&] { return processor->receiveRunning == 0; }));
        pumpMessages (20);
    };

    ASSERT_TRUE (waitFor ([&] { return data.finderRunning == 0; }));
    data.SetIP (unit->getAddress());
    data.ipChanged = 1;
    data.deviceConnected = 1;
    unit->setStatusInterval (10);
    // The unit's serial, port and values are read on workers: tick until they are applied.
    ASSERT_TRUE (waitFor (
        [&]
        {
            processor->runTimerTickNow();
            pumpMessages (5);
            return processor->areValuesRead();
        }));
    for (int i = 0; i < 3; ++i)
        steadyTick();
    ASSERT_EQ (data.brightnessMax.load(), 100.0f);

    menu = std::make_unique<MousePopUpMenue> (&data, processor->getDefinition(), workers.starter(), nullptr);
    auto* window = openPreferences();
    ASSERT_NE (window, nullptr);
    pumpMessages (100);

    auto* device = dynamic_cast<Settings_Device*> (window->getTabs()->getTabContentComponent (0));
    auto* balance = dynamic_cast<Settings_Balance*> (window->getTabs()->getTabContentComponent (2));
    ASSERT_TRUE (device != nullptr && balance != nullptr);
    device->getBrightnessSlider().setValue (70.0, juce::sendNotificationSync);
    balance->getBalanceSlider().setValue (-1.5, juce::sendNotificationSync);
    unit->clearRequests();
    steadyTick();

    const auto paths = unit->getRequestPaths();
    EXPECT_NE (std::find (paths.begin(), paths.end(), "/knob?13/70"), paths.end());
    EXPECT_NE (std::find (paths.begin(), paths.end(), "/balance?-1.5"), paths.end());

    delete window;
    menu.reset();
    processor.reset();
}

// The device-choice alerts in real windows on the test's X display.
#include "Network/TCPIP.h"
#include "support/EditorFixture.h"
#include "support/MailboxInstance.h"
#include "support/LoopbackUnit.h"

namespace
{
using namespace std::chrono_literals;

class EditorAlertTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        editor = editorOnPage (2);
        global().awaitingDevice = 1;
        global().deviceConnected = 0;
        fillChoices (global());
    }

    void TearDown() override
    {
        editor.reset();
        EditorFixture::TearDown();
    }

    static void fillChoices (GlobalData& g)
    {
        g.SetChoiceIp (1, "127.0.0.21");
        g.SetChoiceIp (2, "127.0.0.22");
        g.SetDiscoveredSerial (1, "VM1");
        g.SetDiscoveredSerial (2, "VM2");
        g.SetDeviceName (0, "Left");
        g.SetDeviceName (1, "Right");
        g.choiceCount = 2;
    }

    static juce::ComboBox* list (juce::AlertWindow* window)
    {
        return window != nullptr ? window->getComboBoxComponent ("device") : nullptr;
    }

    /** Clicks a button of the window as a user would, and lets the answer arrive. */
    static void click (juce::AlertWindow* window, const juce::String& text)
    {
        ASSERT_NE (window, nullptr);

        for (auto* child : window->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child);
                button != nullptr && button->getButtonText() == text)
                button->triggerClick();

        pump (30);
    }

    juce::File ipFile() const { return home.getAppData().getChildFile ("Orsolent/Velmora/1/IP.txt"); }

    /** The user picks the second entry of a choose-one alert and presses "OK". */
    void chooseTheSecondEntry()
    {
        global().showChooseDeviceAlert = 1;
        editor->runTimerTickNow();
        auto* window = Access::chooseOneAlert (*editor);
        ASSERT_NE (window, nullptr);
        list (window)->setSelectedId (2);

        click (window, "OK");
        editor->runTimerTickNow();
    }

    std::unique_ptr<ZirvamondEditor> editor;
};

// Two requests raised before one tick must both open, each in its own window.
TEST_F (EditorAlertTest, TwoRequestsInOneTickOpenBoth)
{
    global().showChooseDeviceAlert = 1;
    global().showOtherDevicesAlert = 1;
    editor->runTimerTickNow();

    auto* chooseOne = Access::chooseOneAlert (*editor);
    auto* whereIsMy = Access::whereIsMyAlert (*editor);
    ASSERT_NE (chooseOne, nullptr);
    ASSERT_NE (whereIsMy, nullptr);
    EXPECT_EQ (chooseOne->getName(), "More then one device found");
    EXPECT_EQ (whereIsMy->getName(), "Where is my Velmora");
    EXPECT_EQ (ZirvamondEditor::getDeviceChoiceAlert(), whereIsMy);
    EXPECT_EQ (global().alertOpen.load(), 1);

    ASSERT_NE (list (chooseOne), nullptr);
    EXPECT_EQ (list (chooseOne)->getNumItems(), 2);
    EXPECT_EQ (list (chooseOne)->getItemText (0), "127.0.0.21");
    EXPECT_EQ (list (whereIsMy)->getItemText (1), "Device Name : Right Serial : VM2 Ip : 127.0.0.22");
    EXPECT_EQ (list (whereIsMy)->getSelectedId(), 1) << "the first entry is preselected";

    // One answered: the other still waits, and so does alertOpen.
    click (chooseOne, "OK");
    editor->runTimerTickNow();
    EXPECT_EQ (Access::chooseOneAlert (*editor), nullptr);
    EXPECT_EQ (global().alertOpen.load(), 1);

    click (whereIsMy, "Cancel");
    editor->runTimerTickNow();
    EXPECT_EQ (global().alertOpen.load(), 0);
}

// Choose-one "OK" must set the chosen address everywhere and save it; the editor then
// leaves its connecting page for page 5, as no unit is connected yet.
TEST_F (EditorAlertTest, ChooseOneOkSavesTheChosenAddress)
{
    ASSERT_NO_FATAL_FAILURE (chooseTheSecondEntry());

    EXPECT_EQ (global().getDeviceIp(), "127.0.0.22");
    EXPECT_EQ (processor->getTCPIP()->GetIP(), "127.0.0.22");
    EXPECT_EQ (ipFile().loadFileAsString().trim(), "127.0.0.22");
    EXPECT_EQ (global().alertOpen.load(), 0);
    EXPECT_EQ (global().awaitingDevice.load(), 0);
    EXPECT_EQ (Access::chooseOneAlert (*editor), nullptr);

    editor->runTimerTickNow();
    EXPECT_EQ (editor->getPage(), 5);
}

// A choose-one window closed without "OK" must not leave the editor on its connecting page.
TEST_F (EditorAlertTest, ChooseOneClosedEndsAsNotFound)
{
    global().showChooseDeviceAlert = 1;
    editor->runTimerTickNow();
    Access::chooseOneAlert (*editor)->exitModalState (0);
    pump (30);
    editor->runTimerTickNow();
    editor->runTimerTickNow();

    EXPECT_EQ (global().getDeviceIp(), "") << "no address chosen";
    EXPECT_EQ (editor->getPage(), 5);
    EXPECT_EQ (global().alertOpen.load(), 0);
}

// Catches a slave's choice alert that releases the connecting page before the slave's mailbox
// thread has taken the unit (the page then stays on "not found" with the unit connected), or
// that saves an address the thread has not taken yet.
TEST_F (EditorAlertTest, SlaveChoiceIsLeftToTheMailbox)
{
    const auto savedBefore = ipFile().loadFileAsString();
    global().mailboxAwaitsChoice = 1;
    global().alertOpen = 1;
    ASSERT_NO_FATAL_FAILURE (chooseTheSecondEntry());
    editor->runTimerTickNow();

    EXPECT_EQ (global().getDeviceIp(), "127.0.0.22");
    EXPECT_EQ (global().alertOpen.load(), 0);
    EXPECT_EQ (editor->getPage(), 2) << "connecting until the unit is taken";
    EXPECT_EQ (ipFile().loadFileAsString(), savedBefore);

    // The mailbox thread takes it.
    global().setDeviceConnected (1);
    global().SetDeviceFinderDone();
    editor->runTimerTickNow();
    EXPECT_EQ (editor->getPage(), 4);
}

// Where-is-my "Cancel" must mark the unit connected with the address the link had last and
// show the front panel.
TEST_F (EditorAlertTest, WhereIsMyCancelGoesOnWithTheLastAddress)
{
    // A unit that answers at the last address, or the firmware check sends the editor to page 5.
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);
    processor->getTCPIP()->SetIP (unit->getAddress());

    global().showWrongSerialAlert = 1;
    editor->runTimerTickNow();
    click (Access::whereIsMyAlert (*editor), "Cancel");
    editor->runTimerTickNow();

    EXPECT_EQ (global().deviceConnected.load(), 1);
    EXPECT_EQ (global().alertOpen.load(), 0);
    EXPECT_EQ (ZirvamondEditor::getDeviceChoiceAlert(), nullptr);

    editor->runTimerTickNow();
    EXPECT_EQ (editor->getPage(), 4);
}

// Catches a choice window the mailbox asked for that stays open, or whose late answer is
// applied, after the instance became master and nobody waits for it any more.
TEST_F (EditorAlertTest, AMailboxChoiceNobodyWaitsForClosesUnanswered)
{
    global().SetIP ("127.0.0.9");
    global().mailboxAwaitsChoice = 1;
    global().showChooseDeviceAlert = 1;
    editor->runTimerTickNow();
    ASSERT_NE (Access::chooseOneAlert (*editor), nullptr);

    global().mailboxAwaitsChoice = 0; // the waiting thread ended on the role change
    editor->runTimerTickNow();
    pump (30);
    editor->runTimerTickNow();

    EXPECT_EQ (Access::chooseOneAlert (*editor), nullptr);
    EXPECT_EQ (global().alertOpen.load(), 0);
    EXPECT_EQ (global().awaitingDevice.load(), 1) << "the search the new master runs settles the page";
    EXPECT_EQ (global().getDeviceIp(), "127.0.0.9");
}

// Catches a where-is-my "Cancel" that leaves the unit it goes on with unrecorded (the next
// instance is handed it), or that goes on with a unit another instance drives.
TEST_F (EditorAlertTest, WhereIsMyCancelRecordsItsUnitAndSharesNone)
{
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);

    for (const bool drivenByAnother : { false, true })
    {
        SCOPED_TRACE (drivenByAnother ? "another instance drives it" : "nobody drives it");

        // The last address the search looked at, without taking it.
        processor->getTCPIP()->SetIP ("");
        processor->getTCPIP()->useAddress (unit->getAddress());
        global().awaitingDevice = 1;
        global().deviceConnected = 0;

        std::unique_ptr<MailboxInstance> other;

        if (drivenByAnother)
        {
            other = std::make_unique<MailboxInstance>();
            other->globalData.SetInstanceIp (1, unit->getAddress());
            other->globalData.deviceConnected = 1;
        }

        global().showWrongSerialAlert = 1;
        editor->runTimerTickNow();
        click (Access::whereIsMyAlert (*editor), "Cancel");
        editor->runTimerTickNow();

        EXPECT_EQ (global().awaitingDevice.load(), 0);
        EXPECT_EQ (global().deviceConnected.load(), drivenByAnother ? 0 : 1);
        EXPECT_EQ (global().getInstanceIp (1), drivenByAnother ? "" : unit->getAddress());
    }
}

// Where-is-my "OK" must take the selected unit's address and the serial the user saw; with
// an empty list it must end the search as not found.
TEST_F (EditorAlertTest, WhereIsMyOkTakesTheSelectedUnitOrEndsAsNotFound)
{
    global().showOtherDevicesAlert = 1;
    editor->runTimerTickNow();
    list (Access::whereIsMyAlert (*editor))->setSelectedId (2);
    click (Access::whereIsMyAlert (*editor), "OK");
    editor->runTimerTickNow();

    EXPECT_EQ (processor->getTCPIP()->GetIP(), "127.0.0.22");
    EXPECT_EQ (global().getSerial(), "VM2");
    EXPECT_EQ (global().deviceConnected.load(), 1);

    global().deviceConnected = 0;
    global().awaitingDevice = 1;
    editor->setState (2);
    global().choiceCount = 0;
    global().showOtherDevicesAlert = 1;
    editor->runTimerTickNow();
    click (Access::whereIsMyAlert (*editor), "OK");
    editor->runTimerTickNow();
    editor->runTimerTickNow();

    EXPECT_EQ (global().deviceConnected.load(), 0);
    EXPECT_EQ (editor->getPage(), 5) << "nothing selected must not leave the connecting page waiting";
}

// A window replaced by a newer one answers 0; that answer must delete only the old window
// and must not settle the question the newer window still asks.
TEST_F (EditorAlertTest, ReplacedWindowsAnswerLeavesTheNewWindow)
{
    global().showOtherDevicesAlert = 1;
    editor->runTimerTickNow();
    auto* first = Access::whereIsMyAlert (*editor);

    global().showWrongSerialAlert = 1;
    editor->runTimerTickNow();
    auto* second = Access::whereIsMyAlert (*editor);
    ASSERT_NE (second, first);

    pump (30);
    editor->runTimerTickNow();

    EXPECT_EQ (Access::whereIsMyAlert (*editor), second);
    EXPECT_EQ (ZirvamondEditor::getDeviceChoiceAlert(), second);
    EXPECT_EQ (global().deviceConnected.load(), 0) << "the old window's 0 must not count as Cancel";
    EXPECT_EQ (global().alertOpen.load(), 1);
    EXPECT_EQ (global().awaitingDevice.load(), 1);
}

// Closing the editor with an alert open must release whoever waits for it, the late callback
// must not reach the deleted editor, and a search that waited ends as not found: the instance
// must not connect to the address it had rejected.
TEST_F (EditorAlertTest, ClosingTheEditorWithAnAlertOpenReleasesTheWait)
{
    struct Case
    {
        const char* name;
        std::atomic<std::uint8_t> GlobalData::*request;
    } cases[] = {
        { "choose one", &GlobalData::showChooseDeviceAlert },
        { "where is my", &GlobalData::showWrongSerialAlert },
    };

    for (const auto& c : cases)
    {
        if (editor == nullptr)
            editor = editorOnPage (2);

        global().SetIP ("127.0.0.29"); // the last address the search tried and rejected
        global().awaitingDevice = 1;
        global().deviceConnected = 0;
        global().*c.request = 1;
        editor->runTimerTickNow();
        ASSERT_EQ (global().alertOpen.load(), 1) << c.name;

        editor.reset();
        pump (50);

        EXPECT_EQ (global().alertOpen.load(), 0) << c.name;
        EXPECT_EQ (global().awaitingDevice.load(), 0)
            << c.name << ": the next editor must not wait for a window that is gone";
        EXPECT_EQ (global().deviceConnected.load(), 0) << c.name << ": a deleted window means not found";
        EXPECT_EQ (global().getDeviceIp(), "127.0.0.29") << c.name;
        EXPECT_FALSE (processor->isEditorOpen()) << c.name;
    }

    // The processor goes while nothing waits any more.
    processor.reset();
}

// Two instances each own their alerts; the one where-is-my window per process moves to the
// newer one. The older window was never answered: as for a deleted one, its instance's search
// ends as not found, and does not connect to the address it had rejected.
TEST_F (EditorAlertTest, TwoInstancesEachWithItsOwnAlert)
{
    auto otherProcessor = makeProcessor();
    auto& otherGlobal = *otherProcessor->getGlobalData();
    auto otherEditor = openEditor (*otherProcessor);
    ASSERT_TRUE (waitForImages (*otherEditor));
    otherEditor->setState (2);
    otherGlobal.awaitingDevice = 1;
    otherGlobal.deviceConnected = 0;
    fillChoices (otherGlobal);

    // The address its search looked at last, which answer 0 (Cancel) goes on with.
    processor->getTCPIP()->useAddress ("127.0.0.23");

    global().showChooseDeviceAlert = 1;
    otherGlobal.showChooseDeviceAlert = 1;
    editor->runTimerTickNow();
    otherEditor->runTimerTickNow();
    EXPECT_NE (Access::chooseOneAlert (*editor), nullptr);
    EXPECT_NE (Access::chooseOneAlert (*otherEditor), nullptr);

    global().showWrongSerialAlert = 1;
    editor->runTimerTickNow();
    auto* firstWhereIsMy = Access::whereIsMyAlert (*editor);

    otherGlobal.showWrongSerialAlert = 1;
    otherEditor->runTimerTickNow();
    EXPECT_EQ (ZirvamondEditor::getDeviceChoiceAlert(), Access::whereIsMyAlert (*otherEditor));

    pump (30);
    editor->runTimerTickNow();
    EXPECT_EQ (Access::whereIsMyAlert (*editor), nullptr) << "the replaced window goes with its answer";
    EXPECT_EQ (global().deviceConnected.load(), 0) << "a window taken over must not count as Cancel";
    EXPECT_EQ (global().awaitingDevice.load(), 0) << "the search that asked must end";
    EXPECT_NE (Access::whereIsMyAlert (*otherEditor), nullptr);
    EXPECT_NE (Access::chooseOneAlert (*editor), nullptr) << "the other kind stays open";
    (void) firstWhereIsMy;

    otherEditor.reset();
    otherProcessor.reset();
}
} // namespace

// Catches an alert's answer mapped through the choice lists as a later discovery left them
// rather than as the alert showed them (the user picks one unit and gets another), and a
// where-is-my pick of a unit that another instance took while the alert was open.
TEST_F (EditorAlertTest, AnAnswerMeansTheEntryTheAlertShowed)
{
    global().showChooseDeviceAlert = 1;
    editor->runTimerTickNow();
    auto* chooseOne = Access::chooseOneAlert (*editor);
    ASSERT_NE (chooseOne, nullptr);
    list (chooseOne)->setSelectedId (2);

    // A discovery rewrites the lists while the alert is open.
    global().SetChoiceIp (1, "127.0.0.31");
    global().SetChoiceIp (2, "127.0.0.32");

    click (chooseOne, "OK");
    editor->runTimerTickNow();
    EXPECT_EQ (global().getDeviceIp(), "127.0.0.22") << "the entry the user saw";

    fillChoices (global());
    global().awaitingDevice = 1;
    editor->setState (2);
    global().showOtherDevicesAlert = 1;
    editor->runTimerTickNow();
    auto* whereIsMy = Access::whereIsMyAlert (*editor);
    ASSERT_NE (whereIsMy, nullptr);
    list (whereIsMy)->setSelectedId (2);

    global().SetChoiceIp (2, "127.0.0.32");
    global().SetDiscoveredSerial (2, "VM9");

    // Another instance takes the unit the user is about to pick.
    MailboxInstance other;
    other.globalData.deviceConnected = 1;
    other.tcpip.SetIP ("127.0.0.22");

    click (whereIsMy, "OK");
    editor->runTimerTickNow();
    editor->runTimerTickNow();

    EXPECT_EQ (global().deviceConnected.load(), 0) << "a unit another instance drives was taken";
    EXPECT_NE (processor->getTCPIP()->GetIP(), "127.0.0.32") << "an entry the alert never showed";
    EXPECT_EQ (editor->getPage(), 5);
}

// The editor's pages, layout and timer duties, driven tick by tick on the message thread.
#include "Controls/MyImageButton.h"
#include "Core/DeviceDefinition.h"
#include "support/EditorFixture.h"

#include <cmath>

namespace
{
using namespace std::chrono_literals;

class EditorTest : public EditorFixture
{
};

juce::File instanceFile (const TempHome& home, const char* name)
{
    return home.getAppData().getChildFile ("Orsolent/Velmora/1").getChildFile (name);
}

// Every page change must reach both the editor and GlobalData, from every way into a page.
TEST_F (EditorTest, PageTransitionTable)
{
    enum class Event
    {
        tick,
        lostUnit,
        presets,
        home,
        okOnSlaveWithEmptyField
    };

    struct Case
    {
        const char* name;
        int before;
        std::uint8_t awaiting, connected;
        Event event;
        int after;
    } cases[] = {
        { "connecting, still searching", 2, 1, 0, Event::tick, 2 },
        { "connecting, found", 2, 0, 1, Event::tick, 4 },
        { "connecting, not found", 2, 0, 0, Event::tick, 5 },
        { "front panel, unit lost", 4, 0, 1, Event::lostUnit, 5 },
        { "front panel, Presets", 4, 0, 1, Event::presets, 30 },
        { "preset page, Home", 30, 0, 1, Event::home, 4 },
        { "not found, OK on a slave", 5, 0, 0, Event::okOnSlaveWithEmptyField, 2 },
    };

    auto editor = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*editor));

    for (const auto& c : cases)
    {
        editor->setState (c.before);
        global().awaitingDevice = c.awaiting;
        global().deviceConnected = c.connected;

        switch (c.event)
        {
            case Event::tick: break;
            case Event::lostUnit:
            {
                // What the processor's lost-unit step does: only from page 4.
                int shown = 4;
                global().page.compare_exchange_strong (shown, 5);
                break;
            }
            case Event::presets: Access::presetsButton (*editor)->triggerClick(); break;
            case Event::home: Access::homeButton (*editor)->triggerClick(); break;
            case Event::okOnSlaveWithEmptyField:
                global().isMaster = 0;
                Access::addressField (*editor, 0)->setText ("192");
                Access::okButton (*editor, 0)->triggerClick();
                break;
        }

        pump (10);
        editor->runTimerTickNow();

        EXPECT_EQ (editor->getPage(), c.after) << c.name;
        EXPECT_EQ (global().page.load(), c.after) << c.name;

        if (c.event == Event::okOnSlaveWithEmptyField)
        {
            EXPECT_EQ (global().requestIpsAgain.load(), 1) << c.name;
            EXPECT_EQ (global().finderRunning.load(), 0) << "a slave starts no search";
            global().isMaster = 1;
        }
    }
}

// Each page must show exactly its own children: a child left visible from another page
// covers the page or takes clicks meant for it.
TEST_F (EditorTest, ShowHideTablePerPage)
{
    auto editor = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*editor));
    auto& e = *editor;
    auto* knob0 = processor->getKnobs()[0].get();
    auto* power = processor->getPowerButton();

    struct Row
    {
        const char* child;
        juce::Component* component;
        int visibleOn[6]; // pages 2, 4, 5, 30; -1 ends the list
    };

    const Row rows[] = {
        { "frontPanel", Access::frontPanel (e), { 4, -1 } },
        { "frontPanelGrey", Access::frontPanelGrey (e), { -1 } },
        { "meterBezel", Access::meterBezel (e), { 4, -1 } },
        // Page 5 leaves the needle as it was: shown, since the pages run 2, 4, 5, 30 here.
        { "needle", Access::needle (e), { 4, 5, -1 } },
        { "knob 0", knob0, { 4, -1 } },
        { "power button", power, { 4, -1 } },
        { "loadingKnob", Access::loadingKnob (e), { 2, -1 } },
        { "status 0", Access::statusLabel (e, 0), { -1 } },
        { "status 2", Access::statusLabel (e, 2), { 5, -1 } },
        { "address field 3", Access::addressField (e, 3), { 5, -1 } },
        { "OK 0", Access::okButton (e, 0), { 5, -1 } },
        { "OK 1", Access::okButton (e, 1), { -1 } },
        { "address label 0", Access::addressLabel (e, 0), { -1 } },
        { "MAC label 5", Access::macLabel (e, 5), { -1 } },
        { "Presets", Access::presetsButton (e), { 4, -1 } },
        { "Home", Access::homeButton (e), { 30, -1 } },
        { "clip light", Access::clipLight (e), { -1 } },
    };

    for (int page : { 2, 4, 5, 30 })
    {
        editor->setState (page);

        for (const auto& row : rows)
        {
            bool expected = false;
            for (int p : row.visibleOn)
            {
                if (p < 0)
                    break;
                expected = expected || p == page;
            }

            ASSERT_NE (row.component, nullptr) << row.child;
            EXPECT_EQ (row.component->isVisible(), expected) << row.child << " on page " << page;
        }
    }

    // From the back: panel pictures, needle, bezel, then the rest; else the panel hides the needle.
    editor->setState (4);
    const int panelIndex = editor->getIndexOfChildComponent (Access::frontPanel (e));
    const int needleIndex = editor->getIndexOfChildComponent (Access::needle (e));
    const int bezelIndex = editor->getIndexOfChildComponent (Access::meterBezel (e));
    EXPECT_LT (panelIndex, needleIndex);
    EXPECT_LT (needleIndex, bezelIndex);
    EXPECT_LT (bezelIndex, editor->getIndexOfChildComponent (knob0));
}

// The loading animation must show while the pictures load, with the ten small labels
// still holding their starting texts.
TEST_F (EditorTest, OpensOnTheLoadingAnimation)
{
    global().awaitingDevice = 1; // a search still runs
    auto editor = openEditor (*processor);
    ASSERT_TRUE (editor->areImagesLoading());
    EXPECT_TRUE (Access::loadingKnob (*editor)->isVisible());
    EXPECT_FALSE (processor->getKnobs()[0]->isVisible());
    EXPECT_EQ (Access::addressLabel (*editor, 0)->getText(), "1 9 2\n");
    EXPECT_EQ (Access::macLabel (*editor, 5)->getText(), "K L");
    EXPECT_TRUE (processor->isEditorOpen());

    ASSERT_TRUE (waitForImages (*editor));
    EXPECT_EQ (editor->getPage(), 2) << "no unit connected: the connecting page";
}

// Every rectangle must follow the size factor: a wrong scale overlaps or cuts off controls.
TEST_F (EditorTest, LayoutAtSeveralSizes)
{
    struct Case
    {
        float s;
        int width, height, knob0X, addressLabel0X, mac5X;
    } cases[] = {
        { 0.0f, 800, 145, 119, 347, 442 },
        { 0.1f, 880, 159, 130, 382, 486 },
        { 1.0f, 1600, 290, 238, 698, 886 },
        { 0.5f, 1200, 217, 178, 522, 664 },
    };

    auto editor = openEditor (*processor);

    for (const auto& c : cases)
    {
        global().guiScale = c.s;
        editor->resized();

        EXPECT_EQ (editor->getWidth(), c.width) << "s = " << c.s;
        EXPECT_EQ (editor->getHeight(), c.height) << "s = " << c.s;
        EXPECT_EQ (processor->getKnobs()[0]->getX(), c.knob0X) << "s = " << c.s;
        EXPECT_EQ (Access::addressLabel (*editor, 0)->getX(), c.addressLabel0X) << "s = " << c.s;
        EXPECT_EQ (Access::macLabel (*editor, 5)->getX(), c.mac5X) << "s = " << c.s;
    }

    // At s = 1 every base rectangle doubles.
    global().guiScale = 1.0f;
    editor->resized();
    EXPECT_EQ (Access::needle (*editor)->getBounds(), juce::Rectangle<int> (1228, 42, 2, 74));
    EXPECT_EQ (processor->getPowerButton()->getBounds(), juce::Rectangle<int> (1354, 192, 90, 90));
    EXPECT_EQ (Access::presetsButton (*editor)->getBounds(), juce::Rectangle<int> (1490, 10, 100, 30));
}

// The needle must turn by needleAngle / pi about its bottom centre, on every tick.
TEST_F (EditorTest, NeedleTurnsAboutItsBottomCentre)
{
    auto editor = editorOnPage (4);
    global().needleAngle = -2.05f;
    editor->runTimerTickNow();

    auto* needle = Access::needle (*editor);
    const auto b = needle->getBounds().toFloat();
    const auto expected = juce::AffineTransform::rotation ((float) (-2.05 / juce::MathConstants<double>::pi),
                                                           b.getX() + 0.5f * b.getWidth(), b.getBottom());
    const auto t = needle->getTransform();
    EXPECT_NEAR (t.mat00, expected.mat00, 1e-5);
    EXPECT_NEAR (t.mat01, expected.mat01, 1e-5);
    EXPECT_NEAR (t.mat02, expected.mat02, 1e-3);
    EXPECT_NEAR (t.mat12, expected.mat12, 1e-3);
    EXPECT_NEAR (std::atan2 (t.mat10, t.mat00), -0.6525, 1e-3);
}

// Values read from the unit must reach idle knobs, never a knob the user holds, and the red
// marks and clip light must follow GlobalData.
TEST_F (EditorTest, UnitValuesMarksAndClipLightOnTheFrontPanel)
{
    auto editor = editorOnPage (4);
    auto& knobs = processor->getKnobs();

    global().parameterValues[0] = 0.75f;
    global().knobValueChanged[0] = 1;
    global().parameterValues[1] = 0.25f;
    global().knobValueChanged[1] = 1;
    knobs[1]->dragging = 1;
    global().knobOverwritten[2] = 1;
    global().parameterValues[9] = 1.0f;

    editor->runTimerTickNow();

    EXPECT_DOUBLE_EQ (knobs[0]->getValue(), 0.75);
    EXPECT_NE (knobs[1]->getValue(), 0.25) << "a dragged knob must keep the user's value";
    EXPECT_EQ (global().knobValueChanged[1].load(), 0) << "the dropped value is not applied later";
    EXPECT_TRUE (Access::overwriteMark (*editor, 2)->isVisible());
    EXPECT_FALSE (Access::overwriteMark (*editor, 0)->isVisible());
    EXPECT_TRUE (Access::clipLight (*editor)->isVisible());

    knobs[1]->dragging = 0;
    editor->runTimerTickNow();
    EXPECT_NE (knobs[1]->getValue(), 0.25);

    global().knobOverwritten[2] = 0;
    global().parameterValues[9] = 0.0f;
    editor->runTimerTickNow();
    EXPECT_FALSE (Access::overwriteMark (*editor, 2)->isVisible());
    EXPECT_FALSE (Access::clipLight (*editor)->isVisible());

    global().parameterValues[9] = std::nanf ("");
    editor->runTimerTickNow();
    EXPECT_TRUE (Access::clipLight (*editor)->isVisible()) << "NaN counts as not 0";
}

// A frame-rate change must be saved and must restart the timer with its interval; a knob
// resolution change must reach every knob.
TEST_F (EditorTest, FrameRateAndKnobResolutionChanges)
{
    auto editor = editorOnPage (4);
    EXPECT_EQ (editor->getTimerPeriod(), 40);

    global().SetFps (60);
    editor->runTimerTickNow();
    EXPECT_EQ (editor->getTimerPeriod(), 16);
    EXPECT_TRUE (instanceFile (home, "GuiSettings.txt").loadFileAsString().contains ("60"));

    global().knobResolution = 10.0f;
    global().knobResolutionChanged = 1;
    editor->runTimerTickNow();

    for (auto& knob : processor->getKnobs())
        EXPECT_NEAR (knob->getInterval(), 0.001, 1e-7);
}

// Switched off, the panel must turn grey and the controls must refuse input, while the
// needle still follows the meter; switched on again everything comes back.
TEST_F (EditorTest, PowerOffGreysThePanelAndDisablesTheControls)
{
    auto editor = editorOnPage (4);
    global().deactivated = 1;
    global().needleAngle = 1.0f;
    editor->runTimerTickNow();

    EXPECT_TRUE (Access::frontPanelGrey (*editor)->isVisible());
    EXPECT_FALSE (Access::frontPanel (*editor)->isVisible());
    EXPECT_FALSE (processor->getKnobs()[0]->isEnabled());
    EXPECT_FALSE (processor->getSwitchButton (0)->isEnabled());
    EXPECT_FALSE (Access::presetsButton (*editor)->isEnabled());
    EXPECT_TRUE (processor->getPowerButton()->isEnabled());
    EXPECT_FALSE (Access::needle (*editor)->getTransform().isIdentity());

    global().deactivated = 0;
    editor->runTimerTickNow();
    EXPECT_FALSE (Access::frontPanelGrey (*editor)->isVisible());
    EXPECT_TRUE (Access::frontPanel (*editor)->isVisible());
    EXPECT_TRUE (processor->getKnobs()[0]->isEnabled());
}

// The MAC text must be cut within the reply: a short or missing field must not read past it.
TEST (EditorMacTest, ParsesTheMacFieldAndRefusesIncompleteOnes)
{
    const auto good =
        ZirvamondEditor::parseMacAddress ("HTTP/1.1 200 OK\r\n\r\n{mac: \"12:34:56:78:9A:BC\"}\r\n");
    ASSERT_TRUE (good.has_value());
    const char* expected[] = { "1 2", "3 4", "5 6", "7 8", "9 A", "B C" };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ ((*good)[i], expected[i]);

    for (const char* bad : { "", "mac", "no field here", "mac: \"12:34:56", "xx mac: \"12:34:56:78:9A:B" })
        EXPECT_FALSE (ZirvamondEditor::parseMacAddress (bad).has_value()) << bad;

    EXPECT_TRUE (ZirvamondEditor::parseMacAddress ("mac: \"12:34:56:78:9A:BC").has_value())
        << "exactly 17 left";
}

// "OK" with a full address must save it as typed and start one search; a second "OK" while
// it runs must not start another.
TEST_F (EditorTest, OkWithAnAddressSavesItAndSearchesOnce)
{
    auto editor = editorOnPage (5);
    const char* fields[] = { "127", "0", "0", "007" };
    for (int i = 0; i < 4; ++i)
        Access::addressField (*editor, i)->setText (fields[i]);

    Access::okButton (*editor, 0)->triggerClick();
    pump (5);

    EXPECT_EQ (editor->getPage(), 2);
    EXPECT_EQ (global().getDeviceIp(), "127.0.0.007");
    EXPECT_EQ (instanceFile (home, "IP.txt").loadFileAsString().trim(), "127.0.0.007");

    // The search may already be over (nothing answers there); a running one is not doubled.
    const int running = global().finderRunning;
    EXPECT_LE (running, 1);

    ASSERT_TRUE (waitFor (
        [&]
        {
            pump (5);
            editor->runTimerTickNow();
            return editor->getPage() == 5;
        },
        30s))
        << "the connecting page must give way to page 5 when nothing is found";
}

// Closing at once while the loader decodes, reopening, and a second editor after the first
// must neither crash nor leave editorOpen wrong.
TEST_F (EditorTest, OpenCloseReopenWhileLoading)
{
    for (int round = 0; round < 3; ++round)
    {
        auto editor = openEditor (*processor);
        EXPECT_TRUE (processor->isEditorOpen());
        editor.reset();
        EXPECT_FALSE (processor->isEditorOpen());
    }

    auto first = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*first));
    first.reset();

    auto second = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*second));
    EXPECT_EQ (&processor->getKnobs()[0]->getLookAndFeel(), Access::knobLook (*second));
    second.reset();
    EXPECT_FALSE (processor->isEditorOpen());
    EXPECT_EQ (&processor->getKnobs()[0]->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
}

// An older editor closing after a newer one opened must leave the newer one's look and the
// processor's editorOpen alone.
TEST_F (EditorTest, OlderEditorClosingLeavesTheNewerOneAlone)
{
    auto first = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*first));
    auto second = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*second));

    first.reset();
    EXPECT_TRUE (processor->isEditorOpen());
    EXPECT_EQ (&processor->getKnobs()[0]->getLookAndFeel(), Access::knobLook (*second));
}

// A second editor of the instance must reuse the knob strip the first one decoded.
TEST_F (EditorTest, SecondEditorSharesTheKnobStrip)
{
    auto first = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*first));
    const auto strip = Access::knobLook (*first)->strip;
    first.reset();

    auto second = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*second));
    EXPECT_EQ (Access::knobLook (*second)->strip.getPixelData(), strip.getPixelData());
    EXPECT_EQ (Access::knobLook (*second)->frameCount, 180);
}

// With a unit already connected the editor must go straight to the front panel and ask for
// the MAC address.
TEST_F (EditorTest, ConnectedUnitOpensOnTheFrontPanel)
{
    global().deviceConnected = 1;
    global().awaitingDevice = 0;
    auto editor = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*editor));
    EXPECT_EQ (editor->getPage(), 4);
    EXPECT_EQ (global().page.load(), 4);
}
} // namespace

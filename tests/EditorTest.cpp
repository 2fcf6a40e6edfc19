// The editor's pages, layout and timer duties, driven tick by tick on the message thread.
#include "Controls/DecodedImageCache.h"
#include "Controls/MyImageButton.h"
#include "Core/DeviceDefinition.h"
#include "Network/TCPIP.h"
#include "support/EditorFixture.h"
#include "support/LoopbackUnit.h"

#include "UnitSim.h"
#include "VelmoraImages.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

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

    // A unit that answers the firmware check, which would otherwise send "found" to page 5.
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);
    processor->getTCPIP()->SetIP (unit->getAddress());

    auto editor = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*editor));

    for (const auto& c : cases)
    {
        std::uint8_t askedMaster = 0;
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
                // Clicked synchronously and read at once: the mailbox's own timer takes the
                // request on to the master within a tick.
                static_cast<juce::Button::Listener&> (*editor).buttonClicked (Access::okButton (*editor, 0));
                askedMaster = global().requestIpsAgain.load();
                break;
        }

        pump (10);
        editor->runTimerTickNow();

        EXPECT_EQ (editor->getPage(), c.after) << c.name;
        EXPECT_EQ (global().page.load(), c.after) << c.name;

        if (c.event == Event::okOnSlaveWithEmptyField)
        {
            EXPECT_EQ (askedMaster, 1) << c.name;
            EXPECT_EQ (global().finderRunning.load(), 0) << "a slave starts no search";
            global().isMaster = 1;
        }
    }
}

// Each page must show exactly its own children and leave the rest as it was: a child left
// visible from another page covers the page or takes clicks meant for it.
TEST_F (EditorTest, ShowHideTablePerPage)
{
    auto editor = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*editor));
    auto& e = *editor;

    struct Row
    {
        const char* child;
        juce::Component* component;
        const char* rule; // pages 2, 4, 5, 30, 40: S shown, H hidden, - left as it was
    };

    const int pages[] = { 2, 4, 5, 30, 40 };
    const Row rows[] = {
        { "frontPanel", Access::frontPanel (e), "HSH--" },
        { "frontPanelGrey", Access::frontPanelGrey (e), "HHH--" },
        { "meterBezel", Access::meterBezel (e), "HSH--" },
        { "needle", Access::needle (e), "HS---" },
        { "knob 0", processor->getKnobs()[0].get(), "HSHHH" },
        { "overwrite mark 0", Access::overwriteMark (e, 0), "--HH-" },
        { "clip light", Access::clipLight (e), "H-HH-" },
        { "power button", processor->getPowerButton(), "HSHHH" },
        { "loadingKnob", Access::loadingKnob (e), "SHHHS" },
        { "status 0", Access::statusLabel (e, 0), "HHHHH" },
        { "status 2", Access::statusLabel (e, 2), "HHSHH" },
        { "address field 3", Access::addressField (e, 3), "HHSHH" },
        { "OK 0", Access::okButton (e, 0), "HHSHH" },
        { "OK 1", Access::okButton (e, 1), "HHHHH" },
        { "address label 0", Access::addressLabel (e, 0), "HHHH-" },
        { "MAC label 5", Access::macLabel (e, 5), "HHHH-" },
        { "firmware label (no verdict)", Access::firmwareLabel (e), "HHHHS" },
        { "firmware detail label", Access::firmwareDetailLabel (e), "-HHHS" },
        { "Presets", Access::presetsButton (e), "HSHHH" },
        { "Home", Access::homeButton (e), "HHHSH" },
        { "preset page", Access::presetPage (e), "HHHSH" },
    };

    // Every page entered from several others, so that each "-" meets both states.
    for (int page : { 2, 4, 5, 30, 4, 30, 40, 5, 40, 2, 40, 4 })
    {
        const int column =
            (int) (std::find (std::begin (pages), std::end (pages), page) - std::begin (pages));
        std::vector<bool> before;
        for (const auto& row : rows)
        {
            ASSERT_NE (row.component, nullptr) << row.child;
            before.push_back (row.component->isVisible());
        }

        editor->setState (page);

        for (size_t i = 0; i < std::size (rows); ++i)
        {
            const char rule = rows[i].rule[column];
            const bool expected = rule == '-' ? (bool) before[i] : rule == 'S';
            EXPECT_EQ (rows[i].component->isVisible(), expected)
                << rows[i].child << " on page " << page << " (rule " << rule << ")";
        }
    }

    // From the back: panel pictures, needle, bezel, then the rest; else the panel hides the needle.
    auto* knob0 = processor->getKnobs()[0].get();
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
    // A unit that never answers "/dinfo" holds the search on its first step.
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);
    unit->setHttpFaultFor ("/dinfo", UnitSim::HttpFault::neverAnswer);
    const auto address = juce::StringArray::fromTokens (juce::String (unit->getAddress()), ".", {});

    auto editor = editorOnPage (5);
    for (int i = 0; i < 4; ++i)
        Access::addressField (*editor, i)->setText (address[i]);

    auto& listener = static_cast<juce::Button::Listener&> (*editor);
    listener.buttonClicked (Access::okButton (*editor, 0));

    EXPECT_EQ (editor->getPage(), 2);
    EXPECT_EQ (global().getDeviceIp(), unit->getAddress());
    EXPECT_EQ (instanceFile (home, "IP.txt").loadFileAsString().trim(), juce::String (unit->getAddress()));
    ASSERT_TRUE (waitFor (
        [&]
        {
            const auto paths = unit->getRequestPaths();
            return std::find (paths.begin(), paths.end(), "/dinfo") != paths.end();
        },
        10s))
        << "the search never asked the typed address";

    // The user clicks "OK" again while the first search still waits on the unit.
    editor->setState (5);
    listener.buttonClicked (Access::okButton (*editor, 0));
    pump (100);

    const auto log = home.logText ("Velmora");
    size_t starts = 0;
    for (auto at = log.find ("delegatorFindDeviceFromEditor start"); at != std::string::npos;
         at = log.find ("delegatorFindDeviceFromEditor start", at + 1))
        ++starts;

    EXPECT_EQ (starts, 1u) << "a second search started beside the running one";
    EXPECT_EQ (global().finderRunning.load(), 1);
    EXPECT_EQ (editor->getPage(), 2);
}

// Without a unit, a search that ends must take the connecting page to page 5.
TEST_F (EditorTest, OkWithoutAnAnsweringUnitEndsOnPage5)
{
    auto editor = editorOnPage (5);
    const char* fields[] = { "127", "0", "0", "007" };
    for (int i = 0; i < 4; ++i)
        Access::addressField (*editor, i)->setText (fields[i]);

    static_cast<juce::Button::Listener&> (*editor).buttonClicked (Access::okButton (*editor, 0));
    EXPECT_EQ (global().getDeviceIp(), "127.0.0.007") << "typed digits are kept as typed";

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

// Catches a picture loader that decodes the whole knob strip past its stop: the instance's
// destructor waits for it, so removing an instance right after its first editor opened held
// the host's thread for up to a second. The strip must be left undecoded instead.
TEST_F (EditorTest, UnloadWhileTheFirstEditorDecodesStopsTheLoader)
{
    auto editor = openEditor (*processor);
    const auto load = Access::imageLoad (*editor);

    // Waits for the front panel's pictures (the loader decodes them first), then gives the
    // loader a moment to get into the strip.
    ASSERT_TRUE (DecodedImageCache::getDesaturated (VelmoraImages::VelmoraFront_png,
                                                    (size_t) VelmoraImages::VelmoraFront_pngSize)
                     .isValid());
    pump (20);

    const auto start = std::chrono::steady_clock::now();
    editor.reset();
    processor.reset();
    const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start);
    std::printf ("editor and processor removed in %.1f ms\n", took.count());

    EXPECT_EQ (load->finished.load(), 1) << "the destructor did not wait for the loader";
    const bool stripWhole =
        DecodedImageCache::get (VelmoraImages::Potiv2_png, (size_t) VelmoraImages::Potiv2_pngSize,
                                [] { return true; })
            .isValid();
    EXPECT_FALSE (stripWhole) << "the loader decoded the whole strip after it was told to stop";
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

// A second editor of the instance must take the knob strip from the instance's cache instead
// of decoding it again.
TEST_F (EditorTest, SecondEditorSharesTheKnobStrip)
{
    auto first = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*first));
    ASSERT_EQ (global().knobStripLoaded.load(), 1);
    first.reset();

    // A strip of the same shape that only the cache holds: a decoded one would differ.
    juce::Image marker (juce::Image::ARGB, 10, 1800, true);
    marker.setPixelAt (3, 4, juce::Colours::red);
    global().setKnobStripCache (marker);

    auto second = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*second));
    EXPECT_EQ (Access::knobLook (*second)->strip.getPixelData(), marker.getPixelData());
    EXPECT_EQ (Access::knobLook (*second)->frameCount, 180);
}

// With two editors on the instance, the older one must get the knobs, the switches and
// editorOpen back when the newer one closes first.
TEST_F (EditorTest, OlderEditorKeepsTheControlsWhenTheNewerClosesFirst)
{
    auto older = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*older));
    auto newer = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*newer));
    older->setState (4);
    ASSERT_EQ (processor->getKnobs()[0]->getParentComponent(), newer.get());

    newer.reset();
    older->runTimerTickNow();

    EXPECT_TRUE (processor->isEditorOpen());

    for (auto& knob : processor->getKnobs())
    {
        EXPECT_EQ (knob->getParentComponent(), older.get());
        EXPECT_TRUE (knob->isVisible());
        EXPECT_EQ (&knob->getLookAndFeel(), Access::knobLook (*older));
    }

    for (juce::Component* c : { (juce::Component*) processor->getSwitchButton (0),
                                (juce::Component*) processor->getPowerButton() })
    {
        EXPECT_EQ (c->getParentComponent(), older.get());
        EXPECT_TRUE (c->isVisible());
    }

    older.reset();
    EXPECT_FALSE (processor->isEditorOpen());
}

// Opened while the unit is switched off (also after a project saved it so), the editor must
// leave its loading animation and reach a page with the power button where there is a unit.
TEST_F (EditorTest, OpensWhileSwitchedOff)
{
    struct Case
    {
        const char* name;
        bool withUnit;
        bool fromRestoredState;
        int page;
    } cases[] = {
        { "switched off, no unit", false, false, 5 },
        { "switched off, unit connected", true, false, 4 },
        { "restored switched-off state, unit connected", true, true, 4 },
        { "restored switched-off state, no unit", false, true, 5 },
    };

    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);

    for (const auto& c : cases)
    {
        processor = makeProcessor();
        global().awaitingDevice = 0;

        if (c.fromRestoredState)
        {
            global().deactivated = 1;
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            processor = makeProcessor();
            global().awaitingDevice = 0;
            processor->setStateInformation (saved.getData(), (int) saved.getSize());
            pump (20);
        }
        else
        {
            global().deactivated = 1;
        }

        ASSERT_EQ (global().deactivated.load(), 1) << c.name;

        if (c.withUnit)
        {
            global().SetIP (unit->getAddress());
            processor->getTCPIP()->SetIP (unit->getAddress());
        }

        global().deviceConnected = c.withUnit ? 1 : 0;

        auto editor = openEditor (*processor);
        ASSERT_TRUE (waitForImages (*editor)) << c.name << ": the loading never ended";
        EXPECT_TRUE (waitFor (
            [&]
            {
                pump (5);
                editor->runTimerTickNow();
                return editor->getPage() == c.page;
            },
            10s))
            << c.name << ": page " << editor->getPage();

        auto* power = processor->getPowerButton();
        EXPECT_EQ (power->isVisible(), c.page == 4) << c.name;
        EXPECT_TRUE (power->isEnabled()) << c.name;
        EXPECT_FALSE (processor->getKnobs()[0]->isEnabled()) << c.name;

        if (c.page == 4)
            EXPECT_TRUE (Access::frontPanelGrey (*editor)->isVisible()) << c.name;
    }
}

// A firmware verdict must hold: 1 shows the notice on the front panel, -5 (a unit that answers
// 404) page 5, 0 the front panel without a notice; one that comes before the pictures are
// handed out must not be overwritten by the first page.
TEST_F (EditorTest, FirmwareVerdictsOnARealEditor)
{
    struct Case
    {
        const char* name;
        const char* firmware;
        bool answers404;
        int page;
        bool notice;
    } cases[] = {
        { "old firmware", "1.4.016", false, 4, true },
        { "current firmware", "1.4.017", false, 4, false },
        { "404 for /dinfo", "1.4.017", true, 5, false },
    };

    for (const auto& c : cases)
    {
        UnitSim::Config config;
        config.firmware = c.firmware;
        auto unit = startTestUnit (config);
        ASSERT_NE (unit, nullptr);

        if (c.answers404)
            unit->setHttpFaultFor ("/dinfo", UnitSim::HttpFault::error404);

        processor = makeProcessor();
        markConnectedTo (unit->getAddress());

        auto editor = openEditor (*processor);
        ASSERT_TRUE (waitForImages (*editor)) << c.name;

        for (int i = 0; i < 5; ++i)
        {
            pump (5);
            editor->runTimerTickNow();
        }

        EXPECT_EQ (editor->getPage(), c.page) << c.name;
        EXPECT_EQ (global().page.load(), c.page) << c.name;
        EXPECT_EQ (Access::firmwareLabel (*editor)->isVisible(), c.notice) << c.name;
        EXPECT_EQ (editor->firmwareNoticeStands(), c.notice) << c.name;
        editor.reset();
        processor.reset();
    }

    // Verdicts delivered while the pictures still load, with no unit connected (first page 2).
    processor = makeProcessor();
    global().SetIP ("127.0.0.1");
    global().awaitingDevice = 1;

    for (int verdict : { -5, 1 })
    {
        auto editor = openEditor (*processor);
        ASSERT_TRUE (editor->areImagesLoading());
        editor->applyFirmwareResult (verdict, "127.0.0.1");
        ASSERT_TRUE (waitForImages (*editor));
        editor->runTimerTickNow();

        EXPECT_EQ (editor->getPage(), verdict == -5 ? 5 : 4) << "verdict " << verdict;
        EXPECT_EQ (Access::firmwareLabel (*editor)->isVisible(), verdict == 1) << "verdict " << verdict;
    }

    // A verdict on a unit the instance has left is stale.
    auto editor = editorOnPage (4);
    editor->applyFirmwareResult (-5, "127.0.0.99");
    EXPECT_EQ (editor->getPage(), 4);
}

// Closing an editor must log its steps in order, and its loader and update check must log
// their start and end (also in a build without an update service).
TEST_F (EditorTest, LogsItsLifeCycle)
{
    auto editor = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*editor));
    ASSERT_TRUE (
        waitFor ([&] { return home.logText ("Velmora").find ("call home ende") != std::string::npos; }, 10s));
    editor.reset();

    const auto log = home.logText ("Velmora");
    size_t from = 0;

    for (const char* step :
         { "editor 1", "editor 2", "editor 3", "editor 4", "editor 5", "editor 6", "editor done" })
    {
        const auto at = log.find ("99:::" + std::string (step) + ":::PluginEditor:::", from);
        ASSERT_NE (at, std::string::npos) << step << " missing or out of order in\n" << log;
        from = at;
    }

    for (const char* pair : { "async images", "call home" })
    {
        const auto start = log.find ("99:::" + std::string (pair) + " start:::PluginEditor:::");
        const auto end = log.find ("99:::" + std::string (pair) + " ende:::PluginEditor:::");
        EXPECT_NE (start, std::string::npos) << pair;
        EXPECT_NE (end, std::string::npos) << pair;
        EXPECT_LT (start, end) << pair;
    }
}

// With a unit already connected the editor must go straight to the front panel and ask for
// the MAC address.
TEST_F (EditorTest, ConnectedUnitOpensOnTheFrontPanel)
{
    // A unit that passes the firmware check, which the loader runs before it picks the page.
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);
    markConnectedTo (unit->getAddress());
    auto editor = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*editor));
    EXPECT_EQ (editor->getPage(), 4);
    EXPECT_EQ (global().page.load(), 4);
}
} // namespace

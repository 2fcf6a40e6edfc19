#include "Core/GlobalData.h"
#include "Plugin/VelmoraProcessor.h"
#include "Controls/Knob.h"
#include "Controls/MyImageButton.h"
#include "Platform/SystemClock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace
{
class ProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override { processor = std::make_unique<VelmoraProcessor>(); }
    void TearDown() override { processor.reset(); }

    juce::RangedAudioParameter* parameter (const char* id)
    {
        return processor->getParameterTree().getParameter (id);
    }

    static void pumpMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (50); }

    GlobalData& global() { return *processor->getGlobalData(); }

    std::unique_ptr<juce::XmlElement> stateXml()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    void restore (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        processor->setStateInformation (block.getData(), (int) block.getSize());
    }

    static std::unique_ptr<juce::XmlElement> rootWithKnobs (std::initializer_list<const char*> texts)
    {
        auto root = std::make_unique<juce::XmlElement> ("Root");
        int i = 0;
        for (auto* text : texts)
            root->createNewChildElement ("Knob" + juce::String (i++))->addTextElement (text);
        return root;
    }

    TempHome home;
    std::unique_ptr<VelmoraProcessor> processor;
};
} // namespace

// A wrong knot or a slope error moves the needle to the wrong angle for a meter index.
TEST_F (ProcessorTest, NeedleTableHitsItsKnotsAndRisesStrictly)
{
    struct
    {
        int index;
        float value;
    } knots[] = { { 0, -2.05f }, { 1, -2.023333f }, { 30, -1.25f }, { 65, -0.5f }, { 99, 0.3f },
                  { 155, 1.1f }, { 156, 1.108f },   { 200, 1.46f }, { 255, 1.9f } };

    for (const auto& k : knots)
        EXPECT_NEAR (processor->getNeedleAngle (k.index), k.value, 1.0e-5f) << "index " << k.index;

    for (int i = 1; i < 256; ++i)
        EXPECT_LT (processor->getNeedleAngle (i - 1), processor->getNeedleAngle (i)) << "index " << i;
}

// Hosts and saved projects address parameters by ID, order and range: none may drift.
TEST_F (ProcessorTest, ParametersHaveTheirIdsNamesRangesAndDefaults)
{
    struct
    {
        const char* id;
        const char* name;
        float defaultValue;
        bool isBool;
    } cases[] = {
        { "lowboost", "Lowboost", 0.01f, false },
        { "low-freq", "Low-Frequency", 0.0f, false },
        { "high-freq", "High-Frequency", 0.01f, false },
        { "high-boost", "High-Boost", 0.01f, false },
        { "output", "Output", 0.01f, false },
        { "threshold", "Threshold", 0.01f, false },
        { "attack", "Attack", 0.01f, false },
        { "release", "Release", 0.01f, false },
        { "ratio", "Ratio", 0.01f, false },
        { "bypass", "Bypass", 0.0f, true },
        { "sc60", "60Hz-Sidechain", 0.0f, true },
        { "sc120", "120Hz-Sidechain", 0.0f, true },
        { "eqcomp", "Eq->Comp", 0.0f, true },
    };

    const auto& parameters = processor->getParameters();
    ASSERT_EQ (parameters.size(), (int) std::size (cases));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& c = cases[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr) << c.id;

        EXPECT_EQ (p->getParameterID(), c.id) << "index " << i;
        EXPECT_EQ (p->getName (64), c.name) << c.id;
        EXPECT_EQ (p->getVersionHint(), 1) << c.id;
        EXPECT_EQ (p->isBoolean(), c.isBool) << c.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), c.defaultValue) << c.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getValue()), c.defaultValue) << c.id;

        if (! c.isBool)
        {
            EXPECT_EQ (p->getNormalisableRange().start, 0.0f) << c.id;
            EXPECT_EQ (p->getNormalisableRange().end, 1.0f) << c.id;
            EXPECT_FLOAT_EQ (p->getNormalisableRange().interval, 0.01f) << c.id;
        }
    }
}

// The first tick must already have made the knobs, and a second CreateKnobs must not add a
// second set of sliders or attachments.
TEST_F (ProcessorTest, KnobsExistAfterConstructionAndCreateKnobsIsIdempotent)
{
    ASSERT_EQ (processor->getKnobs().size(), 9u);
    auto* first = processor->getKnobs()[0].get();

    processor->CreateKnobs();
    processor->CreateKnobs();

    ASSERT_EQ (processor->getKnobs().size(), 9u);
    EXPECT_EQ (processor->getKnobs()[0].get(), first);

    for (size_t i = 0; i < 9; ++i)
    {
        auto& knob = *processor->getKnobs()[i];
        EXPECT_EQ (knob.index, (int) i);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    }

    // One attachment per knob: a knob moves its own parameter and nothing else.
    processor->getKnobs()[7]->setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameter ("release")->convertFrom0to1 (parameter ("release")->getValue()), 0.5f);
    EXPECT_FLOAT_EQ (parameter ("ratio")->convertFrom0to1 (parameter ("ratio")->getValue()), 0.01f);
}

// A knob and its parameter must follow each other both ways and keep to steps of 0.01.
TEST_F (ProcessorTest, KnobAndParameterFollowEachOther)
{
    auto& knob = *processor->getKnobs()[3];
    auto* p = parameter ("high-boost");

    knob.setValue (0.4567, juce::sendNotificationSync);
    EXPECT_NEAR (knob.getValue(), 0.46, 1.0e-6);
    EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), 0.46f, 1.0e-6f);

    p->setValueNotifyingHost (p->convertTo0to1 (0.2f));
    EXPECT_NEAR (knob.getValue(), 0.2, 1.0e-6);
}

// A switch click must reach its parameter and the changed flag the sender reads, both ways.
TEST_F (ProcessorTest, BypassClicksReachParameterAndGlobalData)
{
    auto* button = processor->getSwitchButton (0);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getName(), "bypass");

    button->triggerClick();
    pumpMessages();

    EXPECT_TRUE (button->getToggleState());
    EXPECT_GE (parameter ("bypass")->getValue(), 0.5f);
    EXPECT_EQ (global().buttonState[0].load(), 1);
    EXPECT_EQ (global().buttonChanged[0].load(), 1);

    global().buttonChanged[0] = 0;
    button->triggerClick();
    pumpMessages();

    EXPECT_FALSE (button->getToggleState());
    EXPECT_LT (parameter ("bypass")->getValue(), 0.5f);
    EXPECT_EQ (global().buttonState[0].load(), 0);
    EXPECT_EQ (global().buttonChanged[0].load(), 1);
}

// Host automation of a switch must reach the button and, through its click handler, the
// changed flag; otherwise automated switches never reach the unit.
TEST_F (ProcessorTest, HostAutomationOfSwitchesReachesButtonsAndGlobalData)
{
    const char* ids[] = { "bypass", "sc60", "sc120", "eqcomp" };
    const char* names[] = { "bypass", "sc60Button", "sc120Button", "eqCompButton" };

    for (int k = 0; k < 4; ++k)
    {
        auto* button = processor->getSwitchButton (k);
        EXPECT_EQ (button->getName(), names[k]);

        parameter (ids[k])->setValueNotifyingHost (1.0f);
        pumpMessages();
        EXPECT_TRUE (button->getToggleState()) << ids[k];
        EXPECT_EQ (global().buttonState[(size_t) k].load(), 1) << ids[k];
        EXPECT_EQ (global().buttonChanged[(size_t) k].load(), 1) << ids[k];

        global().buttonChanged[(size_t) k] = 0;
        parameter (ids[k])->setValueNotifyingHost (0.0f);
        pumpMessages();
        EXPECT_FALSE (button->getToggleState()) << ids[k];
        EXPECT_EQ (global().buttonState[(size_t) k].load(), 0) << ids[k];
        EXPECT_EQ (global().buttonChanged[(size_t) k].load(), 1) << ids[k];
    }
}

// Audio must pass untouched, bit for bit, in both the normal and the bypassed callback.
TEST_F (ProcessorTest, ProcessBlockLeavesEverySampleUnchanged)
{
    juce::AudioBuffer<float> buffer (2, 256), original (2, 256);
    juce::Random random (80);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            original.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    juce::MidiBuffer midi;
    buffer.makeCopyOf (original);
    processor->processBlock (buffer, midi);
    processor->processBlockBypassed (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (
            std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch), 256 * sizeof (float)), 0);
}

// The host state must list exactly these children in this order with these texts, or
// projects saved by one build will not load in another.
TEST_F (ProcessorTest, FreshHostStateHoldsDefaultsInOrder)
{
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    EXPECT_EQ (static_cast<const char*> (block.getData())[block.getSize() - 1], 0);

    auto xml = stateXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Root");
    EXPECT_EQ (xml->getNumAttributes(), 0);

    const char* expected[][2] = { { "Knob0", "0.01" },   { "Knob1", "0" },    { "Knob2", "0.01" },
                                  { "Knob3", "0.01" },   { "Knob4", "0.01" }, { "Knob5", "0.01" },
                                  { "Knob6", "0.01" },   { "Knob7", "0.01" }, { "Knob8", "0.01" },
                                  { "Deactivate", "0" }, { "Hz60", "0" },     { "Hz120", "0" },
                                  { "EqComp", "0" },     { "Bypass", "0" } };

    ASSERT_EQ (xml->getNumChildElements(), (int) std::size (expected));
    for (int i = 0; i < xml->getNumChildElements(); ++i)
    {
        auto* child = xml->getChildElement (i);
        EXPECT_EQ (child->getTagName(), expected[i][0]) << i;
        EXPECT_EQ (child->getAllSubText(), expected[i][1]) << expected[i][0];
    }
}

// Restoring a state must bring back the same values and leave the push to the unit pending.
TEST_F (ProcessorTest, HostStateRoundTripRestoresValuesAndLeavesPushPending)
{
    processor->getKnobs()[2]->setValue (0.73, juce::sendNotificationSync);
    processor->getSwitchButton (2)->setToggleState (true, juce::sendNotificationSync);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    processor.reset();
    processor = std::make_unique<VelmoraProcessor>();
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    pumpMessages();

    EXPECT_TRUE (processor->isRestorePending());
    EXPECT_NEAR (processor->getKnobs()[2]->getValue(), 0.73, 1.0e-6);
    EXPECT_TRUE (processor->getSwitchButton (2)->getToggleState());
    EXPECT_EQ (global().buttonState[2].load(), 1);
    EXPECT_EQ (global().buttonChanged[2].load(), 1);

    juce::MemoryBlock again;
    processor->getStateInformation (again);
    EXPECT_EQ (saved, again);
}

// The ZeroPreset rule, out-of-range and empty knob texts decide whether a restored state is
// applied and whether it is pushed to the unit.
TEST_F (ProcessorTest, RestoreRulesForZeroPresetAndOutOfRangeKnobs)
{
    struct
    {
        const char* what;
        std::initializer_list<const char*> knobs;
        bool zeroPreset;
        float expectedKnob0;
        bool expectedPending;
    } cases[] = {
        { "six zero knobs with ZeroPreset are ignored",
          { "0", "0", "0", "0", "0", "0", "0.5" },
          true,
          0.01f,
          false },
        { "five zero knobs are applied", { "0", "0", "0", "0", "0", "0.5", "0.5" }, true, 0.0f, true },
        { "six zero knobs without ZeroPreset are applied",
          { "0", "0", "0", "0", "0", "0" },
          false,
          0.0f,
          true },
        { "-0.5 is applied as 0 and cancels the push", { "-0.5" }, true, 0.0f, false },
        { "7 is applied as 1 and keeps the push", { "7" }, true, 1.0f, true },
        { "13 is applied as 1 and cancels the push", { "13" }, true, 1.0f, false },
        { "an empty knob text cancels the push", { "0.3", "" }, true, 0.3f, false },
        { "a knob text that is no number is left out", { "abc", "0.4" }, true, 0.01f, true },
    };

    for (const auto& c : cases)
    {
        processor.reset();
        processor = std::make_unique<VelmoraProcessor>();
        global().zeroPreset = c.zeroPreset ? 1 : 0;

        restore (*rootWithKnobs (c.knobs));

        auto* p = parameter ("lowboost");
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), c.expectedKnob0, 1.0e-6f) << c.what;
        EXPECT_EQ (processor->isRestorePending(), c.expectedPending) << c.what;
    }
}

// Damaged state blocks must restore nothing and never crash the host; one used to leave a push
// of the plug-in's defaults owed to the unit.
TEST_F (ProcessorTest, DamagedStateBlocksRestoreNothing)
{
    juce::MemoryBlock good;
    processor->getKnobs()[0]->setValue (0.9, juce::sendNotificationSync);
    processor->getStateInformation (good);
    processor->getKnobs()[0]->setValue (0.2, juce::sendNotificationSync);

    const auto* bytes = static_cast<const char*> (good.getData());
    std::string badMagic (bytes, good.getSize());
    badMagic[0] = 'X';
    std::string hugeLength (bytes, good.getSize());
    hugeLength[7] = (char) 0x90;
    std::string truncated (bytes, 20);

    for (const auto& block : { badMagic, hugeLength, truncated, std::string ("VC2!") })
    {
        processor->setStateInformation (block.data(), (int) block.size());
        EXPECT_NEAR (processor->getKnobs()[0]->getValue(), 0.2, 1.0e-6);
        EXPECT_FALSE (processor->isRestorePending()) << "nothing restored, nothing owed to the unit";
    }

    processor->setStateInformation (nullptr, 0);
    EXPECT_NEAR (processor->getKnobs()[0]->getValue(), 0.2, 1.0e-6);
}

// A restored "Deactivate" must switch the link off and put the power button in state 1.
TEST_F (ProcessorTest, RestoredDeactivateSwitchesThePowerButtonOff)
{
    auto root = rootWithKnobs ({ "0.5" });
    root->createNewChildElement ("Deactivate")->addTextElement ("1");
    restore (*root);

    EXPECT_EQ (global().deactivated.load(), 1);
    EXPECT_EQ (processor->getPowerButton()->state.load(), 1);
}

// The VST3 compatibility query creates and destroys an instance at once: the eleven
// destruction steps must all run, in order, into the log of the day under the product's tag.
TEST (ProcessorLifecycleTest, ConstructThenDestroyLogsElevenStepsInOrder)
{
    TempHome home;
    {
        VelmoraProcessor processor;
    }

    const auto logFile = home.getAppData()
                             .getChildFile ("Orsolent/Velmora")
                             .getChildFile (juce::String (SystemClock::currentLocalDate()) + ".txt");
    ASSERT_TRUE (logFile.existsAsFile()) << logFile.getFullPathName();

    juce::StringArray steps;
    for (auto& line : juce::StringArray::fromLines (logFile.loadFileAsString()))
        if (line.startsWith ("99:::processor "))
            steps.add (line.fromFirstOccurrenceOf ("99:::", false, false)
                           .upToFirstOccurrenceOf (":::", false, false));

    juce::StringArray expected;
    for (int i = 1; i <= 10; ++i)
        expected.add ("processor " + juce::String (i));
    expected.add ("processor 11 ende");

    EXPECT_EQ (steps.joinIntoString ("|"), expected.joinIntoString ("|"));

    const auto quit = home.getAppData()
                          .getChildFile ("Orsolent/Lorventhal")
                          .getChildFile (juce::String (SystemClock::currentLocalDate()) + ".txt");
    EXPECT_TRUE (quit.loadFileAsString().contains ("0:::Please quit right now!:::GlobalData:::"));
}

// Instances created and destroyed back to back must not leave anything running behind.
TEST (ProcessorLifecycleTest, BackToBackInstancesEachRunTheirWholeLife)
{
    TempHome home;
    for (int i = 0; i < 5; ++i)
    {
        VelmoraProcessor processor;
        EXPECT_EQ (processor.getKnobs().size(), 9u);
    }

    const auto logFile = home.getAppData()
                             .getChildFile ("Orsolent/Velmora")
                             .getChildFile (juce::String (SystemClock::currentLocalDate()) + ".txt");
    int endings = 0;
    for (auto& line : juce::StringArray::fromLines (logFile.loadFileAsString()))
        endings += line.startsWith ("99:::processor 11 ende:::") ? 1 : 0;
    EXPECT_EQ (endings, 5);
}

// The needle follows 0.4 of each new reading and 0.6 of the last value; a meter index
// outside the table must leave it alone.
TEST_F (ProcessorTest, NeedleIsSmoothedFromStatusTexts)
{
    auto statusWithMeter = [] (const std::string& meter)
    {
        std::string text = "{\"data\":[[";
        for (int r = 0; r < 14; ++r)
            text += (r > 0 ? "],[" : "") + std::string ("0, 1, 0, 0, 0");
        return text + "]], \"meter\": " + meter + "}";
    };

    processor->ParseMeterData (statusWithMeter ("0"));
    EXPECT_NEAR (global().needleAngle.load(), 0.4 * -2.05, 1.0e-6);

    processor->ParseMeterData (statusWithMeter ("255"));
    EXPECT_NEAR (global().needleAngle.load(), 0.4 * 1.9 + 0.6 * (0.4 * -2.05), 1.0e-6);

    const float before = global().needleAngle;
    processor->ParseMeterData (statusWithMeter ("256"));
    processor->ParseMeterData (statusWithMeter ("-3"));
    EXPECT_EQ (global().needleAngle.load(), before);

    EXPECT_EQ (processor->getStatusTable()[13][1], 1.0f);
}

// A preset file must have exactly this text, so that files written on one platform load on
// another, and must load back to the same knob positions without touching the switches.
TEST_F (ProcessorTest, PresetFileIsWrittenByteForByteAndLoadsBack)
{
    const float positions[] = { 0.5f, 0.25f, 1.0f, 0.0f, 0.75f, 0.1f, 0.2f, 0.3f, 0.4f };
    for (size_t i = 0; i < 9; ++i)
        processor->getKnobs()[i]->setValue (positions[i], juce::sendNotificationSync);

    const auto file = home.getDocuments().getChildFile ("Orsolent/Presets/Velmora/Warm.fxb");
    file.getParentDirectory().createDirectory();
    global().SetPresetToSave (file.getFullPathName(),
                              file.getParentDirectory().getFullPathName().toStdString());
    global().savePresetRequested = 0;
    processor->SafeCustomPreset();
    EXPECT_EQ (global().presetSaved.load(), 1);

    const auto expected =
        juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Root>\r\n")
        + "  <Knob0>0.5</Knob0>\r\n  <Knob1>0.25</Knob1>\r\n  <Knob2>1</Knob2>\r\n"
        + "  <Knob3>0</Knob3>\r\n  <Knob4>0.75</Knob4>\r\n  <Knob5>0.1</Knob5>\r\n"
        + "  <Knob6>0.2</Knob6>\r\n  <Knob7>0.3</Knob7>\r\n  <Knob8>0.4</Knob8>\r\n</Root>\r\n";
    EXPECT_EQ (file.loadFileAsString(), expected);

    for (auto& knob : processor->getKnobs())
        knob->setValue (0.9, juce::sendNotificationSync);
    processor->getSwitchButton (1)->setToggleState (true, juce::sendNotificationSync);
    global().buttonChanged[1] = 0;

    processor->LoadPreset (file.getFullPathName().toStdString());
    pumpMessages();

    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR (processor->getKnobs()[i]->getValue(), positions[i], 1.0e-6) << "knob " << i;
    EXPECT_TRUE (processor->getSwitchButton (1)->getToggleState());
    EXPECT_EQ (global().buttonChanged[1].load(), 0);
}

// Preset files that are missing, too short, or whose Root is attributed or first must change nothing; the
// switch children of a preset set their parameters, which the buttons, the unit and the saved state follow.
TEST_F (ProcessorTest, PresetLoadRules)
{
    auto write = [this] (const char* name, const juce::String& text)
    {
        auto file = home.getPath().getChildFile (name);
        file.replaceWithText (text);
        return file.getFullPathName().toStdString();
    };

    processor->getKnobs()[0]->setValue (0.3, juce::sendNotificationSync);

    const std::string unchanged[] = {
        (home.getPath().getFullPathName() + "/missing.fxb").toStdString(),
        write ("short.fxb", "<"),
        write ("attribute.fxb", "<?xml version=\"1.0\"?>\n<Root a=\"1\"><Knob0>0.8</Knob0></Root>"),
        write ("first.fxb", "<Root><Knob0>0.8</Knob0></Root>"),
    };

    for (const auto& path : unchanged)
    {
        processor->LoadPreset (path);
        EXPECT_NEAR (processor->getKnobs()[0]->getValue(), 0.3, 1.0e-6) << path;
    }

    processor->LoadPreset (
        write ("switches.fxb", "\n<Root><Knob0>0.6</Knob0><Bypass>1</Bypass><AutoGain>1</AutoGain></Root>"));
    EXPECT_NEAR (processor->getKnobs()[0]->getValue(), 0.6, 1.0e-6);
    EXPECT_GE (parameter ("bypass")->getValue(), 0.5f);
    EXPECT_EQ (global().autoGain.load(), 1);
    pumpMessages();
    EXPECT_TRUE (processor->getSwitchButton (0)->getToggleState());
    EXPECT_FALSE (processor->isRestorePending()) << "a preset never asks for a whole push";
}

// Answering the overwrite question with "Ok" writes the positions of that moment; "Cancel"
// leaves the file as it was.
TEST_F (ProcessorTest, OverwriteAnswerDecidesTheFile)
{
    const auto file = home.getPath().getChildFile ("Twice.fxb");
    global().SetPresetToSave (file.getFullPathName(), home.getPath().getFullPathName().toStdString());

    processor->getKnobs()[0]->setValue (0.2, juce::sendNotificationSync);
    processor->SafeCustomPreset();
    const auto first = file.loadFileAsString();

    processor->getKnobs()[0]->setValue (0.7, juce::sendNotificationSync);
    processor->SafeCustomPreset_Callback (0);
    EXPECT_EQ (file.loadFileAsString(), first);

    processor->SafeCustomPreset_Callback (1);
    processor->SafeCustomPreset_Callback (1);
    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 9);
    EXPECT_EQ (xml->getChildByName ("Knob0")->getAllSubText(), "0.7");
}

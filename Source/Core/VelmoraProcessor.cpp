/*
 * Builds and tears down one plug-in instance. It makes the parameter layout from two tables (nine
 * 0..1 knobs, four switches), the product definition, the shared record and the settings object,
 * and the switch and power buttons; the knob sliders and their attachments follow on the first
 * timer tick or editor request. The host state block is an XML Root of Knob0.., Deactivate and
 * four switch children, and setStateInformation reads it back into the parameters and the shared
 * record. The destructor waits on the worker flags before freeing the object graph in a fixed
 * order.
 */
#include "VelmoraProcessor.h"

#include "Core/Conversions.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/SafeAndLoad.h"
#include "Core/VelmoraDefinition.h"
#include "Editor/Knob.h"
#include "Editor/MyImageButton.h"
#include "Platform/SystemClock.h"

#include "VelmoraImages.h"

#include <cmath>

namespace
{
// Source and tag passed to every Log call made by logStep.
constexpr const char* sourceFile = "PluginProcessor";
constexpr const char* productTag = "Velmora";

struct KnobParameter
{
    const char* id;
    const char* name;
    // In the parameter's 0..1 range; only low-freq starts at 0.
    float defaultValue;
};

// Host parameter index = position in these tables.
constexpr KnobParameter knobParameters[] = {
    { "lowboost", "Lowboost", 0.01f },      { "low-freq", "Low-Frequency", 0.0f },
    { "high-freq", "High-Frequency", 0.01f }, { "high-boost", "High-Boost", 0.01f },
    { "output", "Output", 0.01f },          { "threshold", "Threshold", 0.01f },
    { "attack", "Attack", 0.01f },          { "release", "Release", 0.01f },
    { "ratio", "Ratio", 0.01f },
};

// Ties one switch to its host parameter id and name, the button's component name and the child tag
// it has in the state XML.
struct SwitchParameter
{
    const char* id;
    const char* name;
    const char* componentName;
    const char* stateChild;
};

// Order of GlobalData::buttonState: bypass, 60 Hz, 120 Hz, EQ before compressor.
constexpr SwitchParameter switchParameters[] = {
    { "bypass", "Bypass", "bypass", "Bypass" },
    { "sc60", "60Hz-Sidechain", "sc60Button", "Hz60" },
    { "sc120", "120Hz-Sidechain", "sc120Button", "Hz120" },
    { "eqcomp", "Eq->Comp", "eqCompButton", "EqComp" },
};

// Nine. Knob indices at or above this have no parameter, so they are neither saved from nor
// restored into the tree.
constexpr int numKnobParameters = (int) std::size (knobParameters);

// Nine float parameters stepping by 0.01 over 0..1, then four bools starting off, all at parameter
// version 1; this order sets the host indices.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& p : knobParameters)
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { p.id, 1 }, p.name, juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f),
            p.defaultValue));

    for (const auto& p : switchParameters)
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { p.id, 1 }, p.name,
                                                                false));

    return layout;
}

// Gives an invalid image when the bytes are in no format JUCE knows.
juce::Image decodeImage (const void* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

// Writes one destructor progress mark; step 11 gets the word "ende" appended.
void logStep (int step)
{
    const juce::String text = step == 11 ? "processor 11 ende" : "processor " + juce::String (step);
    Log (99, text, sourceFile, __LINE__, productTag);
}

// Polls the flag until another thread clears it, sleeping the given milliseconds between looks;
// there is no timeout.
void sleepWhileSet (const std::atomic<std::uint8_t>& flag, int milliseconds)
{
    while (flag != 0)
        SystemClock::sleepMilliseconds (milliseconds);
}
} // namespace

//==============================================================================
VelmoraProcessor::VelmoraProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, nullptr, "state", createParameterLayout())
{
    // The definition comes first because GlobalData and SafeAndLoad both take its pointer;
    // SafeAndLoad also takes the shared record.
    definition = std::make_unique<VelmoraDefinition>();
    globalData = std::make_unique<GlobalData> (definition.get());
    safeAndLoad = std::make_unique<SafeAndLoad> (globalData.get(), definition.get());

    // The unit link (HTTP client, instance mailbox, discovery and status receiver) is built
    // here, in that order, once it exists. Until the mailbox hands out instance numbers, every
    // instance is the first of its process and so the master.
    globalData->isMaster = 1;

    safeAndLoad->LoadLorventGuiSettings();

    // Hosts construct plug-ins on a thread of their own, which need not be the message thread
    // that runs this plug-in's timers; the controls must not be built behind its back.
    const juce::MessageManagerLock mmLock;

    // The off image goes into powerImage1 and the on image into powerImage0, and MyImageButton
    // receives them in that order.
    powerImage1 = decodeImage (VelmoraImages::PowerOff_png, VelmoraImages::PowerOff_pngSize);
    powerImage0 = decodeImage (VelmoraImages::PowerOn_png, VelmoraImages::PowerOn_pngSize);
    switchOffImage = decodeImage (VelmoraImages::SwitchOff_png, VelmoraImages::SwitchOff_pngSize);
    switchOnImage = decodeImage (VelmoraImages::SwitchOn_png, VelmoraImages::SwitchOn_pngSize);

    // Each switch button registers its ButtonAttachment while it is built, so buttonAttachments
    // holds them in switch order 0 to 3.
    bypassButton = createSwitchButton (switchParameters[0].componentName, 0);
    sc60Button = createSwitchButton (switchParameters[1].componentName, 1);
    sc120Button = createSwitchButton (switchParameters[2].componentName, 2);
    eqCompButton = createSwitchButton (switchParameters[3].componentName, 3);
    powerButton = std::make_unique<MyImageButton> (powerImage1, powerImage0, globalData.get(), 2);

    editor = nullptr;
    editorOpen = 0;
    knobsCreated = 0;
    emptyPolls = 0;
    searchStarted = 0;

    // The timer starts before restorePending is cleared. One tick runs at once, while the lock is
    // still held, so the knob sliders already exist when the constructor returns.
    startTimer (20);
    restorePending = 0;
    timerCallback();

    receiveRunning = 0;
    currentValues.fill (0.0f);
    sentValues.fill (0.0f);
    InitNeedleTable();
}

VelmoraProcessor::~VelmoraProcessor()
{
    // With timerStopped set, any tick that still fires returns before it sets timerBusy.
    timerStopped = 1;
    stopTimer();
    logStep (1);

    // A tick already running on the message thread finishes before the lock is granted; after
    // that none can start, since the timer is stopped.
    {
        const juce::MessageManagerLock mmLock;
    }

    // Waits out a running tick and the receive loop before asking the workers to exit.
    sleepWhileSet (timerBusy, 10);
    sleepWhileSet (receiveRunning, 10);
    globalData->SetPleaseExit();

    logStep (2);
    sleepWhileSet (globalData->broadcastRunning, 1);

    logStep (3);
    if (globalData->checkIdle == 0)
    {
        while (globalData->checkIdle == 0)
            SystemClock::sleepMilliseconds (100);

        globalData->checkIdle = 1;
        SystemClock::sleepMilliseconds (10);
    }

    logStep (4);
    // Every wait here comes before globalData.reset(), which frees the record these flags live in.
    // checkIdle is awaited once more after the finder stops.
    while (globalData->finderRunning != 0)
        SystemClock::sleepMilliseconds (1);

    logStep (5);
    while (globalData->checkIdle == 0)
        SystemClock::sleepMilliseconds (1);

    logStep (6);

    logStep (7);
    // The editor pointer is only borrowed, so clearing it frees nothing.
    editor = nullptr;

    logStep (8);
    // Frees the definition first, then the shared record and the settings object that borrowed it.
    definition.reset();
    globalData.reset();
    safeAndLoad.reset();

    logStep (9);

    logStep (10);
    // Controls are freed under the message lock. The attachments go first, since each detaches
    // from its control and the tree, then the power button, the knobs and the switches.
    const juce::MessageManagerLock mmLock;
    knobAttachments.clear();
    buttonAttachments.clear();
    powerButton.reset();

    logStep (11);
    knobs.clear();
    eqCompButton.reset();
    sc120Button.reset();
    sc60Button.reset();
    bypassButton.reset();
}

//==============================================================================
std::unique_ptr<juce::ImageButton> VelmoraProcessor::createSwitchButton (const juce::String& componentName,
                                                                         int k)
{
    auto button = std::make_unique<juce::ImageButton> (componentName);
    const auto transparent = juce::Colours::transparentBlack;

    // A toggle that shows the off image normally, falls back to it on hover, and shows the on
    // image while down or toggled on, each at full opacity.
    button->setImages (true, true, true,
                       switchOffImage, 1.0f, transparent,
                       juce::Image(), 1.0f, transparent,
                       switchOnImage, 1.0f, transparent,
                       0.0f);
    button->setClickingTogglesState (true);

    auto* raw = button.get();
    // The click handler mirrors the toggle into the shared record's buttonState[k] and raises
    // buttonChanged[k] for the same index.
    button->onClick = [this, raw, k]
    {
        globalData->buttonState[(size_t) k] = raw->getToggleState() ? 1 : 0;
        globalData->buttonChanged[(size_t) k] = 1;
    };

    // Binds the button to parameter k in both directions. The attachment is kept in the processor
    // so it lives as long as the button.
    buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        parameterTree, switchParameters[k].id, *button));

    return button;
}

juce::ImageButton* VelmoraProcessor::getSwitchButton (int k) const noexcept
{
    switch (k)
    {
        case 0: return bypassButton.get();
        case 1: return sc60Button.get();
        case 2: return sc120Button.get();
        case 3: return eqCompButton.get();
        default: return nullptr;
    }
}

void VelmoraProcessor::CreateKnobs()
{
    // The timer, createEditor and setStateInformation may each call this, so only the first call
    // builds anything.
    if (knobsCreated != 0)
        return;

    const int count = definition->getKnobCount();
    knobs.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        auto knob = std::make_unique<Knob> (i);
        // Range and step match the knob parameters' 0..1 range in 0.01 steps.
        knob->setRange (0.0, 1.0, 0.01);
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
        knobs.push_back (std::move (knob));
    }

    // Only knobs that have a parameter get an attachment; with nine knobs and nine parameters,
    // each knob gets one.
    for (int i = 0; i < numKnobParameters && i < count; ++i)
        knobAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            parameterTree, knobParameters[i].id, *knobs[(size_t) i]));

    // Set last, so getStateInformation writes nothing until the attachments exist.
    knobsCreated = 1;
}

void VelmoraProcessor::InitNeedleTable()
{
    struct Knot
    {
        int index;
        double value;
    };

    // Knots at steps 0, 30, 65, 99, 155 and 255 cover all 256 entries with straight segments. For
    // example, index 15 lies halfway from 0 to 30: -2.05 + 15 × 0.8/30 = -1.65.
    static constexpr Knot knots[] = { { 0, -2.05 }, { 30, -1.25 }, { 65, -0.5 },
                                      { 99, 0.3 },  { 155, 1.1 },  { 255, 1.9 } };

    for (size_t k = 0; k + 1 < std::size (knots); ++k)
    {
        const auto& a = knots[k];
        const auto& b = knots[k + 1];
        const double step = (b.value - a.value) / (double) (b.index - a.index);

        // Each segment runs to b.index inclusive, so shared knots are written twice and the later
        // segment's exact knot value wins.
        for (int i = a.index; i <= b.index; ++i)
            needleTable[(size_t) i] = (float) (a.value + step * (double) (i - a.index));
    }
}

//==============================================================================
void VelmoraProcessor::timerCallback()
{
    // A tick after destruction began does nothing; timerBusy lets the destructor wait out a tick
    // that is running.
    if (timerStopped != 0)
        return;

    timerBusy = 1;

    if (valuesRead == 0)
        CreateKnobs();

    timerBusy = 0;
}

//==============================================================================
const juce::String VelmoraProcessor::getName() const { return "Velmora"; }
void VelmoraProcessor::prepareToPlay (double, int) {}
void VelmoraProcessor::releaseResources() {}

// The unit does the sound: the signal passes through untouched.
void VelmoraProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void VelmoraProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

double VelmoraProcessor::getTailLengthSeconds() const { return 0.0; }
bool VelmoraProcessor::acceptsMidi() const { return false; }
bool VelmoraProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* VelmoraProcessor::createEditor()
{
    // hasEditor reports false, yet a call still makes sure the knob sliders exist; no editor is
    // returned.
    CreateKnobs();
    return nullptr;
}

bool VelmoraProcessor::hasEditor() const { return false; }

int VelmoraProcessor::getNumPrograms() { return 1; }
int VelmoraProcessor::getCurrentProgram() { return 0; }
void VelmoraProcessor::setCurrentProgram (int) {}
const juce::String VelmoraProcessor::getProgramName (int) { return {}; }
void VelmoraProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
std::unique_ptr<juce::XmlElement> VelmoraProcessor::createPresetRoot (bool forHostState) const
{
    // Knob children are named Knob0 upwards, one per definition knob, each holding its parameter's
    // 0..1 value as text.
    auto root = std::make_unique<juce::XmlElement> ("Root");
    const int count = definition->getKnobCount();

    for (int i = 0; i < count; ++i)
    {
        // The parameters hold the knob positions; unlike the sliders they may be read from
        // whatever thread the host saves on.
        float value = 0.0f;
        if (i < numKnobParameters)
            value = parameterTree.getRawParameterValue (knobParameters[i].id)->load();

        auto text = FloatToString (value);
        // Only the host state replaces a NaN with "0"; preset use keeps FloatToString's text.
        if (forHostState && std::isnan (value))
            text = "0";

        root->createNewChildElement ("Knob" + juce::String (i))->addTextElement (text);
    }

    // Only the host state carries Deactivate and the switches; a preset holds the knobs alone.
    if (forHostState)
    {
        root->createNewChildElement ("Deactivate")->addTextElement (globalData->deactivated != 0 ? "1" : "0");

        // Written in the order of the state block: 60 Hz, 120 Hz, EQ before compressor, bypass.
        for (int k : { 1, 2, 3, 0 })
            root->createNewChildElement (switchParameters[k].stateChild)
                ->addTextElement (IntToString (globalData->buttonState[(size_t) k]));
    }

    return root;
}

void VelmoraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (knobsCreated == 0)
        return;

    // copyXmlToBinary writes the "VC2!" magic and a 4-byte length before the XML text, which is
    // the layout setStateInformation checks.
    copyXmlToBinary (*createPresetRoot (true), destData);
}

void VelmoraProcessor::applyKnobChild (const juce::XmlElement& child, int& outOfRangeCount)
{
    // The index is the number after "Knob"; isKnobChild has already checked that it is all digits
    // and below the knob count.
    const int j = child.getTagName().substring (4).getIntValue();
    const auto text = child.getAllSubText().toStdString();

    if (text.empty())
    {
        // An empty knob text clears restorePending, so the restored block is not pushed; the other
        // children still apply.
        restorePending = 0;
        return;
    }

    // A knob text that is no number is left out; the other values still apply.
    auto parsed = StringToFloat (text);
    if (! parsed.has_value())
        return;

    // NaN reads as 0. A value below 0 or above 12 is counted before it is limited: for example, 15
    // is counted yet set as 1.
    float v = std::isnan (*parsed) ? 0.0f : *parsed;

    if (v < 0.0f || v > 12.0f)
        ++outOfRangeCount;

    if (j >= numKnobParameters)
        return;

    auto* parameter = parameterTree.getParameter (knobParameters[j].id);
    const float limited = juce::jlimit (0.0f, 1.0f, v);

    parameter->beginChangeGesture();
    // convertTo0to1 leaves values unchanged for this 0..1 range; the begin/end gesture pair lets
    // the host record a single edit.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (limited));
    parameter->endChangeGesture();

    // Off the message thread the slider follows through its attachment.
    if (juce::MessageManager::existsAndIsCurrentThread() && (size_t) j < knobs.size())
        knobs[(size_t) j]->setValue (limited, juce::sendNotificationAsync);
}

void VelmoraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Set first, so the restore counts as pending unless a later check clears it; a block that
    // fails to parse leaves it set.
    restorePending = 1;

    std::unique_ptr<juce::XmlElement> root;

    if (data != nullptr && sizeInBytes > 8)
    {
        const auto* bytes = static_cast<const char*> (data);
        // Bytes 4 to 7 hold the XML length, little-endian. The text is cut to what the block
        // really holds after the 8-byte header.
        const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

        if (std::memcmp (bytes, "VC2!", 4) == 0 && length > 0 && length < 0x80000000u)
        {
            const auto available = (size_t) sizeInBytes - 8;
            const auto textLength = juce::jmin ((size_t) length, available);
            root = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) textLength));
        }
    }

    if (root == nullptr)
        return;

    // Sliders are only built on the message thread; on other threads knobs may be empty and the
    // sliders follow later.
    if (juce::MessageManager::existsAndIsCurrentThread())
        CreateKnobs();

    const int knobCount = definition->getKnobCount();
    // Accepts "Knob" followed only by digits naming an index below the knob count, e.g. Knob8 but
    // not Knob9 or Knob1a.
    auto isKnobChild = [knobCount] (const juce::XmlElement& child)
    {
        const auto name = child.getTagName();
        return name.startsWith ("Knob") && name.length() > 4
               && name.substring (4).containsOnly ("0123456789")
               && name.substring (4).getIntValue() < knobCount;
    };

    // Counts the knob children whose text reads as a number at or below 0.
    int zeroKnobs = 0;
    for (auto* child : root->getChildIterator())
    {
        if (! isKnobChild (*child))
            continue;

        const auto text = child->getAllSubText().toStdString();
        const auto value = StringToFloat (text);
        if (! text.empty() && value.has_value() && *value <= 0.0f)
            ++zeroKnobs;
    }

    // With zeroPreset set, a block holding six or more such knobs is dropped whole: nothing
    // applies and it is not pushed.
    if (globalData->zeroPreset != 0 && zeroKnobs >= 6)
    {
        restorePending = 0;
        return;
    }

    int outOfRange = 0;

    for (auto* child : root->getChildIterator())
    {
        const auto name = child->getTagName();
        const auto text = child->getAllSubText();

        // A Deactivate of "1" switches the power state on; any other text leaves the current state
        // as it is.
        if (name == "Deactivate")
        {
            if (text == "1")
            {
                globalData->deactivated = 1;
                powerButton->state = 1;
                // The repaint runs later on the message thread, and the SafePointer skips it if
                // the button is gone by then.
                juce::MessageManager::callAsync ([button = juce::Component::SafePointer<juce::Component> (powerButton.get())]
                                                 {
                                                     if (button != nullptr)
                                                         button->repaint();
                                                 });
            }
            continue;
        }

        if (isKnobChild (*child))
        {
            applyKnobChild (*child, outOfRange);
            continue;
        }

        // Each switch child sets the shared record and marks it changed on whatever thread this
        // runs. Empty texts are skipped, and any text but "1" means off.
        for (int k = 0; k < numSwitches; ++k)
        {
            if (name != switchParameters[k].stateChild || text.isEmpty())
                continue;

            const bool on = text == "1";
            globalData->buttonChanged[(size_t) k] = 1;
            globalData->buttonState[(size_t) k] = on ? 1 : 0;

            if (juce::MessageManager::existsAndIsCurrentThread())
            {
                // When the state changes, sendNotification also runs the click handler, which
                // writes the same values into the record again.
                getSwitchButton (k)->setToggleState (on, juce::sendNotification);
            }
            else
            {
                // The button and its click handler follow through the attachment.
                auto* parameter = parameterTree.getParameter (switchParameters[k].id);
                parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
            }
        }
    }

    // Any knob value outside 0 to 12 leaves the restored state applied but not pushed.
    if (outOfRange > 0)
        restorePending = 0;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host's factory entry: each call makes one new instance, which the host owns and deletes.
    return new VelmoraProcessor();
}

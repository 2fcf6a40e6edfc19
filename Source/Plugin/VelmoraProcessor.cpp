#include "VelmoraProcessor.h"

#include "Core/Conversions.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/PresetText.h"
#include "Core/SafeAndLoad.h"
#include "Core/VelmoraDefinition.h"
#include "Network/Broadcast.h"
#include "Network/DeviceFinder.h"
#include "Network/MasterDeviceChecker.h"
#include "Network/PluginCommunication.h"
#include "Network/TCPIP.h"
#include "Controls/Knob.h"
#include "Controls/MyImageButton.h"
#include "Platform/FileReading.h"
#include "Platform/PresetFiles.h"
#include "Platform/SystemClock.h"
#include "Editor/ZirvamondEditor.h"

#include "VelmoraImages.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
constexpr const char* sourceFile = "PluginProcessor";
constexpr const char* productTag = "Velmora";

struct KnobParameter
{
    const char* id;
    const char* name;
    float defaultValue;
};

// Host parameter index = position in these tables.
constexpr KnobParameter knobParameters[] = {
    { "lowboost", "Lowboost", 0.01f },
    { "low-freq", "Low-Frequency", 0.0f },
    { "high-freq", "High-Frequency", 0.01f },
    { "high-boost", "High-Boost", 0.01f },
    { "output", "Output", 0.01f },
    { "threshold", "Threshold", 0.01f },
    { "attack", "Attack", 0.01f },
    { "release", "Release", 0.01f },
    { "ratio", "Ratio", 0.01f },
};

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

constexpr int numKnobParameters = (int) std::size (knobParameters);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& p : knobParameters)
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { p.id, 1 }, p.name, juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f),
            p.defaultValue));

    for (const auto& p : switchParameters)
        layout.add (
            std::make_unique<juce::AudioParameterBool> (juce::ParameterID { p.id, 1 }, p.name, false));

    return layout;
}

juce::Image decodeImage (const void* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

void logStep (int step)
{
    const juce::String text = step == 11 ? "processor 11 ende" : "processor " + juce::String (step);
    Log (99, text, sourceFile, __LINE__, productTag);
}

bool isKnobChild (const juce::XmlElement& child, int knobCount)
{
    return PresetText::knobIndex (child, knobCount).has_value();
}

void writePresetFile (const juce::String& path, const juce::XmlElement& root)
{
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 5000;
    format.newLineChars = "\r\n";

    // Through our own writer: JUCE's temporary name is 13 bytes longer than the file's own,
    // so a preset name near the length limit would fail without a word.
    PresetFiles::writeFileReplacing (path.toStdString(), root.toString (format).toStdString());
}

/** A serial worth keeping: what a failed "/dinfo" gives ("Error", nothing) is not one, and
    neither is anything that would break the settings file's "name = value;" lines.
*/
bool isPlausibleSerial (const std::string& serial)
{
    return ! serial.empty() && serial != "Error" && UnitProtocol::isPlainSerial (serial);
}

/** The position of knob j as its parameter holds it. The loop reads the parameters, not the
    sliders: a host state restored off the message thread reaches a slider only when the
    message thread gets round to it, and a tick in between would push the old positions.
*/
float knobPosition (juce::AudioProcessorValueTreeState& tree, size_t j)
{
    return j < std::size (knobParameters) ? tree.getRawParameterValue (knobParameters[j].id)->load() : 0.0f;
}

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
    definition = std::make_unique<VelmoraDefinition>();
    globalData = std::make_unique<GlobalData> (definition.get());
    safeAndLoad = std::make_unique<SafeAndLoad> (globalData.get(), definition.get());

    tcpip = std::make_unique<TCPIP> (safeAndLoad.get(), globalData.get(), definition.get());

    // Numbers the instance and decides master or slave, before the first tick looks at it.
    pluginCommunication = std::make_unique<PluginCommunication> (globalData.get(), tcpip.get(),
                                                                 safeAndLoad.get(), definition.get());

    broadcast = std::make_unique<Broadcast> (definition->getDeviceType(), globalData.get());

    safeAndLoad->LoadLorventGuiSettings();

    // Hosts construct plug-ins on a thread of their own, which need not be the message thread
    // that runs this plug-in's timers; the controls must not be built behind its back.
    const juce::MessageManagerLock mmLock;

    powerImage1 = decodeImage (VelmoraImages::PowerOff_png, VelmoraImages::PowerOff_pngSize);
    powerImage0 = decodeImage (VelmoraImages::PowerOn_png, VelmoraImages::PowerOn_pngSize);
    switchOffImage = decodeImage (VelmoraImages::SwitchOff_png, VelmoraImages::SwitchOff_pngSize);
    switchOnImage = decodeImage (VelmoraImages::SwitchOn_png, VelmoraImages::SwitchOn_pngSize);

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
    timerStopped = 1;
    stopTimer();
    logStep (1);

    // Every worker is told first: a receive probing a vanished unit, a search or a link step
    // ends its network wait within tens of milliseconds once pleaseExit is set, so none of the
    // waits below lasts longer than that.
    globalData->SetPleaseExit();

    // A tick already running on the message thread finishes before the lock is granted; after
    // that none can start, since the timer is stopped. A parameter change still queued for a
    // switch must not reach GlobalData once it is freed, so the handlers go too.
    {
        const juce::MessageManagerLock mmLock;

        for (int k = 0; k < numSwitches; ++k)
            getSwitchButton (k)->onClick = nullptr;

        // Their timers too: with the lock held no tick of theirs is running, and none starts.
        pluginCommunication->stopServing();

        if (masterDeviceChecker != nullptr)
            masterDeviceChecker->stopChecking();
    }

    sleepWhileSet (timerBusy, 10);
    sleepWhileSet (receiveRunning, 10);

    // Knob sends and link steps, which nobody else waits for, may not outlive the objects
    // they borrow.
    while (runningWorkers > 0)
        SystemClock::sleepMilliseconds (1);

    logStep (2);
    sleepWhileSet (globalData->broadcastRunning, 1);

    logStep (3);
    if (globalData->checkIdle == 0)
    {
        while (globalData->checkIdle == 0)
            SystemClock::sleepMilliseconds (1);

        globalData->checkIdle = 1;
        SystemClock::sleepMilliseconds (10);
    }

    logStep (4);
    while (globalData->finderRunning != 0)
        SystemClock::sleepMilliseconds (1);

    logStep (5);
    while (globalData->checkIdle == 0)
        SystemClock::sleepMilliseconds (1);

    logStep (6);
    // Their threads borrow the link, the discovery and the record: they go first, and the
    // mailbox hands the master's role on before this instance's objects go.
    masterDeviceChecker.reset();
    pluginCommunication.reset();
    broadcast.reset();
    tcpip.reset();

    logStep (7);
    editor = nullptr;

    logStep (8);
    {
        // Windows opened from the device menu write into GlobalData: they go first.
        const juce::MessageManagerLock mmLock;
        for (auto& window : instanceWindows)
            delete window.getComponent();

        instanceWindows.clear();
    }

    definition.reset();
    globalData.reset();
    safeAndLoad.reset();

    logStep (9);

    logStep (10);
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

    button->setImages (true, true, true, switchOffImage, 1.0f, transparent, juce::Image(), 1.0f, transparent,
                       switchOnImage, 1.0f, transparent, 0.0f);
    button->setClickingTogglesState (true);

    auto* raw = button.get();
    button->onClick = [this, raw, k] { globalData->setButtonState (k, raw->getToggleState() ? 1 : 0); };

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
    if (knobsCreated != 0)
        return;

    const int count = definition->getKnobCount();
    knobs.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        auto knob = std::make_unique<Knob> (i);
        knob->setRange (0.0, 1.0, 0.01);
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
        knobs.push_back (std::move (knob));
    }

    for (int i = 0; i < numKnobParameters && i < count; ++i)
        knobAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            parameterTree, knobParameters[i].id, *knobs[(size_t) i]));

    knobsCreated = 1;
}

void VelmoraProcessor::InitNeedleTable()
{
    struct Knot
    {
        int index;
        double value;
    };

    static constexpr Knot knots[] = { { 0, -2.05 }, { 30, -1.25 }, { 65, -0.5 },
                                      { 99, 0.3 },  { 155, 1.1 },  { 255, 1.9 } };

    for (size_t k = 0; k + 1 < std::size (knots); ++k)
    {
        const auto& a = knots[k];
        const auto& b = knots[k + 1];
        const double step = (b.value - a.value) / (double) (b.index - a.index);

        for (int i = a.index; i <= b.index; ++i)
            needleTable[(size_t) i] = (float) (a.value + step * (double) (i - a.index));
    }
}

//==============================================================================
void VelmoraProcessor::timerCallback()
{
    if (timerStopped != 0)
        return;

    timerBusy = 1;

    // Nothing in a tick waits on the unit: those steps run on workers, and what they found is
    // applied here, in the order the loop would have applied it had it waited. A first read
    // applied now ends this tick's part of the link, as the read itself would have.
    const bool readNow = applyFinishedLinkStep();

    // Power switched back on: the resend is all this tick does. A step still talking to the
    // unit goes first, so the unit gets the resend after it.
    if (globalData->reactivated != 0)
    {
        if (! isLinkStepRunning() && GlobalData::testAndClear (globalData->reactivated))
            ResendKnobs();

        timerBusy = 0;
        return;
    }

    if (GlobalData::testAndClear (globalData->loadPresetRequested))
        LoadPreset (globalData->getPresetLoadPath());

    if (GlobalData::testAndClear (globalData->savePresetRequested))
        SafeCustomPreset();

    if (GlobalData::testAndClear (globalData->ipChanged))
    {
        tcpip->SetIP (globalData->getDeviceIp());
        forgetUnit();

        auto step = std::make_shared<LinkStep>();
        step->kind = LinkStep::Kind::identify;
        startLinkStep (std::move (step));
    }

    if (globalData->deviceConnected != 0)
    {
        bool checkerCreatedNow = false;
        const bool linkFree = ! isLinkStepRunning();

        if (linkFree && restorePending != 0 && globalData->deactivated == 0)
        {
            CacheKnobValues();
            SyncAllKnobs();
            checkerStep (checkerCreatedNow);
        }
        else if (valuesRead != 0)
        {
            // An instance that became master when the first one went starts its re-discovery
            // here; on the first master the checker exists by now.
            checkerStep (checkerCreatedNow);

            if (linkFree && ! readNow && receiveRunning == 0 && knobsCreated != 0 && restorePending == 0)
            {
                receiveRunning = 1;
                CacheKnobValues();
                SendChangedKnobs();
                startWorker (&receiveRunning, "delegatorReceiveAndRead", [this] { receiveForSteadyState(); });
            }
        }
        else if (globalData->deactivated == 0)
        {
            if (linkFree && restorePending == 0)
            {
                auto step = std::make_shared<LinkStep>();
                step->kind = LinkStep::Kind::firstRead;
                startLinkStep (std::move (step));
            }

            checkerStep (checkerCreatedNow);
        }
        else
        {
            checkerStep (checkerCreatedNow);

            // Switched off from the start: the unit's values are never read; switching on
            // resends the knobs and the loop goes straight to the steady state.
            if (checkerCreatedNow)
                valuesRead = 1;
        }
    }

    if (valuesRead == 0)
    {
        if (globalData->deviceConnected == 0 && globalData->isMaster != 0 && searchStarted == 0)
        {
            searchStarted = 1;

            // One search per instance at a time: one that runs already (the editor's) serves
            // this instance as well.
            if (claimDeviceSearch (*globalData)
                && ! startWorker (nullptr, "delegatorFindDeviceFromProcessor",
                                  [this] { delegatorFindDeviceFromProcessor (this); }))
                globalData->finderRunning = 0;
        }

        CreateKnobs();
    }

    timerBusy = 0;
}

void VelmoraProcessor::checkerStep (bool& createdNow)
{
    if (globalData->isMaster != 0 && globalData->checkerCreated == 0)
    {
        globalData->checkerCreated = 1;
        masterDeviceChecker =
            std::make_unique<MasterDeviceChecker> (globalData.get(), tcpip.get(), broadcast.get());
        masterDeviceChecker->StartCheckNow();
        createdNow = true;
    }
}

bool VelmoraProcessor::startWorker (std::atomic<std::uint8_t>* flagToResetOnFailure, const char* name,
                                    std::function<void()> body)
{
    ++runningWorkers;

    try
    {
        std::thread (
            [this, name, body = std::move (body)]
            {
                // Nothing may leave a detached thread: the host would end.
                try
                {
                    body();
                }
                catch (const std::exception& e)
                {
                    Log (98, juce::String (name) + ": " + e.what(), sourceFile, __LINE__, productTag);
                }
                catch (...)
                {
                    Log (98, juce::String (name) + ": unknown exception", sourceFile, __LINE__, productTag);
                }

                // The last act: after this the destructor may free what body used.
                --runningWorkers;
            })
            .detach();
        return true;
    }
    catch (const std::system_error& e)
    {
        --runningWorkers;

        if (flagToResetOnFailure != nullptr)
            *flagToResetOnFailure = 0;

        Log (98, juce::String ("could not start ") + name + ": " + e.what(), sourceFile, __LINE__,
             productTag);
        return false;
    }
}

void VelmoraProcessor::keepInstanceWindow (juce::Component* window)
{
    instanceWindows.erase (std::remove_if (instanceWindows.begin(), instanceWindows.end(),
                                           [] (const auto& w) { return w == nullptr; }),
                           instanceWindows.end());
    instanceWindows.emplace_back (window);
}

//==============================================================================
bool VelmoraProcessor::startLinkStep (std::shared_ptr<LinkStep> step)
{
    step->generation = linkGeneration;
    linkStep = step;

    if (startWorker (nullptr, "link step",
                     [this, step]
                     {
                         runLinkStep (*step);
                         step->done = true;
                     }))
        return true;

    linkStep = nullptr;
    return false;
}

void VelmoraProcessor::runLinkStep (LinkStep& step)
{
    // A push or resend never goes to a unit chosen after the step began.
    switch (step.kind)
    {
        case LinkStep::Kind::identify:
            step.serial = GetSerialFromDevice();

            if (isCurrent (step.generation))
                step.port = GetDevicePort();

            step.succeeded = true;
            break;

        case LinkStep::Kind::firstRead:
        {
            if (globalData->udpPort == 0)
            {
                const int port = GetDevicePort();

                if (isCurrent (step.generation))
                    globalData->udpPort = port;
            }

            ReceiveMeterData();

            std::string reply;
            if (tcpip->GetSite ("/info", true, reply) == 1 && ! reply.empty())
                parseStatus (reply, step.generation);

            step.succeeded = waitForStatusTable() && isCurrent (step.generation);
            break;
        }

        case LinkStep::Kind::push:
        {
            ReceiveMeterData();

            if (waitForStatusTable() && isCurrent (step.generation))
            {
                const auto table = getStatusTable();
                std::vector<UnitProtocol::Pair> pairs;

                for (size_t i = 0; i < UnitProtocol::requestIds.size(); ++i)
                {
                    const auto r = (size_t) UnitProtocol::requestIds[i];
                    step.heldBack[i] = ! UnitProtocol::isUsableRow (table[r]);

                    if (! step.heldBack[i])
                        pairs.push_back ({ (int) r, UnitProtocol::scaleToRow (step.values[i], table[r]) });
                }

                step.request = UnitProtocol::buildKnobRequest (pairs);
                step.succeeded = step.request.empty() || tcpip->GetSite (step.request, true) == 1;
            }

            // A push that did not reach the unit is still owed to it.
            if (! step.succeeded && globalData->pleaseExit == 0)
                restorePending = 1;

            break;
        }

        case LinkStep::Kind::resend:
            if (isCurrent (step.generation))
                tcpip->GetSite (step.request, true);

            step.succeeded = true;
            break;
    }
}

bool VelmoraProcessor::applyFinishedLinkStep()
{
    if (linkStep == nullptr || ! linkStep->done)
        return false;

    const auto step = std::move (linkStep);
    linkStep = nullptr;

    if (! isCurrent (step->generation) || ! step->succeeded)
        return false;

    switch (step->kind)
    {
        case LinkStep::Kind::identify:
            // One failed "/dinfo" never replaces a good saved serial.
            if (isPlausibleSerial (step->serial))
                globalData->SetSerial (step->serial);

            globalData->udpPort = step->port;
            break;

        case LinkStep::Kind::firstRead: ReadDeviceValues(); return valuesRead != 0;

        case LinkStep::Kind::push:
            // What went out is what was sent; a knob moved since then differs and goes next.
            sentValues = step->values;
            heldBack = step->heldBack;
            computeScaleFactors();
            break;

        case LinkStep::Kind::resend: break;
    }

    return false;
}

void VelmoraProcessor::forgetUnit()
{
    // Nothing learnt from the previous unit may be applied to, or sent back to, the next one.
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        ++linkGeneration;
        statusTable = {};
    }

    appliedUnitValues = {};
    scaleFactors.fill (0.0f);
    heldBack.fill (false);
    emptyPolls = 0;
    valuesRead = 0;
}

void VelmoraProcessor::sendInBackground (const std::string& request)
{
    startWorker (nullptr, "delegatorSendKnobs", [this, request] { delegatorSendKnobs (this, request); });
}

void VelmoraProcessor::receiveForSteadyState()
{
    if (globalData->udpPort == 0)
    {
        const int generation = linkGeneration;
        const int port = GetDevicePort();

        if (isCurrent (generation))
            globalData->udpPort = port;
    }

    // The sender gives up on a tick without a table; the table is fetched here instead.
    if (! hasStatusTable())
        waitForStatusTable();

    delegatorReceiveAndRead (this);
}

void VelmoraProcessor::sleepUnlessExiting (int milliseconds) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

    while (globalData->pleaseExit == 0 && std::chrono::steady_clock::now() < end)
        SystemClock::sleepMilliseconds (5);
}

//==============================================================================
void delegatorReceiveAndRead (VelmoraProcessor* processor)
{
    Log (99, "delegatorReceiveAndRead start", sourceFile, __LINE__, productTag);
    processor->ReceiveMeterData();
    processor->receiveRunning = 0;
    Log (99, "delegatorReceiveAndRead ende", sourceFile, __LINE__, productTag);
}

void delegatorSendKnobs (VelmoraProcessor* processor, std::string request)
{
    processor->tcpip->GetSite (request, true);
}

void delegatorFindDeviceFromProcessor (VelmoraProcessor* processor)
{
    auto* globalData = processor->globalData.get();

    if (globalData->pleaseExit == 0)
    {
        globalData->finderRunning = 1;

        runSearchCaught (
            [processor, globalData]
            {
                DeviceFinder finder (processor->definition.get(), processor->tcpip.get(),
                                     processor->broadcast.get(), processor->definition.get(), globalData);
                finder.findDevice();
            },
            sourceFile, productTag, "delegatorFindDeviceFromProcessor");
    }

    globalData->finderRunning = 0;
}

//==============================================================================
UnitProtocol::StatusTable VelmoraProcessor::getStatusTable() const
{
    const std::lock_guard<std::mutex> lock (statusLock);
    return statusTable;
}

void VelmoraProcessor::ParseMeterData (const std::string& text)
{
    parseStatus (text, linkGeneration);
}

void VelmoraProcessor::parseStatus (const std::string& text, int generation)
{
    const auto parsed = UnitProtocol::parseStatusText (text);
    const std::lock_guard<std::mutex> lock (statusLock);

    // A text that left the previous unit must not fill the new unit's table.
    if (! isCurrent (generation))
        return;

    for (size_t r = 0; r < parsed.rows.size(); ++r)
        statusTable[r] = parsed.rows[r];

    if (parsed.meterIndex.has_value())
    {
        const double smoothed =
            0.4 * (double) needleTable[(size_t) *parsed.meterIndex] + 0.6 * (double) previousNeedle;
        previousNeedle = (float) smoothed;
        globalData->needleAngle = previousNeedle;
    }
}

void VelmoraProcessor::ReceiveMeterData()
{
    const int generation = linkGeneration;
    const auto text = broadcast->ReceiveDatagram (globalData->getDeviceIp());

    if (! text.empty())
        parseStatus (text, generation);
    else
        ++emptyPolls;

    if (emptyPolls > 10)
    {
        const int reachable = tcpip->IsReachable();
        emptyPolls = 0;

        if (reachable <= 0)
        {
            // The editor follows GlobalData::page on its own timer; it is never touched from here.
            if (editorOpen != 0)
            {
                int shown = 4;
                globalData->page.compare_exchange_strong (shown, 5);
            }

            globalData->repaintRequested = 1;
            globalData->deviceConnected = 0;
        }
    }
}

void VelmoraProcessor::CacheKnobValues()
{
    for (size_t i = 0; i < knobs.size() && i < (size_t) numControls; ++i)
        currentValues[i] = knobPosition (parameterTree, i);
}

bool VelmoraProcessor::hasStatusTable() const
{
    const std::lock_guard<std::mutex> lock (statusLock);
    const float max = statusTable[0][UnitProtocol::maximum];
    return max >= 0.001f && ! std::isinf (max);
}

bool VelmoraProcessor::waitForStatusTable()
{
    const int generation = linkGeneration;

    for (int i = 0; i < 11 && ! hasStatusTable() && globalData->pleaseExit == 0; ++i)
    {
        ReceiveMeterData();
        sleepUnlessExiting (100);
    }

    if (hasStatusTable())
        return true;

    std::string reply;
    if (tcpip->GetSite ("/info", true, reply) != 1 || reply.empty())
        return false;

    parseStatus (reply, generation);
    return true;
}

void VelmoraProcessor::computeScaleFactors()
{
    const auto table = getStatusTable();

    for (size_t r = 0; r < table.size() && r < scaleFactors.size(); ++r)
        scaleFactors[r] = 1.0f / (table[r][UnitProtocol::maximum] - table[r][UnitProtocol::minimum]);
}

void VelmoraProcessor::setSliderValue (int knob, float value, juce::NotificationType notification)
{
    if (knob >= 0 && (size_t) knob < knobs.size())
        knobs[(size_t) knob]->setValue (value, notification);
}

void VelmoraProcessor::setKnobParameter (int knob, float value)
{
    if (knob < 0 || knob >= numKnobParameters)
        return;

    auto* parameter = parameterTree.getParameter (knobParameters[knob].id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

int VelmoraProcessor::SendChangedKnobs()
{
    // The steady state's receive worker fetches a missing table; this tick sends nothing.
    if (! hasStatusTable())
        return -5;

    computeScaleFactors();
    auto table = getStatusTable();
    const int knobCount =
        juce::jmin ((int) knobs.size(), (int) UnitProtocol::requestIds.size() - numSwitches);
    std::vector<int> listed;

    for (int j = 0; j < knobCount; ++j)
    {
        const auto r = (size_t) UnitProtocol::requestIds[(size_t) j];

        if (table[r][UnitProtocol::changedOnUnit] != 0.0f)
        {
            globalData->knobOverwritten[(size_t) j] = 1;

            // A row that cannot scale leaves the knob where it is rather than sending it NaN.
            if (auto v = UnitProtocol::positionFromRow (table[r]))
            {
                setKnobParameter (j, *v);
                setSliderValue (j, *v, juce::sendNotificationAsync);
            }

            continue;
        }

        globalData->knobOverwritten[(size_t) j] = 0;

        if (currentValues[(size_t) j] != sentValues[(size_t) j] || heldBack[(size_t) j])
        {
            listed.push_back (j);
        }
        else if (editorOpen == 0 && GlobalData::testAndClear (globalData->knobValueChanged[(size_t) j]))
        {
            const float v = globalData->parameterValues[(size_t) j];
            currentValues[(size_t) j] = v;
            sentValues[(size_t) j] = v;
            setSliderValue (j, v, juce::dontSendNotification);
            heldBack[(size_t) j] = true;
            listed.push_back (j);
        }
    }

    for (int k = 0; k < numSwitches; ++k)
    {
        const int index = 9 + k;
        const auto r = (size_t) UnitProtocol::requestIds[(size_t) index];

        if (GlobalData::testAndClear (globalData->buttonChanged[(size_t) k]))
        {
            currentValues[(size_t) index] = (float) globalData->buttonState[(size_t) k];
            heldBack[(size_t) index] = true;
            listed.push_back (index);

            if (k == 0)
            {
                bypassSentTime = std::chrono::steady_clock::now();
                const std::lock_guard<std::mutex> lock (statusLock);
                statusTable[0][UnitProtocol::value] = currentValues[(size_t) index];
                appliedUnitValues[0][UnitProtocol::value] = currentValues[(size_t) index];
                table[0][UnitProtocol::value] = currentValues[(size_t) index];
            }
        }
        else if (UnitProtocol::isUsableRow (table[r])
                 && table[r][UnitProtocol::value] != appliedUnitValues[r][UnitProtocol::value])
        {
            auto* button = getSwitchButton (k);
            const bool on = table[r][UnitProtocol::value] != 0.0f;

            if (k == 0)
            {
                if (std::chrono::steady_clock::now() - bypassSentTime < std::chrono::milliseconds (200))
                {
                    if (heldBack[(size_t) index])
                        listed.push_back (index);

                    continue;
                }

                // The host is not told, but the stored state follows the unit, or a saved and
                // reopened project would send the old bypass back. Nothing is to be sent, so
                // its changed flag stays down.
                button->setToggleState (on, juce::dontSendNotification);
                globalData->buttonState[0] = on ? 1 : 0;
            }
            else
            {
                button->setToggleState (on, juce::sendNotificationSync);
            }

            // The unit's own change wins over one that has not gone out yet, as it does for the
            // knobs; a change held back on a row without a range would otherwise undo it.
            heldBack[(size_t) index] = false;
            appliedUnitValues[r][UnitProtocol::value] = table[r][UnitProtocol::value];
        }
        else if (heldBack[(size_t) index])
        {
            listed.push_back (index);
        }
    }

    if (! listed.empty()
        && std::chrono::steady_clock::now() - lastKnobRequest > std::chrono::milliseconds (100))
    {
        std::vector<UnitProtocol::Pair> pairs;

        for (int i : listed)
        {
            const auto r = (size_t) UnitProtocol::requestIds[(size_t) i];

            // A row without a usable range would put NaN on the wire: the control waits,
            // still pending, for a table it can be scaled into.
            if (! UnitProtocol::isUsableRow (table[r]))
                continue;

            sentValues[(size_t) i] = currentValues[(size_t) i];
            heldBack[(size_t) i] = false;
            pairs.push_back ({ (int) r, UnitProtocol::scaleToRow (currentValues[(size_t) i], table[r]) });
        }

        const auto request = UnitProtocol::buildKnobRequest (pairs);
        restorePending = 0;

        if (! request.empty())
        {
            pendingRequest = request;
            startWorker (nullptr, "delegatorSendKnobs",
                         [this, request] { delegatorSendKnobs (this, request); });
        }

        lastKnobRequest = std::chrono::steady_clock::now();
        globalData->lastKnobRequestTime = SystemClock::currentUtcMilliseconds();
    }

    if (GlobalData::testAndClear (globalData->brightnessChanged))
        sendInBackground (UnitProtocol::buildBrightnessRequest (globalData->brightness));

    if (GlobalData::testAndClear (globalData->balanceChanged))
    {
        sendInBackground (UnitProtocol::buildBalanceRequest (globalData->balance));
    }
    else
    {
        const auto& row = table[UnitProtocol::brightnessId];
        globalData->brightness = row[UnitProtocol::value];
        globalData->brightnessMax = row[UnitProtocol::maximum];
        globalData->brightnessMin = row[UnitProtocol::minimum];
    }

    return 1;
}

void VelmoraProcessor::SyncAllKnobs()
{
    // The values pushed are those of now; the worker waits for a table to scale them into.
    auto step = std::make_shared<LinkStep>();
    step->kind = LinkStep::Kind::push;

    for (int k = 0; k < numSwitches; ++k)
        currentValues[(size_t) (9 + k)] = (float) globalData->buttonState[(size_t) k];

    step->values = currentValues;
    restorePending = 0;

    if (! startLinkStep (std::move (step)))
        restorePending = 1;
}

void VelmoraProcessor::ResendKnobs()
{
    std::array<float, 6> positions {};

    for (size_t i = 0; i < positions.size() && i < knobs.size(); ++i)
        positions[i] = knobPosition (parameterTree, i);

    auto step = std::make_shared<LinkStep>();
    step->kind = LinkStep::Kind::resend;
    step->request = UnitProtocol::buildResendRequest (positions);
    startLinkStep (std::move (step));
}

void VelmoraProcessor::ReadDeviceValues()
{
    // Without a table nothing is applied; the loop tries again with a new read.
    if (! hasStatusTable())
        return;

    computeScaleFactors();
    const auto table = getStatusTable();
    const juce::MessageManagerLock mmLock;
    const int knobCount =
        juce::jmin ((int) knobs.size(), (int) UnitProtocol::requestIds.size() - numSwitches);

    for (int j = 0; j < knobCount; ++j)
    {
        const auto r = (size_t) UnitProtocol::requestIds[(size_t) j];
        appliedUnitValues[r][UnitProtocol::value] = table[r][UnitProtocol::value];

        const auto v = UnitProtocol::positionFromRow (table[r]);
        if (! v.has_value())
            continue;

        // Through the parameter first: a slider attachment made off the message thread may still
        // have its first parameter-to-slider update queued, which would put the default back.
        setKnobParameter (j, *v);
        setSliderValue (j, *v, juce::sendNotificationAsync);
        globalData->parameterValues[(size_t) j] = *v;
        globalData->knobValueChanged[(size_t) j] = 1;
    }

    currentValues.fill (0.0f);
    sentValues.fill (0.0f);
    scaleFactors.fill (0.0f);

    const float bypassValue = table[0][UnitProtocol::value];
    if (UnitProtocol::isUsableRow (table[0]) && bypassValue != (float) globalData->buttonState[0])
    {
        if (bypassValue == 1.0f)
        {
            bypassButton->setState (juce::Button::buttonDown);
        }
        else
        {
            bypassButton->setState (juce::Button::buttonNormal);
            globalData->buttonState[0] = 0;
            globalData->buttonChanged[0] = 1;
        }
    }

    for (int k = 1; k < numSwitches; ++k)
    {
        const auto r = (size_t) UnitProtocol::requestIds[(size_t) (9 + k)];
        if (! UnitProtocol::isUsableRow (table[r]))
            continue;

        const bool on = table[r][UnitProtocol::value] == 1.0f;
        getSwitchButton (k)->setToggleState (on, juce::sendNotification);
        globalData->setButtonState (k, on ? 1 : 0);
    }

    valuesRead = 1;
}

int VelmoraProcessor::GetDevicePort()
{
    return DeviceFinder::ReadStatusPort (*tcpip, definition->getLogTag(), sourceFile);
}

std::string VelmoraProcessor::GetSerialFromDevice()
{
    return DeviceFinder::ReadSerial (*tcpip, definition->getLogTag(), sourceFile);
}

//==============================================================================
void VelmoraProcessor::SafeCustomPreset()
{
    const juce::File file (globalData->getPresetSavePath());

    if (file.existsAsFile())
    {
        juce::AlertWindow::showOkCancelBox (
            juce::MessageBoxIconType::NoIcon, "Preset already exists",
            "This Preset already exists. Do you want to replace it?", "Ok", "Cancel", nullptr,
            juce::ModalCallbackFunction::create (
                [safeThis = juce::WeakReference<VelmoraProcessor> (this)] (int result)
                {
                    if (auto* p = safeThis.get())
                        p->SafeCustomPreset_Callback (result);
                }));
    }
    else
    {
        writePresetFile (globalData->getPresetSavePath(), *createPresetRoot (false));
    }

    globalData->presetSaved = 1;
}

void VelmoraProcessor::SafeCustomPreset_Callback (int result)
{
    if (result != 1)
        return;

    writePresetFile (globalData->getPresetSavePath(), *createPresetRoot (false));
}

void VelmoraProcessor::LoadPreset (const std::string& path)
{
    // Anything but a regular file of sane size (a FIFO would block this thread for ever) is
    // ignored like a missing one.
    const auto bytes = FileReading::readRegularFile (path);

    if (! bytes.has_value())
        return;

    auto root = PresetText::parsePresetFile (*bytes);
    if (root == nullptr)
        return;

    CreateKnobs();
    int outOfRange = 0;

    for (auto* child : root->getChildIterator())
    {
        const auto name = child->getTagName();
        const auto childText = child->getAllSubText();

        if (name == "AutoGain")
        {
            globalData->autoGain = childText == "1" ? 1 : 0;
            globalData->autoGainChanged = 1;
            continue;
        }

        if (isKnobChild (*child, definition->getKnobCount()))
        {
            applyKnobChild (*child, outOfRange);
            continue;
        }

        for (int k = 0; k < numSwitches; ++k)
        {
            if (name != switchParameters[k].stateChild || childText.isEmpty())
                continue;

            globalData->setButtonState (k, childText == "1" ? 1 : 0);
        }
    }

    if (outOfRange > 0)
        restorePending = 0;
}

//==============================================================================
const juce::String VelmoraProcessor::getName() const
{
    return "Velmora";
}
void VelmoraProcessor::prepareToPlay (double, int) {}
void VelmoraProcessor::releaseResources() {}

// The unit does the sound: the signal passes through untouched.
void VelmoraProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void VelmoraProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

double VelmoraProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool VelmoraProcessor::acceptsMidi() const
{
    return false;
}
bool VelmoraProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* VelmoraProcessor::createEditor()
{
    CreateKnobs();

    auto* newEditor = new ZirvamondEditor (
        *this, globalData.get(), definition.get(), broadcast.get(), &knobs, tcpip.get(), safeAndLoad.get(),
        bypassButton.get(), sc60Button.get(), sc120Button.get(), eqCompButton.get(), powerButton.get());
    editor = newEditor;
    openEditors.push_back (newEditor);
    editorOpen = 1;
    return newEditor;
}

bool VelmoraProcessor::hasEditor() const
{
    return true;
}

void VelmoraProcessor::editorClosing (juce::AudioProcessorEditor* closingEditor)
{
    openEditors.erase (std::remove (openEditors.begin(), openEditors.end(), closingEditor),
                       openEditors.end());

    // An older editor closing after a newer one opened leaves the newer one in place.
    if (editor != closingEditor)
        return;

    // The newest remaining editor takes the knobs and switches back on its next tick.
    editor = openEditors.empty() ? nullptr : openEditors.back();
    editorOpen = editor != nullptr ? 1 : 0;
}

bool VelmoraProcessor::startEditorWorker (const char* name, std::function<void()> body)
{
    return startWorker (nullptr, name, std::move (body));
}

int VelmoraProcessor::startDeviceSearchFromEditor()
{
    if (! claimDeviceSearch (*globalData))
        return searchAlreadyRunning;

    const auto connectedBefore = globalData->deviceConnected.load();
    const auto awaitingBefore = globalData->awaitingDevice.load();
    globalData->deviceConnected = 0;
    globalData->awaitingDevice = 1;

    auto* gd = globalData.get();
    auto* def = definition.get();
    auto* link = tcpip.get();
    auto* bc = broadcast.get();

    if (startWorker (nullptr, "delegatorFindDeviceFromEditor",
                     [def, link, bc, gd] { delegatorFindDeviceFromEditor (def, link, bc, gd); }))
        return searchStartedNow;

    globalData->deviceConnected = connectedBefore;
    globalData->awaitingDevice = awaitingBefore;
    globalData->finderRunning = 0;
    return searchNotStarted;
}

int VelmoraProcessor::getNumPrograms()
{
    return 1;
}
int VelmoraProcessor::getCurrentProgram()
{
    return 0;
}
void VelmoraProcessor::setCurrentProgram (int) {}
const juce::String VelmoraProcessor::getProgramName (int)
{
    return {};
}
void VelmoraProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
std::unique_ptr<juce::XmlElement> VelmoraProcessor::createPresetRoot (bool forHostState) const
{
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
        if (forHostState && std::isnan (value))
            text = "0";

        root->createNewChildElement ("Knob" + juce::String (i))->addTextElement (text);
    }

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

    copyXmlToBinary (*createPresetRoot (true), destData);
}

void VelmoraProcessor::applyKnobChild (const juce::XmlElement& child, int& outOfRangeCount)
{
    const auto index = PresetText::knobIndex (child, definition->getKnobCount());

    if (! index.has_value())
        return;

    const int j = *index;
    const auto text = child.getAllSubText().toStdString();

    if (text.empty())
    {
        restorePending = 0;
        return;
    }

    // A knob text that is no number is left out; the other values still apply.
    auto parsed = StringToFloat (text);
    if (! parsed.has_value())
        return;

    float v = std::isnan (*parsed) ? 0.0f : *parsed;

    if (v < 0.0f || v > 12.0f)
        ++outOfRangeCount;

    if (j >= numKnobParameters)
        return;

    auto* parameter = parameterTree.getParameter (knobParameters[j].id);
    const float limited = juce::jlimit (0.0f, 1.0f, v);

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (limited));
    parameter->endChangeGesture();

    // Off the message thread the slider follows through its attachment.
    if (juce::MessageManager::existsAndIsCurrentThread() && (size_t) j < knobs.size())
        knobs[(size_t) j]->setValue (limited, juce::sendNotificationAsync);
}

void VelmoraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restorePending = 1;

    const auto root = PresetText::parseStateBlock (data, sizeInBytes);

    if (root == nullptr)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        CreateKnobs();

    const int knobCount = definition->getKnobCount();

    int zeroKnobs = 0;
    for (auto* child : root->getChildIterator())
    {
        if (! isKnobChild (*child, knobCount))
            continue;

        const auto text = child->getAllSubText().toStdString();
        const auto value = StringToFloat (text);
        if (! text.empty() && value.has_value() && *value <= 0.0f)
            ++zeroKnobs;
    }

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

        if (name == "Deactivate")
        {
            if (text == "1")
            {
                globalData->deactivated = 1;
                powerButton->state = 1;
                juce::MessageManager::callAsync (
                    [button = juce::Component::SafePointer<juce::Component> (powerButton.get())]
                    {
                        if (button != nullptr)
                            button->repaint();
                    });
            }
            continue;
        }

        if (isKnobChild (*child, knobCount))
        {
            applyKnobChild (*child, outOfRange);
            continue;
        }

        for (int k = 0; k < numSwitches; ++k)
        {
            if (name != switchParameters[k].stateChild || text.isEmpty())
                continue;

            const bool on = text == "1";
            globalData->setButtonState (k, on ? 1 : 0);

            if (juce::MessageManager::existsAndIsCurrentThread())
            {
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

    if (outOfRange > 0)
        restorePending = 0;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraProcessor();
}

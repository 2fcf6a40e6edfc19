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
#include "GuardedVst3Component.h"
#include "HostNotices.h"
#include "KnobSteps.h"
#include "LateEchoGuard.h"
#include "ProcessorParameters.h"

#include "VelmoraImages.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
constexpr const char* sourceFile = "PluginProcessor";
constexpr const char* productTag = "Velmora";

namespace Parameters = ProcessorParameters;
using Parameters::knobPosition;
using Parameters::switchPosition;

juce::Image decodeImage (const void* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

void logStep (int step)
{
    const juce::String text = step == 11 ? "processor 11 ende" : "processor " + juce::String (step);
    Log (99, text, sourceFile, __LINE__, productTag);
}

void writePresetFile (GlobalData& globalData, const juce::XmlElement& root)
{
    // Through our own writer: JUCE's temporary name is 13 bytes longer than the file's own,
    // so a preset name near the length limit would fail without a word. The folder is opened
    // inside the preset root now, not when the user clicked: it may have been swapped for a
    // link meanwhile, or while the overwrite question was open.
    const auto path = globalData.getPresetSavePath().toStdString();

    if (! PresetFiles::writeFileInside (globalData.getPresetSaveRoot(), path,
                                        PresetText::presetFileText (root)))
        globalData.setPresetSaveFailed (path);
}

/** A serial worth keeping: what a failed "/dinfo" gives ("Error", nothing) is not one, and
    neither is anything that would break the settings file's "name = value;" lines.
*/
bool isPlausibleSerial (const std::string& serial)
{
    return ! serial.empty() && serial != "Error" && UnitProtocol::isPlainSerial (serial);
}
} // namespace

//==============================================================================
VelmoraProcessor::VelmoraProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      treeLock (std::make_unique<juce::MessageManagerLock>()),
      parameterTree (*this, nullptr, "state", Parameters::createLayout())
{
    // JUCE's parameter tree starts its timer before it fills its table of parameters, and that
    // timer walks the table on the message thread: built on a host's thread that is held up for
    // its first period, the table would be filled while it is walked.
    treeLock.reset();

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

    bypassButton = createSwitchButton (Parameters::switches[0].componentName, 0);
    sc60Button = createSwitchButton (Parameters::switches[1].componentName, 1);
    sc120Button = createSwitchButton (Parameters::switches[2].componentName, 2);
    eqCompButton = createSwitchButton (Parameters::switches[3].componentName, 3);
    powerButton = std::make_unique<MyImageButton> (powerImage1, powerImage0, globalData.get(), 2);

    editor = nullptr;
    editorOpen = 0;
    knobsCreated = 0;
    emptyPolls = 0;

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

    // A worker the system has not yet scheduled would begin its body only to see pleaseExit,
    // which under load can be seconds away: it never begins, and what was claimed for it
    // (a running flag, a search) is given back here, so the waits below do not wait for it.
    workers.close();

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

    workers.waitBounded ([this] { return timerBusy == 0; }, 10, "timerBusy");
    workers.waitBounded ([this] { return receiveRunning == 0; }, 10, "receiveRunning");

    // Knob sends, link steps and the editor's workers, which nobody else waits for, may not
    // outlive the objects they borrow; only the bodies that began are left to wait for.
    workers.waitForAll();

    logStep (2);
    workers.waitBounded ([this] { return globalData->broadcastRunning == 0; }, 1, "broadcastRunning");

    auto* gd = globalData.get();
    logStep (3);
    if (gd->checkIdle == 0)
    {
        workers.waitBounded ([gd] { return gd->checkIdle != 0; }, 1, "checkIdle");
        gd->checkIdle = 1;
        SystemClock::sleepMilliseconds (10);
    }

    logStep (4);
    workers.waitBounded ([gd] { return gd->finderRunning == 0; }, 1, "finderRunning");

    logStep (5);
    workers.waitBounded ([gd] { return gd->checkIdle != 0; }, 1, "checkIdle");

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
    treeLock = std::make_unique<juce::MessageManagerLock>();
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
        parameterTree, Parameters::switches[k].id, *button));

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

    for (int i = 0; i < Parameters::numKnobs && i < count; ++i)
        knobAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            parameterTree, Parameters::knobs[i].id, *knobs[(size_t) i]));

    knobsCreated = 1;
}

void VelmoraProcessor::InitNeedleTable()
{
    needleTable = UnitStatus::makeNeedleTable();
}

//==============================================================================
void VelmoraProcessor::timerCallback()
{
    if (timerStopped != 0)
        return;

    timerBusy = 1;
    const juce::ScopeGuard tickEnds { [this] { timerBusy = 0; } };

    // A restore that the host is making on its own thread right now goes first, whole; this
    // tick is made up by the next one.
    const std::unique_lock<std::recursive_mutex> state (stateLock, std::try_to_lock);
    if (! state.owns_lock() || restoresArriving > 0)
        return;

    lateEchoGuard.tick (getParameters(), std::chrono::steady_clock::now(), hostNotices.blocksProcessed(),
                        [this] (juce::AudioProcessorParameter& parameter, float value)
                        { hostNotices.set (parameter, value); });

    followAddressChangedElsewhere();

    // Nothing in a tick waits on the unit: those steps run on workers, and what they found is
    // applied here, in the order the loop would have applied it had it waited. A first read
    // applied now ends this tick's part of the link, as the read itself would have.
    const bool readNow = applyFinishedLinkStep();

    // Power switched back on: the resend is all this tick does. With a step still talking to
    // the unit the resend waits for it, and so does the rest of the link, but nothing else.
    if (globalData->reactivated != 0 && linkStep == nullptr)
    {
        GlobalData::testAndClear (globalData->reactivated);
        ResendKnobs();
        return;
    }

    if (GlobalData::testAndClear (globalData->loadPresetRequested))
        LoadPreset (globalData->getPresetLoadPath());

    if (GlobalData::testAndClear (globalData->savePresetRequested))
        SafeCustomPreset();

    if (GlobalData::testAndClear (globalData->ipChanged))
    {
        linkedAddress = globalData->getDeviceIp();
        tcpip->SetIP (linkedAddress);
        forgetUnit();

        auto step = std::make_shared<LinkStep>();
        step->kind = LinkSteps::Step::identify;
        startLinkStep (std::move (step));
    }

    LinkSteps::Situation situation;
    situation.reactivated = globalData->reactivated != 0;
    situation.deviceConnected = globalData->deviceConnected != 0;
    situation.deactivated = globalData->deactivated != 0;
    situation.restorePending = restorePending != 0;
    situation.pushDue = std::chrono::steady_clock::now() >= pushRetryAt;
    situation.valuesRead = valuesRead != 0;
    situation.knobsCreated = knobsCreated != 0;
    situation.firstReadHeld = std::chrono::steady_clock::now() < createdAt + firstReadHold;
    situation.receiveRunning = receiveRunning != 0;
    situation.running = runningLinkStep();

    bool checkerCreatedNow = false;

    switch (readNow ? LinkSteps::Step::none : LinkSteps::next (situation))
    {
        case LinkSteps::Step::push: SyncAllKnobs(); break;

        case LinkSteps::Step::receiveOnly:
            takeUnitTurnsWhilePushOwed();
            startStatusReceive();
            break;

        case LinkSteps::Step::steadyState:
            unitStatus.stopWatchingTurns();
            CacheKnobValues();
            SendChangedKnobs();
            startStatusReceive();
            break;

        case LinkSteps::Step::firstRead:
        {
            auto step = std::make_shared<LinkStep>();
            step->kind = LinkSteps::Step::firstRead;
            startLinkStep (std::move (step));
            break;
        }

        case LinkSteps::Step::switchedOff:
            checkerStep (checkerCreatedNow);

            // Switched off from the start: the unit's values are never read; switching on
            // resends the knobs and the loop goes straight to the steady state.
            if (checkerCreatedNow)
                valuesRead = 1;
            break;

        case LinkSteps::Step::none:
        case LinkSteps::Step::resend:
        case LinkSteps::Step::identify: break;
    }

    // The checker comes once the first read or the push has been made, whatever it found; an
    // instance that became master when the first one went starts its re-discovery once its
    // values are read.
    if (globalData->deviceConnected != 0 && (checkerAfterStep || valuesRead != 0))
    {
        checkerAfterStep = false;
        checkerStep (checkerCreatedNow);
    }
    else if (globalData->deviceConnected == 0)
    {
        // A master without a unit keeps its lists current once its own search has ended.
        checkerStep (checkerCreatedNow);
    }

    // A master without a unit searches once each time it becomes master, the first one and one
    // promoted when the master went alike.
    if (claimMasterSearch (*globalData))
    {
        // A search that never runs gives its claim back.
        workers.start (
            "delegatorFindDeviceFromProcessor", [this] { delegatorFindDeviceFromProcessor (this); },
            [this] { globalData->finderRunning = 0; });
    }

    if (valuesRead == 0)
        CreateKnobs();
}

void VelmoraProcessor::checkerStep (bool& createdNow)
{
    if (claimMasterChecker (*globalData))
    {
        masterDeviceChecker =
            std::make_unique<MasterDeviceChecker> (globalData.get(), tcpip.get(), broadcast.get());
        masterDeviceChecker->StartCheckNow();
        createdNow = true;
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
LinkSteps::Step VelmoraProcessor::runningLinkStep() const noexcept
{
    return linkStep == nullptr || linkStep->done ? LinkSteps::Step::none : linkStep->kind;
}

bool VelmoraProcessor::startLinkStep (std::shared_ptr<LinkStep> step)
{
    step->generation = linkGeneration;
    step->restores = restoreCount;
    step->presets = presetCount;
    linkStep = step;

    if (workers.start ("link step",
                       [this, step]
                       {
                           // However the step ends, the link goes on with the next one.
                           const juce::ScopeGuard finished { [&step] { step->done = true; } };
                           runLinkStep (*step);
                       }))
        return true;

    linkStep = nullptr;
    return false;
}

void VelmoraProcessor::runLinkStep (LinkStep& step)
{
    if (workerFaultForTests)
        workerFaultForTests ("link step");

    // A push or resend never goes to a unit chosen after the step began, and a step left
    // behind by another unit stops at its next look.
    switch (step.kind)
    {
        case LinkSteps::Step::identify:
            step.serial = GetSerialFromDevice();

            if (isCurrent (step.generation))
                step.port = GetDevicePort();

            step.succeeded = true;
            break;

        case LinkSteps::Step::firstRead:
        {
            learnStatusPort (step.generation);

            if (! isCurrent (step.generation))
                break;

            receiveLogged();

            const int epoch = unitStatus.currentEpoch();
            std::string reply;
            if (tcpip->GetSite ("/info", true, reply) == 1 && ! reply.empty())
                parseStatus (reply, epoch);

            step.succeeded = waitForStatusTable (step.generation) && isCurrent (step.generation);
            break;
        }

        case LinkSteps::Step::push:
        {
            receiveLogged();

            // The values pushed are those of the moment after the receive.
            for (size_t i = 0; i < knobs.size() && i < (size_t) Parameters::numKnobs; ++i)
                step.values[i] = knobPosition (parameterTree, i);

            for (int k = 0; k < numSwitches; ++k)
                step.values[(size_t) (9 + k)] = switchPosition (parameterTree, (size_t) k);

            if (waitForStatusTable (step.generation) && isCurrent (step.generation))
            {
                const auto table = getStatusTable();
                std::vector<UnitProtocol::Pair> pairs;
                std::array<float, 20> steps {};

                for (size_t i = 0; i < UnitProtocol::requestIds.size(); ++i)
                {
                    const auto r = (size_t) UnitProtocol::requestIds[i];
                    step.heldBack[i] = ! UnitProtocol::isUsableRow (table[r]);

                    // As the steady state sends: a unit already on a step that reads as the
                    // saved position keeps it, or every reopening would move it.
                    steps[i] = step.heldBack[i] ? 0.0f : KnobSteps::stepToSend (step.values[i], table[r]);

                    if (! step.heldBack[i])
                        pairs.push_back ({ (int) r, steps[i] });
                }

                step.request = UnitProtocol::buildKnobRequest (pairs);

                // A knob request handed to a sender before the restore must not reach the unit
                // after the push and put the old positions back.
                while (knobSendsInFlight > 0 && globalData->pleaseExit == 0 && isCurrent (step.generation))
                    SystemClock::sleepMilliseconds (2);

                step.succeeded = step.request.empty() || tcpip->GetSite (step.request, true) == 1;

                // The unit now holds the pushed values: no text that left it before the push may
                // bring its old values or "changed on the unit" marks back.
                if (step.succeeded && isCurrent (step.generation))
                    unitStatus.notePushed (steps);
            }

            break;
        }

        case LinkSteps::Step::resend:
            if (isCurrent (step.generation))
                tcpip->GetSite (step.request, true);

            step.succeeded = true;
            break;

        // Not steps on a worker.
        case LinkSteps::Step::none:
        case LinkSteps::Step::steadyState:
        case LinkSteps::Step::receiveOnly:
        case LinkSteps::Step::switchedOff: break;
    }
}

bool VelmoraProcessor::isStale (const LinkStep& step) const noexcept
{
    using LinkSteps::Event;
    return (! isCurrent (step.generation) && LinkSteps::isStaleAfter (step.kind, Event::addressChange))
           || (step.restores != restoreCount && LinkSteps::isStaleAfter (step.kind, Event::restore))
           || (step.presets != presetCount && LinkSteps::isStaleAfter (step.kind, Event::presetLoad));
}

bool VelmoraProcessor::applyFinishedLinkStep()
{
    if (linkStep == nullptr || ! linkStep->done)
        return false;

    const auto step = std::move (linkStep);
    linkStep = nullptr;

    if (isStale (*step))
        return false;

    switch (step->kind)
    {
        case LinkSteps::Step::identify:
            // One failed "/dinfo" never replaces a good saved serial.
            if (isPlausibleSerial (step->serial))
                globalData->SetSerial (step->serial);

            globalData->udpPort = step->port;
            break;

        case LinkSteps::Step::firstRead:
            checkerAfterStep = true;

            // A restore that has just begun would come second and find the host told of the
            // unit's values, which some hosts echo back after it: the read is made again after
            // the restore's push instead.
            if (! step->succeeded || restoresArriving > 0)
                return false;

            ReadDeviceValues();
            return valuesRead != 0;

        case LinkSteps::Step::push:
            checkerAfterStep = true;

            if (! step->succeeded)
            {
                // Still owed to the unit, but not at every tick: a unit that does not answer
                // is asked again less and less often, while its status keeps coming in.
                restorePending = 1;
                pushBackoff = juce::jlimit (std::chrono::milliseconds (500), std::chrono::milliseconds (8000),
                                            pushBackoff * 2);
                pushRetryAt = std::chrono::steady_clock::now() + pushBackoff;
                break;
            }

            pushBackoff = std::chrono::milliseconds (0);
            pushRetryAt = {};

            // The unit now holds the host's values: a first read would take the unit's over an
            // edit made since the push, before the steady state has sent it.
            valuesRead = 1;
            presetBeforeRead = false;

            // What went out is what was sent; a knob moved since then differs and goes next.
            sentValues = step->values;
            heldBack = step->heldBack;
            computeScaleFactors();

            {
                // What the unit holds now is the pushed state: only a later turn on it is taken over.
                const auto table = getStatusTable();
                for (const auto id : UnitProtocol::requestIds)
                    appliedUnitValues[(size_t) id][UnitProtocol::value] =
                        table[(size_t) id][UnitProtocol::value];
            }
            break;

        // Not steps on a worker.
        case LinkSteps::Step::resend:
        case LinkSteps::Step::none:
        case LinkSteps::Step::steadyState:
        case LinkSteps::Step::receiveOnly:
        case LinkSteps::Step::switchedOff: break;
    }

    return false;
}

void VelmoraProcessor::followAddressChangedElsewhere()
{
    // The editor's search, an alert's choice and the mailbox set the address themselves, with
    // serial and port; the unit before it is forgotten all the same.
    const auto address = globalData->getDeviceIp();

    if (address == linkedAddress)
        return;

    linkedAddress = address;
    forgetUnit();
}

void VelmoraProcessor::forgetUnit()
{
    // A restore is owed until the unit the instance drives has taken it: a push still on its
    // way went to the previous unit, so the next one is owed it (its result is stale now).
    if (linkStep != nullptr
        && LinkSteps::isRestoreOwedAgainAfter (linkStep->kind, LinkSteps::Event::addressChange))
    {
        restorePending = 1;
        pushRetryAt = {};
        pushBackoff = std::chrono::milliseconds (0);
    }

    // Nothing learnt from the previous unit may be applied to, or sent back to, the next one.
    ++linkGeneration;
    unitStatus.forget();

    appliedUnitValues = {};
    scaleFactors.fill (0.0f);
    heldBack.fill (false);
    emptyPolls = 0;
    valuesRead = 0;
    unitStatus.stopWatchingTurns();
}

void VelmoraProcessor::startStatusReceive()
{
    receiveRunning = 1;
    workers.start (
        "delegatorReceiveAndRead",
        [this]
        {
            const juce::ScopeGuard received { [this] { receiveRunning = 0; } };
            receiveForSteadyState();
        },
        [this] { receiveRunning = 0; });
}

void VelmoraProcessor::takeUnitTurnsWhilePushOwed()
{
    // Only a knob turned on the unit since the push became owed is taken: marks that the unit
    // set before the restore would otherwise undo it.
    if (! unitStatus.isWatchingTurns())
    {
        unitStatus.watchTurns();
        return;
    }

    for (const auto& [j, row] : unitStatus.takeTurns (unitKnobCount()))
    {
        if (UnitProtocol::isUsableRow (row))
        {
            globalData->knobOverwritten[(size_t) j] = 1;
            setKnobFromUnit (j, row);
        }
    }
}

void VelmoraProcessor::sendInBackground (const std::string& request)
{
    workers.start ("delegatorSendKnobs", [this, request] { delegatorSendKnobs (this, request); });
}

void VelmoraProcessor::receiveForSteadyState()
{
    if (workerFaultForTests)
        workerFaultForTests ("delegatorReceiveAndRead");

    const int generation = linkGeneration;

    learnStatusPort (generation);

    // The sender gives up on a tick without a table; the table is fetched here instead.
    if (! hasTableToSendWith())
        waitForStatusTable (generation);

    delegatorReceiveAndRead (this);
}

int VelmoraProcessor::unitKnobCount() const noexcept
{
    return juce::jmin ((int) knobs.size(), (int) UnitProtocol::requestIds.size() - numSwitches);
}

void VelmoraProcessor::learnStatusPort (int generation)
{
    if (globalData->udpPort != 0)
        return;

    const int port = GetDevicePort();

    if (isCurrent (generation))
        globalData->udpPort = port;
}

void VelmoraProcessor::receiveLogged()
{
    Log (99, "delegatorReceiveAndRead start", sourceFile, __LINE__, productTag);
    ReceiveMeterData();
    Log (99, "delegatorReceiveAndRead ende", sourceFile, __LINE__, productTag);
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

int delegatorSendKnobs (VelmoraProcessor* processor, std::string request)
{
    return processor->tcpip->GetSite (request, true);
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
void VelmoraProcessor::ParseMeterData (const std::string& text)
{
    parseStatus (text, unitStatus.currentEpoch());
}

void VelmoraProcessor::parseStatus (const std::string& text, int epoch)
{
    if (unitStatus.take (text, epoch, needleTable))
        globalData->needleAngle = unitStatus.getNeedle();
}

void VelmoraProcessor::ReceiveMeterData()
{
    const int epoch = unitStatus.currentEpoch();
    const auto text = broadcast->ReceiveDatagram (globalData->getDeviceIp());

    if (! text.empty())
        parseStatus (text, epoch);
    else
        ++emptyPolls;

    if (emptyPolls > 10)
    {
        // A unit that has never given its status may be a responder that takes connections and
        // is no unit: without a status table it has to answer as a unit, or it counts as lost.
        DeviceFinder::Timing once;
        once.probeMs = tcpip->getTimeouts().probeMs;
        once.probeTries = 1;
        const int reachable =
            hasStatusTable()
                ? tcpip->IsReachable()
                : (DeviceFinder::answersAsUnit (*tcpip, definition->getDeviceType(), once) ? 1 : 0);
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

    // The switches' parameters too, however they were set: a button's click comes only from the
    // message thread, once its attachment has caught up, and not at all when it already shows
    // the last of several changes.
    for (int k = 0; k < numSwitches; ++k)
        currentValues[(size_t) (9 + k)] = switchPosition (parameterTree, (size_t) k);
}

bool VelmoraProcessor::hasTableToSendWith() const
{
    return hasStatusTable() || fallbackGeneration == linkGeneration;
}

bool VelmoraProcessor::waitForStatusTable (int generation)
{
    for (int i = 0; i < 11 && ! hasStatusTable() && globalData->pleaseExit == 0 && isCurrent (generation);
         ++i)
    {
        ReceiveMeterData();
        sleepUnlessExiting (100);
    }

    if (hasStatusTable())
        return true;

    if (! isCurrent (generation))
        return false;

    const int epoch = unitStatus.currentEpoch();
    std::string reply;
    if (tcpip->GetSite ("/info", true, reply) != 1 || reply.empty())
        return false;

    // Whatever the table then holds is used: the rows that cannot scale are left out, the
    // others still go to and come from the unit.
    parseStatus (reply, epoch);

    if (isCurrent (generation))
        fallbackGeneration = generation;

    return true;
}

void VelmoraProcessor::computeScaleFactors()
{
    const auto table = getStatusTable();

    for (size_t r = 0; r < table.size() && r < scaleFactors.size(); ++r)
        scaleFactors[r] = 1.0f / (table[r][UnitProtocol::maximum] - table[r][UnitProtocol::minimum]);
}

/** The parameter is set first and is what counts; the slider only shows it. A slider change
    with notification would be written back to the parameter later, from a queued message, over
    whatever the host has set meanwhile (a restored state).

    A parameter that already sends the unit's value keeps its own: snapping the unit's reading
    to the parameter's grid would change a restored value every time the project is reopened.
*/
void VelmoraProcessor::setKnobFromUnit (int knob, const UnitProtocol::Row& row)
{
    const auto value = UnitProtocol::positionFromRow (row);

    if (! value.has_value()
        || ! KnobSteps::unitValueMovesKnob (knobPosition (parameterTree, (size_t) knob), row))
        return;

    if (knob < 0 || knob >= Parameters::numKnobs)
        return;

    auto* parameter = parameterTree.getParameter (Parameters::knobs[knob].id);
    hostNotices.set (*parameter, parameter->convertTo0to1 (*value));
    lateEchoGuard.reported (*parameter, std::chrono::steady_clock::now());

    if (knob >= 0 && (size_t) knob < knobs.size())
        knobs[(size_t) knob]->setValue (*value, juce::dontSendNotification);
}

/** Through the parameter, not a click on the button: clicking the button in code would tell the
    host a change gesture, and a host takes a gesture for a user's touch. The button and the
    stored state follow at once, as the click handler would have set them, also where the host is
    told only at the next audio block.
*/
void VelmoraProcessor::setSwitchFromUnit (int k, bool on)
{
    auto* parameter = parameterTree.getParameter (Parameters::switches[k].id);
    const float value = on ? 1.0f : 0.0f;

    if (parameter->getValue() == value)
        return;

    getSwitchButton (k)->setToggleState (on, juce::dontSendNotification);
    globalData->buttonState[(size_t) k] = on ? 1 : 0;
    hostNotices.set (*parameter, value);
    lateEchoGuard.reported (*parameter, std::chrono::steady_clock::now());
}

int VelmoraProcessor::SendChangedKnobs()
{
    // The steady state's receive worker fetches a missing table; this tick sends nothing.
    if (! hasTableToSendWith())
        return -5;

    computeScaleFactors();

    // What the unit reports while a request is on its way may show what it held before the
    // request: no turn on the unit is taken from it. Once the unit has answered, it holds what
    // it was sent, and only what differs from that is a turn. (Read before the table: a request
    // answered after this look is taken at the next tick.)
    const bool requestOnItsWay = knobSendsInFlight > 0;

    for (const auto& pair : unitStatus.takeAcknowledged())
        appliedUnitValues[(size_t) pair.id][UnitProtocol::value] = pair.value;

    auto table = getStatusTable();
    const int knobCount = unitKnobCount();
    std::vector<int> listed;

    for (int j = 0; j < knobCount; ++j)
    {
        const auto r = (size_t) UnitProtocol::requestIds[(size_t) j];
        const bool markedOnUnit = table[r][UnitProtocol::changedOnUnit] != 0.0f;

        // A turn on the unit is taken over once, when the unit's value changes. The unit keeps its
        // mark until it is sent the knob again: were the mark taken over at every tick, a change
        // made in the host afterwards (a lane playing its automation) would never reach the unit,
        // and the two would pull the knob between them.
        if (markedOnUnit && ! requestOnItsWay
            && table[r][UnitProtocol::value] != appliedUnitValues[r][UnitProtocol::value])
        {
            globalData->knobOverwritten[(size_t) j] = 1;
            appliedUnitValues[r][UnitProtocol::value] = table[r][UnitProtocol::value];

            // A row that cannot scale leaves the knob where it is rather than sending it NaN.
            setKnobFromUnit (j, table[r]);

            // The unit holds what the knob now shows; the unit's change wins over one not yet sent.
            currentValues[(size_t) j] = knobPosition (parameterTree, (size_t) j);
            sentValues[(size_t) j] = currentValues[(size_t) j];
            heldBack[(size_t) j] = false;
            continue;
        }

        if (markedOnUnit && currentValues[(size_t) j] == sentValues[(size_t) j] && ! heldBack[(size_t) j])
        {
            globalData->knobOverwritten[(size_t) j] = 1;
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
            knobs[(size_t) j]->setValue (v, juce::dontSendNotification);
            heldBack[(size_t) j] = true;
            listed.push_back (j);
        }
    }

    for (int k = 0; k < numSwitches; ++k)
    {
        const int index = 9 + k;
        const auto r = (size_t) UnitProtocol::requestIds[(size_t) index];

        if (currentValues[(size_t) index] != sentValues[(size_t) index])
        {
            globalData->buttonChanged[(size_t) k] = 0;
            heldBack[(size_t) index] = true;
            listed.push_back (index);

            if (k == 0)
            {
                bypassSentTime = std::chrono::steady_clock::now();
                unitStatus.setBypassValue (currentValues[(size_t) index]);
                appliedUnitValues[0][UnitProtocol::value] = currentValues[(size_t) index];
                table[0][UnitProtocol::value] = currentValues[(size_t) index];
            }

            // Taken once: heldBack keeps it in every request until one goes out, and only a
            // further change of the parameter is listed anew.
            sentValues[(size_t) index] = currentValues[(size_t) index];
        }
        else if (! requestOnItsWay && UnitProtocol::isUsableRow (table[r])
                 && table[r][UnitProtocol::value] != appliedUnitValues[r][UnitProtocol::value])
        {
            // The unit may still report the bypass it held before the one just sent.
            if (k == 0 && std::chrono::steady_clock::now() - bypassSentTime < std::chrono::milliseconds (200))
            {
                if (heldBack[(size_t) index])
                    listed.push_back (index);

                continue;
            }

            const bool on = table[r][UnitProtocol::value] != 0.0f;
            setSwitchFromUnit (k, on);

            // The unit's own change wins over one that has not gone out yet, as it does for the
            // knobs; a change held back on a row without a range would otherwise undo it.
            currentValues[(size_t) index] = on ? 1.0f : 0.0f;
            sentValues[(size_t) index] = currentValues[(size_t) index];
            heldBack[(size_t) index] = false;
            appliedUnitValues[r][UnitProtocol::value] = table[r][UnitProtocol::value];
        }
        else if (heldBack[(size_t) index])
        {
            globalData->buttonChanged[(size_t) k] = 0;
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
            pairs.push_back ({ (int) r, KnobSteps::stepToSend (currentValues[(size_t) i], table[r]) });
        }

        const auto request = UnitProtocol::buildKnobRequest (pairs);
        restorePending = 0;

        if (! request.empty())
        {
            pendingRequest = request;
            ++knobSendsInFlight;

            workers.start (
                "delegatorSendKnobs",
                [this, request, pairs, unit = unitStatus.currentUnit()]
                {
                    const juce::ScopeGuard sent { [this] { --knobSendsInFlight; } };

                    // Before the count drops: a tick that finds no request on its way finds
                    // what the unit was sent in the table.
                    if (delegatorSendKnobs (this, request) == 1)
                        unitStatus.noteSent (pairs, unit);
                },
                [this] { --knobSendsInFlight; });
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
    // The worker receives one status text, takes the values of that moment and pushes them.
    auto step = std::make_shared<LinkStep>();
    step->kind = LinkSteps::Step::push;
    restorePending = 0;
    unitStatus.stopWatchingTurns();

    if (! startLinkStep (std::move (step)))
        restorePending = 1;
}

void VelmoraProcessor::ResendKnobs()
{
    // The resend speaks in 0..255 whatever the rows say; a row that is 0..255 and still holds
    // what the knob shows gets its own value back, so that switching the power back on moves
    // no knob by a step nobody turned.
    const auto table = getStatusTable();
    std::array<float, 6> steps {};

    for (size_t i = 0; i < steps.size() && i < knobs.size(); ++i)
    {
        const auto& unitRow = table[(size_t) UnitProtocol::requestIds[i]];
        UnitProtocol::Row row { 0.0f, 255.0f, 0.0f, 0.0f, 0.0f };

        if (unitRow[UnitProtocol::maximum] == 255.0f && unitRow[UnitProtocol::minimum] == 0.0f)
            row[UnitProtocol::value] = unitRow[UnitProtocol::value];

        steps[i] = KnobSteps::stepToSend (knobPosition (parameterTree, i), row);
    }

    auto step = std::make_shared<LinkStep>();
    step->kind = LinkSteps::Step::resend;
    step->request = UnitProtocol::buildResendRequest (steps);
    startLinkStep (std::move (step));
}

void VelmoraProcessor::ReadDeviceValues()
{
    computeScaleFactors();
    const auto table = getStatusTable();
    const juce::MessageManagerLock mmLock;
    const int knobCount = unitKnobCount();

    for (int j = 0; j < knobCount; ++j)
    {
        const auto r = (size_t) UnitProtocol::requestIds[(size_t) j];
        appliedUnitValues[r][UnitProtocol::value] = table[r][UnitProtocol::value];

        // A preset loaded before the unit's values were read is what the user chose last: the
        // knobs keep it, and it goes to the unit with the next request.
        if (! UnitProtocol::isUsableRow (table[r]) || presetBeforeRead)
            continue;

        // Through the parameter first: a slider attachment made off the message thread may still
        // have its first parameter-to-slider update queued, which would put the default back.
        // What goes back to the unit is the position the parameter holds, which sends the unit's
        // own value again.
        setKnobFromUnit (j, table[r]);
        globalData->parameterValues[(size_t) j] = knobPosition (parameterTree, (size_t) j);
        globalData->knobValueChanged[(size_t) j] = 1;
    }

    currentValues.fill (0.0f);
    sentValues.fill (0.0f);
    scaleFactors.fill (0.0f);

    // The bypass as the others: a parameter that disagreed with the unit's bypass would be set
    // back by the unit's next report, or send the unit a bypass nobody chose.
    for (int k = 0; k < numSwitches; ++k)
    {
        const auto r = (size_t) UnitProtocol::requestIds[(size_t) (9 + k)];
        if (! UnitProtocol::isUsableRow (table[r]))
            continue;

        appliedUnitValues[r][UnitProtocol::value] = table[r][UnitProtocol::value];

        if (! presetBeforeRead)
            setSwitchFromUnit (k, table[r][UnitProtocol::value] == 1.0f);

        // The mode switches go back to the unit with the knobs, whatever they are.
        if (k != 0)
        {
            heldBack[(size_t) (9 + k)] = true;
            globalData->buttonChanged[(size_t) k] = 1;
        }
    }

    // What was acknowledged before is older than what was just read.
    unitStatus.takeAcknowledged();
    presetBeforeRead = false;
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
    if (PresetFiles::isFileInside (globalData->getPresetSaveRoot(),
                                   globalData->getPresetSavePath().toStdString()))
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
        writePresetFile (*globalData, *createPresetRoot (false));
    }

    globalData->presetSaved = 1;
}

void VelmoraProcessor::SafeCustomPreset_Callback (int result)
{
    if (result != 1)
        return;

    writePresetFile (*globalData, *createPresetRoot (false));
}

void VelmoraProcessor::LoadPreset (const std::string& path)
{
    // Anything but a regular file of sane size (a FIFO would block this thread for ever) is
    // ignored like a missing one.
    const auto bytes = FileReading::readRegularFile (path);
    auto root = bytes.has_value() ? PresetText::parsePresetFile (*bytes) : nullptr;

    // The page names a preset as loaded only when it was: a failure is told, not shown as
    // success.
    globalData->setPresetLoadOutcome (path, root != nullptr ? GlobalData::presetLoaded
                                                            : GlobalData::presetUnreadable);

    if (root == nullptr)
        return;

    const std::lock_guard<std::recursive_mutex> state (stateLock);
    ++presetCount;
    lateEchoGuard.cancel();

    if (valuesRead == 0)
        presetBeforeRead = true;

    CreateKnobs();
    const auto settings = PresetText::readSettings (*root, definition->getKnobCount());

    if (settings.autoGain.has_value())
    {
        globalData->autoGain = *settings.autoGain ? 1 : 0;
        globalData->autoGainChanged = 1;
    }

    int outOfRange = 0;

    for (auto* child : settings.knobs)
        applyKnobChild (*child, outOfRange, false);

    for (int k = 0; k < numSwitches; ++k)
        if (const auto on = settings.switches[(size_t) k])
            setParameterFor (*parameterTree.getParameter (Parameters::switches[k].id), *on ? 1.0f : 0.0f,
                             false);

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

// The unit does the sound: the signal passes through untouched. The audio thread is one the host
// calls the plug-in on, so what the plug-in changed on its own is told to the host here.
void VelmoraProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    hostNotices.tellOwed (getParameters());
}

void VelmoraProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    hostNotices.tellOwed (getParameters());
}

bool VelmoraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // JUCE's default takes any layout, and its VST2 client then announces 64 in and 64 out.
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

std::int32_t VelmoraProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** obj)
{
    return GuardedVst3Component::query (getPlayHead(), iid, obj);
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
    return workers.start (name, std::move (body));
}

int VelmoraProcessor::startDeviceSearchFromEditor (bool addressTyped)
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

    // A search that never runs leaves the flags as they were.
    const bool started = workers.start (
        "delegatorFindDeviceFromEditor",
        [def, link, bc, gd, addressTyped]
        { delegatorFindDeviceFromEditor (def, link, bc, gd, {}, addressTyped); },
        [gd, connectedBefore, awaitingBefore]
        {
            gd->deviceConnected = connectedBefore;
            gd->awaitingDevice = awaitingBefore;
            gd->finderRunning = 0;
        });

    return started ? searchStartedNow : searchNotStarted;
}

void VelmoraProcessor::setCurrentProgram (int) {}
void VelmoraProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
std::unique_ptr<juce::XmlElement> VelmoraProcessor::createPresetRoot (bool forHostState) const
{
    // The parameters hold the knob positions; unlike the sliders they may be read from
    // whatever thread the host saves on.
    std::vector<float> positions ((size_t) definition->getKnobCount(), 0.0f);

    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = knobPosition (parameterTree, i);

    PresetText::HostSwitches switches;
    switches.deactivated = globalData->deactivated != 0;

    for (int k = 0; k < numSwitches; ++k)
        switches.buttonState[(size_t) k] = (int) switchPosition (parameterTree, (size_t) k);

    return PresetText::makeRoot (positions, forHostState ? &switches : nullptr);
}

void VelmoraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (knobsCreated == 0)
        return;

    copyXmlToBinary (*createPresetRoot (true), destData);
}

/** No change gesture either way: a restore or a preset load is nobody's touch, and a host takes
    a gesture for one (it writes the value into every lane that follows touches). Outside the
    host's own call (the plug-in's preset page, run by its timer) the host is told only on a thread
    of its own.
*/
void VelmoraProcessor::setParameterFor (juce::AudioProcessorParameter& parameter, float value,
                                        bool hostsOwnCall)
{
    if (hostsOwnCall)
        hostNotices.setInHostsCall (parameter, value);
    else
        hostNotices.set (parameter, value);
}

void VelmoraProcessor::applyKnobChild (const juce::XmlElement& child, int& outOfRangeCount, bool hostsOwnCall)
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

    if (j >= Parameters::numKnobs)
        return;

    auto* parameter = parameterTree.getParameter (Parameters::knobs[j].id);
    const float limited = juce::jlimit (0.0f, 1.0f, v);

    setParameterFor (*parameter, parameter->convertTo0to1 (limited), hostsOwnCall);

    // A value the unit reported before this one is superseded: neither the editor nor the
    // loop may bring it back.
    globalData->knobValueChanged[(size_t) j] = 0;

    // Off the message thread the slider follows through its attachment.
    if (juce::MessageManager::existsAndIsCurrentThread() && (size_t) j < knobs.size())
        knobs[(size_t) j]->setValue (limited, juce::dontSendNotification);
}

void VelmoraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A state that does not parse is no restore: the parameters and the unit keep what they
    // hold, rather than the unit being pushed the plug-in's defaults.
    const auto root = PresetText::parseStateBlock (data, sizeInBytes);

    if (root == nullptr)
    {
        Log (101, "setStateInformation: the state does not parse, nothing restored", sourceFile, __LINE__,
             productTag);
        return;
    }

    ++restoresArriving;
    const juce::ScopeGuard arrived { [this] { --restoresArriving; } };

    // Whole, between two ticks: whatever the link found before this moment is stale.
    const std::lock_guard<std::recursive_mutex> state (stateLock);
    ++restoreCount;
    unitStatus.beginEpoch();

    restorePending = 1;
    pushRetryAt = {};
    pushBackoff = std::chrono::milliseconds (0);

    if (juce::MessageManager::existsAndIsCurrentThread())
        CreateKnobs();

    const int knobCount = definition->getKnobCount();

    if (globalData->zeroPreset != 0 && PresetText::countZeroKnobs (*root, knobCount) >= 6)
    {
        restorePending = 0;
        return;
    }

    const auto settings = PresetText::readSettings (*root, knobCount);

    if (settings.deactivate)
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

    int outOfRange = 0;

    for (auto* child : settings.knobs)
        applyKnobChild (*child, outOfRange, true);

    for (int k = 0; k < numSwitches; ++k)
    {
        const auto on = settings.switches[(size_t) k];

        if (! on.has_value())
            continue;

        // The button follows through its attachment.
        setParameterFor (*parameterTree.getParameter (Parameters::switches[k].id), *on ? 1.0f : 0.0f, true);
    }

    if (outOfRange > 0)
        restorePending = 0;

    // A host may still hand back an edit the plug-in reported before this restore.
    lateEchoGuard.restored (getParameters(), std::chrono::steady_clock::now(), hostNotices.blocksProcessed());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraProcessor();
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/UnitProtocol.h"
#include "Plugin/LinkSteps.h"
#include "Core/InstanceWorkers.h"
#include "Plugin/UnitStatus.h"
#include "Plugin/LateEchoGuard.h"
#include "Plugin/HostNotices.h"

class Broadcast;
class DeviceDefinition;
class GlobalData;
class MasterDeviceChecker;
class PluginCommunication;
class SafeAndLoad;
class TCPIP;
class Knob;
class MyImageButton;

/** The object a host instantiates once per plug-in instance.

    It processes no audio. It owns the whole object graph of one instance (product definition,
    shared record, files, the unit link, the parameters and the controls bound to them) and
    drives the unit link from a 20 ms timer on the message thread. Editors, pages and worker
    threads only borrow pointers to what it owns.

    Construction, the timer and destruction run on the message thread; the host may make the
    state calls on a thread of its choosing.
*/
class VelmoraProcessor : public juce::AudioProcessor, public juce::VST3ClientExtensions, private juce::Timer
{
public:
    VelmoraProcessor();
    ~VelmoraProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // Single precision only (supportsDoublePrecisionProcessing stays false); JUCE's
    // double-precision overloads stay visible beside these.
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    /** Stereo in and stereo out only, so that VST2 hosts see two channels each way. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Hands the VST3 host a component whose setState refuses a damaged state before JUCE's
        client reads it (GuardedVst3Component). Called by JUCE's VST3 component, on the host's
        thread.
    */
    std::int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int index, const juce::String& newName) override;

    /** Writes the host state block; leaves it empty until the knob sliders exist. Any thread. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores a host state block and marks it to be pushed to the unit. Any thread. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** Makes the knob sliders and their parameter attachments; later calls do nothing.
        Message thread.
    */
    void CreateKnobs();

    /** Fills `needleTable`: piecewise linear through six knots from -2.05 to 1.9. */
    void InitNeedleTable();

    //==============================================================================
    // The unit control protocol. Message thread, except ParseMeterData and ReceiveMeterData,
    // which also run on the loop's workers. Every step that waits on the unit runs on a
    // counted worker; the tick applies its result on a later tick.

    /** Reads a status text into the status table and moves the needle value. */
    void ParseMeterData (const std::string& text);

    /** One status receive, parse, empty-poll count and lost-unit probe. */
    void ReceiveMeterData();

    /** Copies the knob slider positions into the current control values. */
    void CacheKnobValues();

    /** Takes over unit-side changes and sends changed controls, brightness and balance.
        @returns 1, or -5 when no status table could be had (nothing is sent).
    */
    int SendChangedKnobs();

    /** Hands every control to a worker that pushes them to the unit in one request, after a
        restored host state. A push that could not be made leaves restorePending set.
    */
    void SyncAllKnobs();

    /** Hands the first six knobs, scaled to 0..255, to a worker that resends them after the
        power switch comes back on.
    */
    void ResendKnobs();

    /** Reads the unit's values into the knobs, switches and parameters (first read), from the
        status table a worker has fetched; without a table it does nothing.
    */
    void ReadDeviceValues();

    /** @returns the unit's status-datagram port from "/info", or 0 when it has none. */
    int GetDevicePort();

    /** @returns the unit's serial from "/dinfo", or "Error". */
    std::string GetSerialFromDevice();

    //==============================================================================
    /** Saves the knob positions as a preset file to GlobalData's save path, asking first
        when that file exists. Message thread.
    */
    void SafeCustomPreset();

    /** Writes the preset file after the overwrite question was answered with "Ok" (1). */
    void SafeCustomPreset_Callback (int result);

    /** Loads a preset file; a file that is missing or does not parse changes nothing. */
    void LoadPreset (const std::string& path);

    //==============================================================================
    // Borrowed by the editor, the pages and the tests; owned here.
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameterTree; }
    GlobalData* getGlobalData() const noexcept { return globalData.get(); }
    DeviceDefinition* getDefinition() const noexcept { return definition.get(); }
    SafeAndLoad* getSafeAndLoad() const noexcept { return safeAndLoad.get(); }
    TCPIP* getTCPIP() const noexcept { return tcpip.get(); }
    Broadcast* getBroadcast() const noexcept { return broadcast.get(); }
    PluginCommunication* getPluginCommunication() const noexcept { return pluginCommunication.get(); }
    MasterDeviceChecker* getMasterDeviceChecker() const noexcept { return masterDeviceChecker.get(); }
    UnitProtocol::StatusTable getStatusTable() const { return unitStatus.getTable(); }
    bool areValuesRead() const noexcept { return valuesRead != 0; }
    int getEmptyPolls() const noexcept { return emptyPolls; }
    std::vector<std::unique_ptr<Knob>>& getKnobs() noexcept { return knobs; }
    juce::ImageButton* getSwitchButton (int k) const noexcept;
    MyImageButton* getPowerButton() const noexcept { return powerButton.get(); }
    float getNeedleAngle (int meterIndex) const noexcept { return needleTable[(size_t) meterIndex]; }
    bool isRestorePending() const noexcept { return restorePending != 0; }
    HostNotices& getHostNotices() noexcept { return hostNotices; }

    /** Whether a step that waits on the unit (an address change's serial and port, a first
        read, a state push, a resend) is running on a worker. Message thread.
    */
    bool isLinkStepRunning() const noexcept { return runningLinkStep() != LinkSteps::Step::none; }

    /** The link step on a worker, or Step::none. Message thread. */
    LinkSteps::Step runningLinkStep() const noexcept;
    bool isEditorOpen() const noexcept { return editorOpen != 0; }

    //==============================================================================
    // For the editor. Message thread.

    /** Runs `body` on a counted worker of this instance: the destructor waits for it before it
        frees anything. The body may use what the processor owns, and must reach components
        only through MessageManager::callAsync with a safe pointer. A body that has not begun
        when the instance closes never runs; it is then freed, unrun, by the destructor.
        @returns false when the body will not run: no thread could be started (logged), or
                 the instance is closing
    */
    bool startEditorWorker (const char* name, std::function<void()> body);

    enum EditorSearchStart
    {
        searchStartedNow = 1,
        searchAlreadyRunning = 0,
        searchNotStarted = -1
    };

    /** Starts a device search for the editor's "OK", unless one runs already. A search started
        here sets deviceConnected to 0 and awaitingDevice to 1 before it runs; one already
        running settles both itself.
        @param addressTyped  the user typed the address now saved (see
                             delegatorFindDeviceFromEditor)
        @returns searchStartedNow, searchAlreadyRunning, or searchNotStarted when no thread
                 could be started (the flags are then as they were)
    */
    int startDeviceSearchFromEditor (bool addressTyped = true);

    /** The editor's destructor says it goes. When it was the current editor, the newest of the
        instance's other open editors becomes the current one; editorOpen is cleared only when
        none is left.
    */
    void editorClosing (juce::AudioProcessorEditor* closingEditor);

    /** Whether e is the editor that holds the knobs and switches (the newest one open). */
    bool isCurrentEditor (const juce::AudioProcessorEditor* e) const noexcept
    {
        return e != nullptr && editor == e;
    }

    /** Takes a desktop window that holds this instance's GlobalData (preferences, about): the
        window may delete itself at any time; one still open when the instance ends is deleted
        before GlobalData. Message thread.
    */
    void keepInstanceWindow (juce::Component* window);

    static constexpr int numSwitches = 4;
    static constexpr int numControls = 20;

    //==============================================================================
    std::atomic<std::uint8_t> receiveRunning { 0 };

    /** Runs one tick of the polling loop at once; for tests that drive the loop themselves. */
    void runTimerTickNow() { timerCallback(); }

    /** Stops the 20 ms timer; for tests that drive the loop themselves. */
    void stopPollingTimer() { stopTimer(); }

    /** Called at the start of every link step and status receive on its worker, with the
        worker's name; for tests that make a worker fail. Set it before the worker starts.
    */
    std::function<void (const char* worker)> workerFaultForTests;

private:
    friend void delegatorReceiveAndRead (VelmoraProcessor*);
    friend int delegatorSendKnobs (VelmoraProcessor*, std::string);
    friend void delegatorFindDeviceFromProcessor (VelmoraProcessor*);

    /** One step of the link that waits on the unit (identify, firstRead, push or resend), run
        by a counted worker. The worker fills the result fields and then sets done; the tick that
        finds done applies them, unless something made them stale meanwhile.
    */
    struct LinkStep
    {
        LinkSteps::Step kind = LinkSteps::Step::identify;
        int generation = 0; // the unit it was started for
        int restores = 0;   // restored states and preset loads seen when it started
        int presets = 0;
        std::string request;
        std::array<float, numControls> values {};
        std::array<bool, numControls> heldBack {};
        std::string serial;
        int port = 0;
        bool succeeded = false;
        std::atomic<bool> done { false };
    };

    void timerCallback() override;
    void checkerStep (bool& createdNow);
    bool startLinkStep (std::shared_ptr<LinkStep> step);
    void runLinkStep (LinkStep& step);
    bool applyFinishedLinkStep(); // true when it applied the first read
    bool isStale (const LinkStep& step) const noexcept;
    void followAddressChangedElsewhere();
    void forgetUnit();
    void startStatusReceive();
    void takeUnitTurnsWhilePushOwed();
    void sendInBackground (const std::string& request);
    void receiveForSteadyState();
    void receiveLogged();
    void parseStatus (const std::string& text, int epoch);
    bool isCurrent (int generation) const noexcept { return linkGeneration == generation; }
    void sleepUnlessExiting (int milliseconds) const;
    bool hasStatusTable() const { return unitStatus.hasUsableRowZero(); }
    bool hasTableToSendWith() const;
    bool waitForStatusTable (int generation);
    void computeScaleFactors();
    void setKnobFromUnit (int knob, const UnitProtocol::Row& row);
    void setSwitchFromUnit (int k, bool on);
    int unitKnobCount() const noexcept; ///< the knobs made that have a row of the unit's
    void learnStatusPort (int generation);

    std::unique_ptr<juce::ImageButton> createSwitchButton (const juce::String& componentName, int k);
    std::unique_ptr<juce::XmlElement> createPresetRoot (bool forHostState) const;
    void applyKnobChild (const juce::XmlElement& child, int& outOfRangeCount, bool hostsOwnCall);
    void setParameterFor (juce::AudioProcessorParameter& parameter, float value, bool hostsOwnCall);

    //==============================================================================
    std::string pendingRequest;
    // Held while the parameter tree is built, released first thing in the constructor, and held
    // again from the end of the destructor while the tree goes: the tree's timer runs on the
    // message thread, and a tree freed on a host's thread under a running tick would free the
    // lock that tick holds.
    std::unique_ptr<juce::MessageManagerLock> treeLock;
    juce::AudioProcessorValueTreeState parameterTree;
    std::chrono::steady_clock::time_point bypassSentTime {};
    std::atomic<std::uint8_t> restorePending { 0 };

    std::unique_ptr<Broadcast> broadcast;
    std::unique_ptr<GlobalData> globalData;
    std::unique_ptr<DeviceDefinition> definition;
    std::unique_ptr<SafeAndLoad> safeAndLoad;
    std::unique_ptr<TCPIP> tcpip;
    std::unique_ptr<PluginCommunication> pluginCommunication;
    std::unique_ptr<MasterDeviceChecker> masterDeviceChecker; // the master's, once a unit is connected

    juce::Image powerImage1, powerImage0, switchOffImage, switchOnImage;
    std::unique_ptr<MyImageButton> powerButton;
    std::unique_ptr<juce::ImageButton> bypassButton, sc60Button, sc120Button, eqCompButton;

    // Windows that outlive the editor but not the instance; they delete themselves on close.
    std::vector<juce::Component::SafePointer<juce::Component>> instanceWindows;

    std::atomic<std::uint8_t> editorOpen { 0 };
    juce::AudioProcessorEditor* editor = nullptr;
    std::vector<juce::AudioProcessorEditor*> openEditors; // oldest first; message thread
    std::atomic<int> emptyPolls { 0 };
    std::vector<std::unique_ptr<Knob>> knobs;
    std::atomic<std::uint8_t> timerBusy { 0 };
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> knobAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;

    std::array<float, numControls> currentValues {}, sentValues {};

    // Written by the status-receive thread, read by the message thread.
    UnitStatus unitStatus;

    UnitProtocol::StatusTable appliedUnitValues {};
    std::array<float, numControls> scaleFactors {};

    // Controls whose change was taken from a one-shot flag but not yet sent, because the
    // 100 ms limit held the request back; they go with the next request.
    std::array<bool, numControls> heldBack {};
    std::chrono::steady_clock::time_point lastKnobRequest = std::chrono::steady_clock::now();

    // Worker threads are detached; the destructor closes them, so that a body not yet begun
    // never begins, and waits for the bodies that run before it frees anything they use.
    InstanceWorkers workers { "PluginProcessor", "Velmora" };

    // Raised on every change of the unit address: results and status texts
    // of an earlier unit are then dropped instead of applied.
    std::atomic<int> linkGeneration { 0 };

    // The link step in hand, if any; message thread. The worker shares it, so a step left
    // behind by an address change can still finish on its own.
    std::shared_ptr<LinkStep> linkStep;

    // A restore on the host's thread is applied whole, never in the middle of a tick that
    // applies the unit's values; the tick only tries it, so it never waits on the host.
    std::recursive_mutex stateLock;

    // Restores under way on the host's thread: a tick that finds one leaves the unit's values
    // unapplied, so the host is not told of them in the middle of its restore.
    std::atomic<int> restoresArriving { 0 };

    // Raised by every restored state and every preset load: a link step that began before
    // then found the unit's values of before, and they must not be applied over the new ones.
    std::atomic<int> restoreCount { 0 }, presetCount { 0 };

    // The unit generation in which a status table without a usable row 0 was taken after the
    // "/info" fallback; the controls are then sent with the rows that can scale them.
    std::atomic<int> fallbackGeneration { -1 };

    // Knob requests handed to a sender and not yet answered: a push waits for them.
    std::atomic<int> knobSendsInFlight { 0 };

    // Message thread only, or under stateLock.
    std::string linkedAddress;
    bool presetBeforeRead = false;
    bool checkerAfterStep = false;
    std::chrono::steady_clock::time_point pushRetryAt {};
    std::chrono::milliseconds pushBackoff { 0 };
    LateEchoGuard lateEchoGuard;

    // What the plug-in changed on its own, owed to the host until a thread of the host's.
    HostNotices hostNotices;

    // A host restores the project's state right after it creates the instance, and may hand
    // back afterwards what the plug-in told it before: the unit's values are not read, and so
    // not told, until the host has had that time.
    static constexpr std::chrono::milliseconds firstReadHold { 1000 };
    const std::chrono::steady_clock::time_point createdAt = std::chrono::steady_clock::now();

    std::atomic<std::uint8_t> knobsCreated { 0 };
    std::atomic<std::uint8_t> valuesRead { 0 };
    std::atomic<std::uint8_t> timerStopped { 0 };
    std::array<float, 256> needleTable {};

    JUCE_DECLARE_WEAK_REFERENCEABLE (VelmoraProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraProcessor)
};

/** Worker bodies of the polling loop; each runs on a detached thread (the receive also directly
    on the message thread). The processor's destructor waits for every one of them.
*/
void delegatorReceiveAndRead (VelmoraProcessor* processor);
/** @returns what TCPIP::GetSite returned: 1 once the unit has answered. */
int delegatorSendKnobs (VelmoraProcessor* processor, std::string request);
void delegatorFindDeviceFromProcessor (VelmoraProcessor* processor);

#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class DeviceDefinition;

/** The record one plug-in instance shares between its processor, editor, pages, network
    threads and mailbox: request flags, settings, the unit's identity and the address tables.

    Requests are one-shot byte flags: the requester stores any value first and then raises the
    flag; the one consumer takes it with testAndClear() on its own timer or thread and acts.
    Flags, numbers and the per-index arrays are atomics and may be read and written from any
    thread. Strings, the address tables and the cached image sit behind one lock and are only
    reached through the functions below, which copy them in and out.

    Created by the processor with the instance's definition (borrowed; it must outlive this
    record) and deleted by it. Nothing here is persistent except through SaveGuiSettings().
*/
class GlobalData
{
public:
    /** Sets every field to its starting value and lastKnobRequestTime to the current time. */
    explicit GlobalData (DeviceDefinition* definitionToUse);
    ~GlobalData();

    /** Entries of each address table; valid indices are 0 to tableSize - 1. */
    static constexpr int tableSize = 99;
    static constexpr int knobSlots = 10;
    static constexpr int buttonSlots = 4;

    //==============================================================================
    /** Takes a one-shot request: clears the flag and says whether it was raised, in one
        atomic step, so a flag raised twice before its consumer runs is served once.
    */
    static bool testAndClear (std::atomic<std::uint8_t>& flag) noexcept { return flag.exchange (0) != 0; }

    //==============================================================================
    /** A search or a choice has settled the unit: logs code 100 under the product's tag, then
        clears awaitingDevice. Any thread.
    */
    void SetDeviceFinderDone();

    /** Shut-down has begun: logs code 0 "Please quit right now!" under "Lorventhal", then
        raises pleaseExit. Called by the processor's destructor.
    */
    void SetPleaseExit();

    /** The address of the unit in use (dotted IPv4 text, stored as given). Any thread. */
    void SetIP (const std::string& address);
    std::string getDeviceIp() const;

    /** Stores the serial of the unit in use and rewrites "GuiSettings.txt" at once. A serial
        that is not plain (UnitProtocol::isPlainSerial) is not stored.
    */
    void SetSerial (const std::string& newSerial);
    std::string getSerial() const;

    /** Stores the file for the next custom preset and the preset root it must be written
        inside (PresetFiles::openInside, at the moment of writing), then raises
        savePresetRequested.
    */
    void SetPresetToSave (const juce::String& path, const std::string& root);
    juce::String getPresetSavePath() const;
    std::string getPresetSaveRoot() const;

    /** Stores the preset file to load, then raises loadPresetRequested. */
    void SetPresetToLoad (const std::string& path);
    std::string getPresetLoadPath() const;

    /** What became of the last preset load or save, for the preset page: the file's path is
        stored first, then the flag (presetLoadOutcome, presetSaveFailed) is raised. Any thread.
    */
    void setPresetLoadOutcome (const std::string& path, int outcome);
    void setPresetSaveFailed (const std::string& path);
    std::string getPresetLoadOutcomePath() const;
    std::string getPresetSaveFailedPath() const;

    /** Sets the editor's frame rate: fps = n, fpsInterval = 1000 / n ms, then raises
        fpsChanged. Rates outside 1 to 1000 are refused and change nothing.
    */
    void SetFps (int n);

    /** Writes "GuiSettings.txt" from guiScale, knobResolution, serial, fps, zeroPreset and
        monoMode, replacing the whole file (see SafeAndLoad). Any thread; concurrent calls
        are taken one after the other, so the file always ends with the newest values.
    */
    void SaveGuiSettings();

    //==============================================================================
    // Preferences that are saved as soon as they change (any thread).
    void setGuiScale (float newScale);
    void setKnobResolution (float newResolution);
    void setZeroPreset (std::uint8_t on);

    //==============================================================================
    // Values stored together with their changed flag; the value is stored first.
    // Out-of-range indices are ignored.
    void setBrightness (float value);
    void setBalance (float value);
    void setButtonState (int k, int state);
    void setParameterValue (int j, float value);
    void setDeviceConnected (std::uint8_t connected); // raises deviceInfoChanged
    void setAutoGain (std::uint8_t on);

    //==============================================================================
    // Address tables. Setters ignore an index outside 0 to 98; getters give an empty string
    // for it. Any thread.
    void SetCheckIp (int i, const std::string& text);
    std::string getCheckIp (int i) const;

    void SetFreeIp (int i, const std::string& text);
    std::string getFreeIp (int i) const;

    void SetInstanceIp (int i, const std::string& text);
    std::string getInstanceIp (int i) const;

    void SetChoiceIp (int i, const std::string& text);
    std::string getChoiceIp (int i) const;

    std::string getChoiceSerial (int i) const;

    void SetKnownDeviceIp (int i, const std::string& text);
    std::string getKnownDeviceIp (int i) const;

    void SetDiscoveredSerial (int i, const std::string& text);
    std::string getDiscoveredSerial (int i) const;

    void SetDeviceName (int i, const std::string& text);
    std::string getDeviceName (int i) const;

    std::string getCandidateSerial (int i) const;
    std::string getCandidateIp (int i) const;

    //==============================================================================
    /** The unit lists of the master's re-discovery with their counts, copied out together.
        Each vector holds entries 1 to its count of the matching table, in order.
    */
    struct DeviceLists
    {
        std::vector<std::string> known, check, free;
    };

    /** Stores what one re-discovery found, as one step under the table lock: the found
        addresses and serials go to knownDeviceIps, checkIps and discoveredSerials (entries 1
        to n; with nothing found, entry 1 of each becomes empty), the counts follow
        (checkCount at least 1), and freeIps / freeIpCount become the found addresses that no
        entry 0 to knownInstanceCount of instanceIps uses and that are not reserved. Any thread.
        @param ips      the addresses found, in discovery order
        @param serials  the serial of each, same order (missing ones are stored empty)
    */
    void SetCheckResult (const std::vector<std::string>& ips, const std::vector<std::string>& serials);

    /** The same for what a master's own device search found, which it offers while it has no
        unit; discoveredSerials stay as they are: they hold the serials of the alert that very
        search may ask its user. Any thread.
    */
    void setSearchResult (const std::vector<std::string>& ips);

    /** Keeps addresses reserved for the offer made to instance owner, in place of what that
        owner held: until releaseReservedIps (owner) no later check or update counts them free.
        The master calls it for each offer of free units it makes. Any thread.
    */
    void reserveIps (int owner, const std::vector<std::string>& ips);

    /** The owner's offer is settled (taken, declined, asked anew or its instance gone): its
        reserved addresses count again, and the free list is worked out anew. Any thread.
    */
    void releaseReservedIps (int owner);

    /** Drops every reservation (a new master reserves what its records say is offered). */
    void releaseAllReservedIps();

    /** Works the free list out anew from the last check and the instance addresses (after an
        instance address changed). Any thread.
    */
    void updateFreeIps();

    /** A consistent copy of the known, check and free lists with their counts. Any thread. */
    DeviceLists getDeviceLists() const;

    /** A slave's copy of the master's list: knownDeviceCount and entries 1 to n of
        knownDeviceIps in one step; entries above n keep what they held. Any thread.
    */
    void setKnownDevices (const std::vector<std::string>& ips);

    //==============================================================================
    /** The decoded knob film strip, kept so a new editor need not decode it again.
        The image is shared, not copied. Any thread.
    */
    void setKnobStripCache (const juce::Image& strip);
    juce::Image getKnobStripCache() const;

    //==============================================================================
    // Preset hand-over and saved preferences
    std::atomic<std::uint8_t> presetSaved { 0 };
    std::atomic<std::uint8_t> zeroPreset { 1 };
    std::atomic<std::uint8_t> monoMode { 0 };
    std::atomic<std::uint8_t> savePresetRequested { 0 };
    // Raised by the processor when a save wrote nothing (see setPresetSaveFailed).
    std::atomic<std::uint8_t> presetSaveFailed { 0 };
    // 0 nothing new, presetLoaded, or presetUnreadable (see setPresetLoadOutcome).
    std::atomic<int> presetLoadOutcome { 0 };
    static constexpr int presetLoaded = 1;
    static constexpr int presetUnreadable = 2;

    // Editor caches and layout
    std::atomic<std::uint8_t> knobStripLoaded { 0 };
    std::atomic<float> guiScale { 0.1f };
    std::atomic<int> page { 1 };

    // Unit identity
    std::atomic<int> finderRunning { 0 };

    // Editor requests
    std::atomic<std::uint8_t> repaintRequested { 0 };
    std::atomic<std::uint8_t> resizeRequested { 0 };
    std::atomic<std::uint8_t> showOtherDevicesAlert { 0 };
    std::atomic<std::uint8_t> showWrongSerialAlert { 0 };
    std::atomic<std::uint8_t> showChooseDeviceAlert { 0 };
    std::atomic<std::uint8_t> showAllOccupiedAlert { 0 };

    /** Log tag for this record's own lines; texts for the editor. Borrowed. */
    DeviceDefinition* const definition;

    // Link state and instance roles
    std::atomic<int> choiceCount { 0 };
    std::atomic<std::uint8_t> checkIdle { 1 };
    std::atomic<std::uint8_t> alertOpen { 0 };
    std::atomic<std::uint8_t> editorRepaintFromButton { 0 };
    std::atomic<int> checkCount { 0 };
    std::atomic<std::uint8_t> checkerCreated { 0 };
    std::atomic<std::uint8_t> pleaseExit { 0 };
    std::array<std::atomic<std::uint8_t>, knobSlots> knobOverwritten {};
    std::atomic<std::uint8_t> isMaster { 0 };
    std::atomic<int> knownInstanceCount { 0 };
    std::atomic<int> freeIpCount { 0 };
    std::atomic<int> slaveNumber { 0 };

    /** Folder names for the settings file and the preset folder. Borrowed. */
    DeviceDefinition* const productDefinition;

    std::atomic<std::uint8_t> deviceConnected { 0 };
    std::atomic<std::uint8_t> awaitingDevice { 1 };
    std::atomic<int> udpPort { 0 };

    // Parameter exchange
    std::atomic<std::uint8_t> autoGain { 0 };
    std::atomic<std::uint8_t> autoGainChanged { 0 };
    std::atomic<std::uint8_t> highGain { 0 };
    std::array<std::atomic<float>, knobSlots> parameterValues {};
    std::array<std::atomic<std::uint8_t>, knobSlots> knobValueChanged {};
    std::array<std::atomic<int>, buttonSlots> buttonState {};
    std::array<std::atomic<std::uint8_t>, buttonSlots> buttonChanged {};
    std::atomic<float> needleAngle { 0.0f };
    std::atomic<int> knownDeviceCount { 0 };

    // Mailbox, settings and requests
    std::atomic<std::uint8_t> ipChanged { 0 };
    std::atomic<float> knobResolution { 0.001f };
    std::atomic<std::uint8_t> knobResolutionChanged { 0 };
    std::atomic<std::uint8_t> broadcastRunning { 0 };
    std::atomic<std::uint8_t> requestIpsAgain { 0 };

    /** Re-discovery checks that have ended since this record was made; the mailbox answers
        requests only after the master's first check.
    */
    std::atomic<int> checksEnded { 0 };

    /** Device searches (DeviceFinder::findDevice) that have ended, on any path, alerts
        included; the master's mailbox answers requests only after its first search.
    */
    std::atomic<int> searchesEnded { 0 };

    /** Set while a slave's mailbox thread waits for the answer of the choice alert it asked
        for: the alert's answer then only stores the chosen address (GlobalData::SetIP, or
        nothing when closed without a choice), and the thread takes it and settles the page.
    */
    std::atomic<std::uint8_t> mailboxAwaitsChoice { 0 };

    /** Raised by the mailbox when this instance becomes master (the first one, or promoted
        when the master went): a master without a unit then searches once, as a first master
        does (DeviceFinder::claimMasterSearch).
    */
    std::atomic<std::uint8_t> masterSearchDue { 0 };

    /** When the last knob request was handed over: UTC milliseconds since 1970
        (SystemClock::currentUtcMilliseconds()).
    */
    std::atomic<std::int64_t> lastKnobRequestTime { 0 };

    std::atomic<float> brightness { 0.0f };
    std::atomic<float> brightnessMax { 0.0f };
    std::atomic<float> brightnessMin { 0.0f };
    std::atomic<std::uint8_t> brightnessChanged { 0 };
    std::atomic<int> fps { 30 };
    std::atomic<int> fpsInterval { 33 };
    std::atomic<std::uint8_t> fpsChanged { 0 };
    std::atomic<std::uint8_t> deviceInfoChanged { 0 };
    std::atomic<std::uint8_t> balanceChanged { 0 };
    std::atomic<float> balance { 0.0f };
    std::atomic<std::uint8_t> loadPresetRequested { 0 };
    std::atomic<std::uint8_t> deactivated { 0 };
    std::atomic<std::uint8_t> reactivated { 0 };

private:
    friend class SafeAndLoad;

    using TextTable = std::array<std::string, tableSize>;

    /** For the settings loader, which saves once after it has applied every value. Keeps the
        held serial when the new one is not plain.
    */
    void storeSerial (const std::string& newSerial);

    std::string createGuiSettingsText() const;

    /** freeIps / freeIpCount from checkIps 1 to knownDeviceCount, less the addresses in
        instanceIps 0 to knownInstanceCount and the reserved ones. textLock held.
    */
    void updateFreeIpsLocked();

    /** The found lists and counts of SetCheckResult, the serials only when given. textLock held. */
    void storeFoundLocked (const std::vector<std::string>& ips, const std::vector<std::string>* serials);

    void setEntry (TextTable& table, int i, const std::string& text);
    std::string getEntry (const TextTable& table, int i) const;

    //==============================================================================
    mutable std::mutex textLock;
    juce::String presetSavePath;
    std::string presetSaveRoot;
    std::string presetLoadOutcomePath, presetSaveFailedPath;
    juce::Image knobStripCache;
    std::string deviceIp;
    std::string serial;
    TextTable checkIps, freeIps, instanceIps, choiceIps, choiceSerials;
    TextTable knownDeviceIps, discoveredSerials, deviceNames, candidateSerials, candidateIps;
    std::string presetLoadPath;
    std::vector<std::pair<int, std::string>> reservedIps; // offered to a slave (its number), not answered yet

    // Held for a whole save, so an older snapshot can never overwrite a newer one.
    std::mutex saveLock;

    JUCE_DECLARE_NON_COPYABLE (GlobalData)
};

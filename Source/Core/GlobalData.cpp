/*
 * Holds one instance's shared record. Numbers and request flags are atomics, and each setter
 * stores the value before raising its flag; strings, address tables, reservations and the image
 * are copied in and out under textLock. A discovery result goes through storeFoundLocked, which
 * fills the known, check and serial tables and then rebuilds the free list with
 * updateFreeIpsLocked: the check addresses minus the instance and reserved ones. Reservation calls
 * rebuild it the same way. Preference setters store their value and then rewrite the settings file
 * through SaveGuiSettings, one save at a time under saveLock.
 */
#include "GlobalData.h"

#include "Core/Conversions.h"
#include "Core/DeviceDefinition.h"
#include "Core/Log.h"
#include "Core/SafeAndLoad.h"
#include "Core/UnitProtocol.h"
#include "Platform/SystemClock.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
constexpr const char* sourceFile = "GlobalData";

// The settings file keeps the knob resolution as a whole number, cut toward zero.
int wholeKnobResolution (float value)
{
    // NaN and the infinities have no whole value and save as 0. Otherwise the value is cut toward
    // zero: the default 0.001 saves as 0, 12.9 as 12 and -3.7 as -3.
    if (! std::isfinite (value))
        return 0;

    // Values at or past the int limits are clamped before the cast, because casting a float
    // outside the int range is undefined.
    if (value >= (float) INT_MAX)
        return INT_MAX;

    if (value <= (float) INT_MIN)
        return INT_MIN;

    return (int) value;
}
} // namespace

GlobalData::GlobalData (DeviceDefinition* definitionToUse)
    : definition (definitionToUse),
      productDefinition (definitionToUse)
{
    // Until the first knob request, the time since the last request is measured from the moment
    // this record was made.
    lastKnobRequestTime = SystemClock::currentUtcMilliseconds();
}

GlobalData::~GlobalData() = default;

//==============================================================================
void GlobalData::SetDeviceFinderDone()
{
    // definition may be null; the line is then logged with an empty tag. The log line comes before
    // awaitingDevice is cleared.
    const std::string tag = definition != nullptr ? definition->getLogTag() : std::string();
    Log (100, "device finder done gesetzt", sourceFile, __LINE__, tag);
    awaitingDevice = 0;
}

void GlobalData::SetPleaseExit()
{
    Log (0, "Please quit right now!", sourceFile, __LINE__, "Lorventhal");
    pleaseExit = 1;
}

void GlobalData::SetIP (const std::string& address)
{
    const std::lock_guard<std::mutex> guard (textLock);
    deviceIp = address;
}

std::string GlobalData::getDeviceIp() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return deviceIp;
}

void GlobalData::SetSerial (const std::string& newSerial)
{
    // The serial is stored before the save so the file carries it; a serial that is not plain is
    // refused, but the file is still rewritten with the one already held.
    storeSerial (newSerial);
    SaveGuiSettings();
}

void GlobalData::storeSerial (const std::string& newSerial)
{
    // A serial that would break the lines of "GuiSettings.txt" is never kept.
    if (! UnitProtocol::isPlainSerial (newSerial))
        return;

    const std::lock_guard<std::mutex> guard (textLock);
    serial = newSerial;
}

std::string GlobalData::getSerial() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return serial;
}

void GlobalData::SetPresetToSave (const juce::String& path, const std::string& root)
{
    {
        // Path and root change under one lock hold, so a reader never pairs one request's path
        // with another's root; the flag is raised after both.
        const std::lock_guard<std::mutex> guard (textLock);
        presetSavePath = path;
        presetSaveRoot = root;
    }

    savePresetRequested = 1;
}

juce::String GlobalData::getPresetSavePath() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return presetSavePath;
}

std::string GlobalData::getPresetSaveRoot() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return presetSaveRoot;
}

void GlobalData::setPresetLoadOutcome (const std::string& path, int outcome)
{
    {
        const std::lock_guard<std::mutex> guard (textLock);
        presetLoadOutcomePath = path;
    }

    // The path is stored before the outcome, so the page that sees the outcome reads the matching
    // path.
    presetLoadOutcome = outcome;
}

void GlobalData::setPresetSaveFailed (const std::string& path)
{
    {
        const std::lock_guard<std::mutex> guard (textLock);
        presetSaveFailedPath = path;
    }

    presetSaveFailed = 1;
}

std::string GlobalData::getPresetLoadOutcomePath() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return presetLoadOutcomePath;
}

std::string GlobalData::getPresetSaveFailedPath() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return presetSaveFailedPath;
}

void GlobalData::SetPresetToLoad (const std::string& path)
{
    // The path goes in before the flag, so the loader never sees the flag with an old path.
    {
        const std::lock_guard<std::mutex> guard (textLock);
        presetLoadPath = path;
    }

    loadPresetRequested = 1;
}

std::string GlobalData::getPresetLoadPath() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return presetLoadPath;
}

void GlobalData::SetFps (int n)
{
    // The interval is 1000 / n: below 1 it cannot be computed, above 1000 it would be 0 ms.
    if (n < 1 || n > 1000)
        return;

    // Integer division, for example 30 gives 33 ms, 7 gives 142 ms and 1000 gives 1 ms. Both
    // numbers are set before fpsChanged, so its consumer reads the new pair.
    fps = n;
    fpsInterval = 1000 / n;
    fpsChanged = 1;
}

//==============================================================================
std::string GlobalData::createGuiSettingsText() const
{
    std::string text;
    // Each line reads "Name = value;". FloatToString keeps the scale in the C locale whatever the
    // host has set, so 0.1 is written "Size = 0.1;".
    text += "Size = " + FloatToString (guiScale.load()) + ";\n";
    text += "Knob Resolution = " + IntToString (wholeKnobResolution (knobResolution.load())) + ";\n";
    text += "Serial = " + getSerial() + ";\n";
    text += "FPS = " + IntToString (fps.load()) + ";\n";
    // Any nonzero toggle byte is written as 1.
    text += "ZeroPreset = " + IntToString (zeroPreset.load() != 0 ? 1 : 0) + ";\n";
    text += "MonoMode = " + IntToString (monoMode.load() != 0 ? 1 : 0) + ";\n";
    return text;
}

void GlobalData::SaveGuiSettings()
{
    // The settings file's folder comes from productDefinition, so without one nothing is written.
    if (productDefinition == nullptr)
        return;

    // The lock covers both building the text and writing the file, so concurrent saves run in turn
    // and the last one writes the newest values.
    const std::lock_guard<std::mutex> guard (saveLock);

    SafeAndLoad files (this, productDefinition);
    files.SafeFiles ("GuiSettings", createGuiSettingsText());
}

void GlobalData::setGuiScale (float newScale)
{
    guiScale = newScale;
    SaveGuiSettings();
}

void GlobalData::setKnobResolution (float newResolution)
{
    knobResolution = newResolution;
    SaveGuiSettings();
}

void GlobalData::setZeroPreset (std::uint8_t on)
{
    zeroPreset = on;
    SaveGuiSettings();
}

//==============================================================================
void GlobalData::setBrightness (float value)
{
    // The value goes in before the flag, so whoever clears brightnessChanged reads the new value.
    brightness = value;
    brightnessChanged = 1;
}

void GlobalData::setBalance (float value)
{
    balance = value;
    balanceChanged = 1;
}

void GlobalData::setButtonState (int k, int state)
{
    // Only slots 0 to buttonSlots - 1 (0 to 3) exist; other indices are dropped with no flag
    // raised.
    if (k < 0 || k >= buttonSlots)
        return;

    buttonState[(size_t) k] = state;
    buttonChanged[(size_t) k] = 1;
}

void GlobalData::setParameterValue (int j, float value)
{
    if (j < 0 || j >= knobSlots)
        return;

    parameterValues[(size_t) j] = value;
    knobValueChanged[(size_t) j] = 1;
}

void GlobalData::setDeviceConnected (std::uint8_t connected)
{
    deviceConnected = connected;
    deviceInfoChanged = 1;
}

void GlobalData::setAutoGain (std::uint8_t on)
{
    autoGain = on;
    autoGainChanged = 1;
}

//==============================================================================
void GlobalData::setEntry (TextTable& table, int i, const std::string& text)
{
    // The index is checked before the lock is taken; an index outside 0 to 98 neither writes nor
    // locks.
    if (i < 0 || i >= tableSize)
        return;

    const std::lock_guard<std::mutex> guard (textLock);
    table[(size_t) i] = text;
}

std::string GlobalData::getEntry (const TextTable& table, int i) const
{
    if (i < 0 || i >= tableSize)
        return {};

    const std::lock_guard<std::mutex> guard (textLock);
    return table[(size_t) i];
}

void GlobalData::SetCheckIp (int i, const std::string& text)
{
    setEntry (checkIps, i, text);
}
std::string GlobalData::getCheckIp (int i) const
{
    return getEntry (checkIps, i);
}
void GlobalData::SetFreeIp (int i, const std::string& text)
{
    setEntry (freeIps, i, text);
}
std::string GlobalData::getFreeIp (int i) const
{
    return getEntry (freeIps, i);
}
void GlobalData::SetInstanceIp (int i, const std::string& text)
{
    setEntry (instanceIps, i, text);
}
std::string GlobalData::getInstanceIp (int i) const
{
    return getEntry (instanceIps, i);
}
void GlobalData::SetChoiceIp (int i, const std::string& text)
{
    setEntry (choiceIps, i, text);
}
std::string GlobalData::getChoiceIp (int i) const
{
    return getEntry (choiceIps, i);
}
std::string GlobalData::getChoiceSerial (int i) const
{
    return getEntry (choiceSerials, i);
}
void GlobalData::SetKnownDeviceIp (int i, const std::string& text)
{
    setEntry (knownDeviceIps, i, text);
}
std::string GlobalData::getKnownDeviceIp (int i) const
{
    return getEntry (knownDeviceIps, i);
}
void GlobalData::SetDiscoveredSerial (int i, const std::string& text)
{
    setEntry (discoveredSerials, i, text);
}
std::string GlobalData::getDiscoveredSerial (int i) const
{
    return getEntry (discoveredSerials, i);
}
void GlobalData::SetDeviceName (int i, const std::string& text)
{
    setEntry (deviceNames, i, text);
}
std::string GlobalData::getDeviceName (int i) const
{
    return getEntry (deviceNames, i);
}
std::string GlobalData::getCandidateSerial (int i) const
{
    return getEntry (candidateSerials, i);
}
std::string GlobalData::getCandidateIp (int i) const
{
    return getEntry (candidateIps, i);
}

//==============================================================================
void GlobalData::SetCheckResult (const std::vector<std::string>& ips, const std::vector<std::string>& serials)
{
    const std::lock_guard<std::mutex> guard (textLock);
    storeFoundLocked (ips, &serials);
}

void GlobalData::setSearchResult (const std::vector<std::string>& ips)
{
    const std::lock_guard<std::mutex> guard (textLock);
    storeFoundLocked (ips, nullptr);
}

void GlobalData::storeFoundLocked (const std::vector<std::string>& ips,
                                   const std::vector<std::string>* serials)
{
    // Found entries start at 1, so at most tableSize - 1 = 98 addresses are stored; ips[0] goes to
    // entry 1. For example, 3 addresses fill entries 1 to 3 and n = 3, and 120 addresses keep the
    // first 98.
    const int n = juce::jmin ((int) ips.size(), tableSize - 1);

    for (int i = 1; i <= n; ++i)
    {
        const auto& ip = ips[(size_t) i - 1];
        checkIps[(size_t) i] = ip;
        knownDeviceIps[(size_t) i] = ip;

        // Entry i gets serial i - 1, or an empty one when the serial list is shorter: 3 addresses
        // with 2 serials leave discoveredSerials[3] empty.
        if (serials != nullptr)
            discoveredSerials[(size_t) i] =
                (size_t) i - 1 < serials->size() ? (*serials)[(size_t) i - 1] : std::string();
    }

    // With nothing found, entry 1 is this discovery's (empty) result, not an older one: the
    // count says the list is empty, and an old address must not pass for a found one.
    if (n == 0)
    {
        checkIps[1].clear();
        knownDeviceIps[1].clear();

        if (serials != nullptr)
            discoveredSerials[1].clear();
    }

    // The counts are set while the lock is still held, so getDeviceLists never pairs a count with
    // half-written entries. With nothing found, checkCount 1 makes the check list the single
    // cleared entry 1.
    knownDeviceCount = n;
    checkCount = juce::jmax (n, 1);
    // The free list depends on the check entries and knownDeviceCount just set, so it is rebuilt
    // last.
    updateFreeIpsLocked();
}

void GlobalData::updateFreeIpsLocked()
{
    // Entry 0 records a slave numbered 1 while another instance is master (entry 1 is always
    // the master's own unit).
    const int instances = juce::jlimit (0, tableSize - 1, knownInstanceCount.load());
    // Both counts are clamped to 0 to 98 so the loops stay inside the tables whatever the atomics
    // hold.
    const int n = juce::jlimit (0, tableSize - 1, knownDeviceCount.load());
    int c = 0;

    for (int k = 1; k <= n; ++k)
    {
        const auto& ip = checkIps[(size_t) k];
        // An empty check entry, or one reserved for any owner, never counts as free.
        bool inUse = ip.empty()
                     || std::any_of (reservedIps.begin(), reservedIps.end(),
                                     [&ip] (const auto& r) { return r.second == ip; });

        // Entries 0 to instances are compared inclusively: knownInstanceCount 2 checks entries 0,
        // 1 and 2.
        for (int i = 0; i <= instances && ! inUse; ++i)
            inUse = instanceIps[(size_t) i] == ip;

        // Free entries are packed from 1 upward in check order. With check entries A, B, C and B
        // held by an instance, this gives free 1 = A and 2 = C, and freeIpCount is 2; entries
        // above the count keep old text.
        if (! inUse)
            freeIps[(size_t) ++c] = ip;
    }

    freeIpCount = c;
}

void GlobalData::reserveIps (int owner, const std::vector<std::string>& ips)
{
    const std::lock_guard<std::mutex> guard (textLock);
    // The owner's earlier reservations are dropped first, so a new offer replaces the old one
    // rather than adding to it; the same address may still be reserved by another owner.
    reservedIps.erase (std::remove_if (reservedIps.begin(), reservedIps.end(),
                                       [owner] (const auto& r) { return r.first == owner; }),
                       reservedIps.end());

    for (const auto& ip : ips)
        reservedIps.emplace_back (owner, ip);

    // Reservations change what counts as free, so the list is rebuilt under the same lock.
    updateFreeIpsLocked();
}

void GlobalData::releaseReservedIps (int owner)
{
    const std::lock_guard<std::mutex> guard (textLock);
    reservedIps.erase (std::remove_if (reservedIps.begin(), reservedIps.end(),
                                       [owner] (const auto& r) { return r.first == owner; }),
                       reservedIps.end());
    updateFreeIpsLocked();
}

void GlobalData::releaseAllReservedIps()
{
    const std::lock_guard<std::mutex> guard (textLock);
    reservedIps.clear();
    updateFreeIpsLocked();
}

void GlobalData::updateFreeIps()
{
    const std::lock_guard<std::mutex> guard (textLock);
    updateFreeIpsLocked();
}

GlobalData::DeviceLists GlobalData::getDeviceLists() const
{
    DeviceLists lists;
    // All three lists are copied under one lock hold, so they and their counts describe the same
    // moment.
    const std::lock_guard<std::mutex> guard (textLock);

    const auto copy = [] (const TextTable& table, int count)
    {
        // Copies entries 1 to the count, clamped to 0 to 98, so entry 0 never appears in a list.
        const int n = juce::jlimit (0, tableSize - 1, count);
        return std::vector<std::string> (table.begin() + 1, table.begin() + 1 + n);
    };

    lists.known = copy (knownDeviceIps, knownDeviceCount.load());
    lists.check = copy (checkIps, checkCount.load());
    lists.free = copy (freeIps, freeIpCount.load());
    return lists;
}

void GlobalData::setKnownDevices (const std::vector<std::string>& ips)
{
    // Only entries 1 to n and the count change; the free list is not rebuilt here.
    const int n = juce::jmin ((int) ips.size(), tableSize - 1);
    const std::lock_guard<std::mutex> guard (textLock);

    for (int i = 1; i <= n; ++i)
        knownDeviceIps[(size_t) i] = ips[(size_t) i - 1];

    knownDeviceCount = n;
}

//==============================================================================
void GlobalData::setKnobStripCache (const juce::Image& strip)
{
    const std::lock_guard<std::mutex> guard (textLock);
    // Editors on other threads read the image, so it is assigned under the lock.
    knobStripCache = strip;
}

juce::Image GlobalData::getKnobStripCache() const
{
    const std::lock_guard<std::mutex> guard (textLock);
    return knobStripCache;
}

/*
 * Tests GlobalData, the shared record of atomics, string tables and request flags, inside a
 * scratch home from TempHome, so every settings and log file lands in a temporary app-data folder.
 * Each test builds its own GlobalData over the fixture's VelmoraDefinition. The tests check the
 * starting values, the settings file that SetSerial rewrites, the log lines of the lifecycle
 * calls, that testAndClear serves a raised flag to exactly one caller even across threads, and how
 * table and per-slot setters treat indices out of range. Files are compared byte for byte, so the
 * "\r\n" endings and ":::" separators are part of what is tested.
 */
#include "Core/GlobalData.h"
#include "Core/VelmoraDefinition.h"
#include "Platform/SystemClock.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Reads in binary mode so each "\r\n" stays two bytes; a missing file makes the stream fail, the
// iterator range is empty and the result is "".
std::string readBytes (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

// Searches only AppData/Orsolent/<tag>, not its subfolders, for .txt files. It returns the
// contents only when exactly one such file exists, and "" both for none and for several, so an
// expected "" cannot tell those two apart.
std::string onlyLogFileOf (const TempHome& home, const char* tag)
{
    const auto files = home.getAppData()
                           .getChildFile ("Orsolent")
                           .getChildFile (tag)
                           .findChildFiles (juce::File::findFiles, false, "*.txt");
    return files.size() == 1 ? readBytes (files[0]) : std::string();
}

// Members are built in declaration order, so the temporary home exists before the definition, and
// each TEST_F gets a fresh pair.
class GlobalDataTest : public ::testing::Test
{
protected:
    TempHome home;
    VelmoraDefinition definition;
};
} // namespace

//==============================================================================
// Bug: a field left with the wrong starting value, or an atomic left uninitialised (a
// default-constructed std::atomic holds garbage before C++20), so a request fires at once.
TEST_F (GlobalDataTest, NewRecordStartsAtItsDefaults)
{
    // The two clock readings bracket construction: lastKnobRequestTime must fall between them,
    // both ends included, as the checks below require.
    const auto before = SystemClock::currentUtcMilliseconds();
    GlobalData data (&definition);
    const auto after = SystemClock::currentUtcMilliseconds();

    EXPECT_EQ (data.page.load(), 1);
    EXPECT_EQ (data.awaitingDevice.load(), 1);
    EXPECT_EQ (data.getDeviceIp(), "");
    EXPECT_EQ (data.getSerial(), "");
    EXPECT_EQ (data.zeroPreset.load(), 1);
    EXPECT_EQ (data.guiScale.load(), 0.1f);
    EXPECT_EQ (data.knobResolution.load(), 0.001f);
    EXPECT_EQ (data.fps.load(), 30);
    EXPECT_EQ (data.fpsInterval.load(), 33);
    EXPECT_EQ (data.checkIdle.load(), 1);
    EXPECT_EQ (data.definition, &definition);
    EXPECT_EQ (data.productDefinition, &definition);
    EXPECT_GE (data.lastKnobRequestTime.load(), before);
    EXPECT_LE (data.lastKnobRequestTime.load(), after);
    EXPECT_TRUE (data.getKnobStripCache().isNull());

    // Each flag is paired with its name so a failure reports which flag was not 0; all of them
    // must start cleared.
    const std::pair<const char*, const std::atomic<std::uint8_t>*> clearFlags[] = {
        { "presetSaved", &data.presetSaved },
        { "monoMode", &data.monoMode },
        { "savePresetRequested", &data.savePresetRequested },
        { "presetSaveFailed", &data.presetSaveFailed },
        { "knobStripLoaded", &data.knobStripLoaded },
        { "repaintRequested", &data.repaintRequested },
        { "resizeRequested", &data.resizeRequested },
        { "showOtherDevicesAlert", &data.showOtherDevicesAlert },
        { "showWrongSerialAlert", &data.showWrongSerialAlert },
        { "showChooseDeviceAlert", &data.showChooseDeviceAlert },
        { "showAllOccupiedAlert", &data.showAllOccupiedAlert },
        { "alertOpen", &data.alertOpen },
        { "editorRepaintFromButton", &data.editorRepaintFromButton },
        { "checkerCreated", &data.checkerCreated },
        { "pleaseExit", &data.pleaseExit },
        { "isMaster", &data.isMaster },
        { "deviceConnected", &data.deviceConnected },
        { "autoGain", &data.autoGain },
        { "autoGainChanged", &data.autoGainChanged },
        { "highGain", &data.highGain },
        { "ipChanged", &data.ipChanged },
        { "knobResolutionChanged", &data.knobResolutionChanged },
        { "broadcastRunning", &data.broadcastRunning },
        { "requestIpsAgain", &data.requestIpsAgain },
        { "brightnessChanged", &data.brightnessChanged },
        { "fpsChanged", &data.fpsChanged },
        { "deviceInfoChanged", &data.deviceInfoChanged },
        { "balanceChanged", &data.balanceChanged },
        { "loadPresetRequested", &data.loadPresetRequested },
        { "deactivated", &data.deactivated },
        { "reactivated", &data.reactivated },
    };

    for (const auto& [name, flag] : clearFlags)
        EXPECT_EQ (flag->load(), 0) << name;

    const std::pair<const char*, const std::atomic<int>*> zeroInts[] = {
        { "finderRunning", &data.finderRunning },
        { "choiceCount", &data.choiceCount },
        { "checkCount", &data.checkCount },
        { "knownInstanceCount", &data.knownInstanceCount },
        { "freeIpCount", &data.freeIpCount },
        { "slaveNumber", &data.slaveNumber },
        { "udpPort", &data.udpPort },
        { "knownDeviceCount", &data.knownDeviceCount },
    };

    for (const auto& [name, value] : zeroInts)
        EXPECT_EQ (value->load(), 0) << name;

    for (const auto* value :
         { &data.needleAngle, &data.brightness, &data.brightnessMax, &data.brightnessMin, &data.balance })
        EXPECT_EQ (value->load(), 0.0f);

    // Every slot from 0 to knobSlots - 1 is checked, not a sample, so one uninitialised slot
    // anywhere fails.
    for (int j = 0; j < GlobalData::knobSlots; ++j)
    {
        EXPECT_EQ (data.knobOverwritten[(size_t) j].load(), 0) << j;
        EXPECT_EQ (data.knobValueChanged[(size_t) j].load(), 0) << j;
        EXPECT_EQ (data.parameterValues[(size_t) j].load(), 0.0f) << j;
    }

    for (int k = 0; k < GlobalData::buttonSlots; ++k)
    {
        EXPECT_EQ (data.buttonState[(size_t) k].load(), 0) << k;
        EXPECT_EQ (data.buttonChanged[(size_t) k].load(), 0) << k;
    }

    // Construction alone writes no file.
    EXPECT_TRUE (
        home.getAppData().findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());
}

// Bug: SetSerial only stores the serial, so a serial learnt from the unit (or the "Error"
// marker) is lost when the host closes before the next settings save.
TEST_F (GlobalDataTest, SetSerialRewritesTheSettingsFileAtOnce)
{
    // The expected file lies under Velmora/1, and it is checked here only with isMaster raised.
    GlobalData data (&definition);
    data.isMaster = 1;
    const auto file = home.getAppData().getChildFile ("Orsolent/Velmora/1/GuiSettings.txt");

    // The "Error" marker and an empty serial are included. Each call must rewrite the whole file
    // rather than append, so after every call the file holds exactly the six lines with the newest
    // serial.
    for (const char* serial : { "A1B2C3D4E5", "Error", "" })
    {
        data.SetSerial (serial);
        EXPECT_EQ (readBytes (file), "Size = 0.1;\r\nKnob Resolution = 0;\r\nSerial = " + std::string (serial)
                                         + ";\r\nFPS = 30;\r\nZeroPreset = 1;\r\nMonoMode = 0;\r\n")
            << serial;
    }
}

// Bug: the shut-down and search-done lines filed under the wrong tag, or the flag not changed.
TEST_F (GlobalDataTest, LifecycleCallsLogUnderTheirTags)
{
    GlobalData data (&definition);

    // SetPleaseExit must log under "Lorventhal" and leave the "Velmora" folder without a log file.
    data.SetPleaseExit();
    EXPECT_EQ (data.pleaseExit.load(), 1);
    EXPECT_EQ (onlyLogFileOf (home, "Velmora"), "");

    const auto exitLog = onlyLogFileOf (home, "Lorventhal");
    // rfind with position 0 can only match at the start, so this is a starts-with test on the log
    // line.
    EXPECT_EQ (exitLog.rfind ("0:::Please quit right now!:::GlobalData:::", 0), 0u) << exitLog;
    EXPECT_EQ (exitLog.substr (exitLog.size() - 5), ":::\r\n") << exitLog;
    // The first '\n' being the final byte proves the log holds exactly one line.
    EXPECT_EQ (exitLog.find ('\n'), exitLog.size() - 1) << "one line only";

    data.SetDeviceFinderDone();
    EXPECT_EQ (data.awaitingDevice.load(), 0);

    const auto doneLog = onlyLogFileOf (home, "Velmora");
    EXPECT_EQ (doneLog.rfind ("100:::device finder done gesetzt:::GlobalData:::", 0), 0u) << doneLog;
    // The unchanged exit log shows that SetDeviceFinderDone wrote only under "Velmora".
    EXPECT_EQ (onlyLogFileOf (home, "Lorventhal"), exitLog);
}

// Bug: test-and-clear done as a load and a separate store, so a flag raised once is served by
// two consumers, or a flag raised twice before its consumer runs is served twice.
TEST_F (GlobalDataTest, FlagIsServedOnce)
{
    GlobalData data (&definition);

    // Raising the flag twice before it is consumed still gives one true and then false, because
    // the flag is a level and not a counter.
    data.repaintRequested = 1;
    data.repaintRequested = 1;
    EXPECT_TRUE (GlobalData::testAndClear (data.repaintRequested));
    EXPECT_FALSE (GlobalData::testAndClear (data.repaintRequested));

    constexpr int rounds = 200;
    constexpr int consumers = 4;

    for (int round = 0; round < rounds; ++round)
    {
        data.knobValueChanged[3] = 1;
        std::atomic<int> served { 0 };
        // The gate keeps all four threads spinning until every one has started, so their
        // testAndClear calls overlap. Without it the first thread could finish before the others
        // start, and the race would never be exercised.
        std::atomic<bool> go { false };
        std::vector<std::thread> threads;

        for (int t = 0; t < consumers; ++t)
            threads.emplace_back (
                [&]
                {
                    while (! go)
                        std::this_thread::yield();

                    if (GlobalData::testAndClear (data.knobValueChanged[3]))
                        ++served;
                });

        go = true;

        for (auto& thread : threads)
            thread.join();

        // ASSERT stops at the first round where the flag was served zero times or more than once.
        ASSERT_EQ (served.load(), 1) << "round " << round;
    }
}

// Bug: a table setter writing into another table (they are near-copies), or an index outside
// the 99 entries written past the end of a table.
TEST_F (GlobalDataTest, TablesAreSeparateAndIgnoreIndicesOutOfRange)
{
    // Pointer-to-member types let one loop drive all seven setter and getter pairs.
    GlobalData data (&definition);
    using Setter = void (GlobalData::*) (int, const std::string&);
    using Getter = std::string (GlobalData::*) (int) const;

    const struct
    {
        const char* name;
        Setter set;
        Getter get;
    } tables[] = {
        { "checkIps", &GlobalData::SetCheckIp, &GlobalData::getCheckIp },
        { "freeIps", &GlobalData::SetFreeIp, &GlobalData::getFreeIp },
        { "instanceIps", &GlobalData::SetInstanceIp, &GlobalData::getInstanceIp },
        { "choiceIps", &GlobalData::SetChoiceIp, &GlobalData::getChoiceIp },
        { "knownDeviceIps", &GlobalData::SetKnownDeviceIp, &GlobalData::getKnownDeviceIp },
        { "discoveredSerials", &GlobalData::SetDiscoveredSerial, &GlobalData::getDiscoveredSerial },
        { "deviceNames", &GlobalData::SetDeviceName, &GlobalData::getDeviceName },
    };

    // Every table is written before any is read, so a setter that writes into another table
    // overwrites that table's entry with the wrong name and the readback fails.
    for (const auto& t : tables)
        for (int i : { 0, 1, 98 })
            (data.*t.set) (i, std::string (t.name) + " " + std::to_string (i));

    for (const auto& t : tables)
    {
        for (int i : { 0, 1, 98 })
            EXPECT_EQ ((data.*t.get) (i), std::string (t.name) + " " + std::to_string (i)) << t.name;

        // Index 2 is never written and must still read "".
        EXPECT_EQ ((data.*t.get) (2), "") << t.name;

        // -1, 99 and 100000 lie outside 0 to 98: the set must be ignored and the get must return
        // "".
        for (int i : { -1, 99, 100000 })
        {
            (data.*t.set) (i, "outside");
            EXPECT_EQ ((data.*t.get) (i), "") << t.name << " " << i;
        }
    }

    // These three getters are never fed by any setter here, so every index, in range or not, must
    // give "".
    for (Getter unfilled :
         { &GlobalData::getChoiceSerial, &GlobalData::getCandidateSerial, &GlobalData::getCandidateIp })
        for (int i : { -1, 0, 1, 98, 99 })
            EXPECT_EQ ((data.*unfilled) (i), "") << i;
}

// Bug: a frame rate of 0 accepted (the editor divides 1000 by it) or the request not raised.
TEST_F (GlobalDataTest, SetFpsRefusesRatesWithoutAnInterval)
{
    // The interval is 1000 divided by the rate, truncated: 60 gives 16, 1 gives 1000 and 1000
    // gives 1. Rates outside 1 to 1000 keep the defaults of 30 and 33 and leave fpsChanged at 0.
    const struct
    {
        int in;
        int fps, interval;
        bool raised;
    } cases[] = {
        { 60, 60, 16, true }, { 1, 1, 1000, true },  { 1000, 1000, 1, true },
        { 0, 30, 33, false }, { -5, 30, 33, false }, { 1001, 30, 33, false },
    };

    for (const auto& c : cases)
    {
        // A fresh record per case, so a refused rate is compared against untouched defaults and
        // not against an earlier case.
        GlobalData data (&definition);
        data.SetFps (c.in);
        EXPECT_EQ (data.fps.load(), c.fps) << c.in;
        EXPECT_EQ (data.fpsInterval.load(), c.interval) << c.in;
        EXPECT_EQ (data.fpsChanged.load() != 0, c.raised) << c.in;
    }
}

// Bug: a set-with-flag call that forgets its flag (deviceConnected raises deviceInfoChanged,
// not a flag of its own name), or an index outside the per-knob and per-button arrays written
// past their end.
TEST_F (GlobalDataTest, SetWithFlagRaisesTheRightFlagAndIgnoresIndicesOutOfRange)
{
    GlobalData data (&definition);

    // Setting deviceConnected must raise deviceInfoChanged, which testAndClear then consumes.
    data.setDeviceConnected (1);
    EXPECT_EQ (data.deviceConnected.load(), 1);
    EXPECT_TRUE (GlobalData::testAndClear (data.deviceInfoChanged));

    data.setParameterValue (9, 0.75f);
    EXPECT_EQ (data.parameterValues[9].load(), 0.75f);
    EXPECT_TRUE (GlobalData::testAndClear (data.knobValueChanged[9]));

    data.setButtonState (3, 1);
    EXPECT_EQ (data.buttonState[3].load(), 1);
    EXPECT_TRUE (GlobalData::testAndClear (data.buttonChanged[3]));

    // -1, knobSlots and 1000 lie outside the arrays. Slots 9 and 3 were cleared above, so any
    // changed flag left at 1 in the final sweep means a stray index landed inside the arrays.
    for (int outside : { -1, GlobalData::knobSlots, 1000 })
        data.setParameterValue (outside, 1.0f);

    for (int outside : { -1, GlobalData::buttonSlots, 1000 })
        data.setButtonState (outside, 1);

    for (int j = 0; j < GlobalData::knobSlots; ++j)
        EXPECT_EQ (data.knobValueChanged[(size_t) j].load(), 0) << j;

    for (int k = 0; k < GlobalData::buttonSlots; ++k)
        EXPECT_EQ (data.buttonChanged[(size_t) k].load(), 0) << k;
}

#include "DeviceFinder.h"

#include "Core/Conversions.h"
#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/SafeAndLoad.h"
#include "Core/UnitProtocol.h"
#include "Network/Broadcast.h"
#include "Network/PluginCommunication.h"
#include "Network/TCPIP.h"
#include "Platform/Ipv4Address.h"
#include "Platform/TcpSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

namespace
{
constexpr const char* sourceFile = "DeviceFinder";
constexpr const char* networkTag = "Lorventhal";
constexpr const char* serialError = "Error";

/** On the master, the units a search's discovery found, less those it found unusable, become
    its unit lists (GlobalData::setSearchResult), which the mailbox offers from. A slave's lists
    are the master's copies; a search that ends after a promotion counts.
*/
void keepFoundAsMaster (GlobalData& globalData, const Broadcast::Found& found,
                        const std::vector<std::string>& unusable, bool exiting)
{
    if (globalData.isMaster == 0 || exiting)
        return;

    std::vector<std::string> ips;

    for (int i = 1; i <= found.count && i < Broadcast::ipSlots; ++i)
        if (std::find (unusable.begin(), unusable.end(), found.ips[(size_t) i]) == unusable.end())
            ips.push_back (found.ips[(size_t) i]);

    globalData.setSearchResult (ips);
}

bool isBadDinfoReply (const std::string& reply)
{
    return UnitProtocol::containsError404 (reply) || reply.size() < 200;
}
} // namespace

DeviceFinder::DeviceFinder (DeviceDefinition* logDefinitionToUse, TCPIP* tcpipToUse,
                            Broadcast* broadcastToUse, DeviceDefinition* typeDefinitionToUse,
                            GlobalData* globalDataToUse)
    : logDefinition (logDefinitionToUse),
      tcpip (tcpipToUse),
      broadcast (broadcastToUse),
      typeDefinition (typeDefinitionToUse),
      globalData (globalDataToUse)
{
    jassert (logDefinition != nullptr && tcpip != nullptr && broadcast != nullptr && typeDefinition != nullptr
             && globalData != nullptr);
}

DeviceFinder::~DeviceFinder()
{
    Log (99, "DeviceFinder ende", sourceFile, __LINE__, logDefinition->getLogTag());
}

//==============================================================================
int DeviceFinder::findDevice()
{
    globalData->finderRunning = 1;

    // Counted on every path, alerts included: the master's mailbox waits for this, not for
    // the alert's answer, before it answers slaves.
    const juce::ScopeGuard countEnd { [this] { ++globalData->searchesEnded; } };

    const int saved = LoadAndCheck();
    log (saved, "CheckAndLoad Result", __LINE__);

    if (saved > 0)
    {
        log (35, "Device gefunden ", __LINE__);
        tcpip->SetIP (tcpip->GetIP());
        readSerialAndPort();

        // The re-discovery may run again. A check that runs meanwhile gets a second one beside
        // it at the next tick: the two take turns on the discovery, and the checker waits for
        // both before anything they use is freed.
        globalData->checkIdle = 1;
    }
    else
    {
        // A master with several instances searches a second time when the first search found
        // units but none it could take; what that second search finds is acted on as well.
        const bool mayRepeat = globalData->isMaster != 0 && globalData->knownInstanceCount > 1;
        int result = -10;

        for (int attempt = 0; attempt < (mayRepeat ? 2 : 1); ++attempt)
        {
            if (exiting())
                break;

            result = SearchByBroadcast();

            // Shutting down: no unit is taken and no alert is left for an editor that goes.
            if (result == 1 || exiting())
                break;

            switch (result)
            {
                case 2: globalData->showWrongSerialAlert = 1; return 1;
                case 10: globalData->showChooseDeviceAlert = 1; return 1;
                case 12: globalData->showOtherDevicesAlert = 1; return 1;
                case 20: globalData->showAllOccupiedAlert = 1; return 1;
                default: break;
            }

            if (result == -10)
                break;
        }

        if (result != 1 || exiting())
        {
            globalData->SetDeviceFinderDone();
            return (result == -10 || exiting()) ? -1 : result;
        }

        log (35, " Mit Broadcast Device gefunden ", __LINE__);
        tcpip->SetIP (tcpip->GetIP());
        readSerialAndPort();
    }

    // Connected before the editor is released: it picks its page from deviceConnected the
    // moment awaitingDevice clears.
    globalData->setDeviceConnected (1);
    globalData->SetDeviceFinderDone();
    return 1;
}

void DeviceFinder::readSerialAndPort()
{
    // A serial that could not be read this time leaves the saved one alone: "Error" on disk
    // would make the next start look for another unit.
    const auto serial = GetSerialFromDevice();

    if (serial != serialError)
        globalData->SetSerial (serial);

    globalData->udpPort = GetDevicePort();
}

int DeviceFinder::LoadAndCheck()
{
    SafeAndLoad store (globalData, logDefinition);

    if (store.LoadFiles() != 1)
        return -4;

    const auto address = globalData->getDeviceIp();

    if (address.empty())
        return -3;

    // Claimed before it is looked at, so that nobody is handed it while the probes run.
    // Another instance drives it (it was given this instance's saved unit while this one was
    // without it): only the user may choose to share it, as the editor's own search does.
    if (! PluginCommunication::claimUnit (address, globalData, ! passOverSavedUnitInUse))
        return -5;

    // Saved (and recorded as this instance's unit) only once it proves to be the unit.
    tcpip->useAddress (address);

    if (IsReachable() <= 0)
    {
        PluginCommunication::releaseUnit (globalData);
        return -2;
    }

    const int check = CheckRightDevice (1);

    if (check == 1)
        return 1;

    PluginCommunication::releaseUnit (globalData);

    if (check == 2)
        return -1;

    log (121, "Could load a ip and a device is answering but has not the right device name or serien number",
         __LINE__);
    return -1;
}

int DeviceFinder::SearchByBroadcast()
{
    // The lists are read from this run's own copy: a re-discovery that starts right after may
    // refill the shared ones.
    Broadcast::Found found;
    broadcast->BroadcastToAllInterfaces (&found);

    // What this search found is what a master without a unit offers the other instances, as
    // one with a unit offers what its re-discovery finds; whatever this search found
    // unreachable or not a unit is left out, on every way out.
    std::vector<std::string> unusable;
    const juce::ScopeGuard keepFound { [&] { keepFoundAsMaster (*globalData, found, unusable, exiting()); } };

    if (found.count < 1)
        return -10;

    // Units that other instances of this process drive are passed over: only the user may
    // choose to share one. The choice lists then hold only the candidates.
    std::vector<std::string> ips, names;

    // So are the saved units of instances that still wait for theirs: this search has no
    // claim of its own to a unit it only heard of.
    for (int i = 1; i <= found.count; ++i)
    {
        if (drivenByAnother (found.ips[(size_t) i])
            || PluginCommunication::isWantedByAnother (found.ips[(size_t) i], globalData))
            continue;

        ips.push_back (found.ips[(size_t) i]);
        names.push_back (found.names[(size_t) i]);
    }

    if (ips.empty())
    {
        for (int i = 1; i <= found.count; ++i)
            globalData->SetChoiceIp (i, found.ips[(size_t) i]);

        globalData->choiceCount = found.count;
        return 20;
    }

    const int n = (int) ips.size();
    globalData->choiceCount = n;

    for (int i = 1; i <= n; ++i)
        globalData->SetChoiceIp (i, ips[(size_t) i - 1]);

    // Single or several is the count of units that answered: one free unit beside units
    // others drive is one of several, and one with another serial is then among "other
    // devices", not the usual unit with a new serial. Each candidate is claimed before it is
    // looked at and given back unless it is taken: the scan above said "not driven" a while
    // ago, and the master may have handed it out since.
    if (found.count == 1)
    {
        // A candidate is only looked at: "IP.txt" and the instance's recorded unit change
        // when the search takes it.
        if (! PluginCommunication::claimUnit (ips.front(), globalData, false, true))
            return -1;

        tcpip->useAddress (ips.front());
        globalData->SetIP (ips.front());

        const int check = IsReachable() > 0 ? CheckRightDevice (1) : 0;

        if (check == 1)
            return 1;

        PluginCommunication::releaseUnit (globalData);

        if (check != 2)
            unusable.push_back (ips.front());

        switch (check)
        {
            case 0: return -2;

            case 2: globalData->showWrongSerialAlert = 1; return 2;

            default: return -1;
        }
    }

    for (int i = 1; i <= n; ++i)
    {
        if (exiting())
            break;

        if (! PluginCommunication::claimUnit (ips[(size_t) i - 1], globalData, false, true))
            continue;

        tcpip->useAddress (ips[(size_t) i - 1]);
        const int check = IsReachable() > 0 ? CheckRightDevice (i) : 0;

        if (check == 1)
        {
            globalData->SetIP (ips[(size_t) i - 1]);
            return 1;
        }

        PluginCommunication::releaseUnit (globalData);

        if (check == 2)
            globalData->SetDiscoveredSerial (i, names[(size_t) i - 1]);
        else
            unusable.push_back (ips[(size_t) i - 1]);
    }

    return globalData->getSerial().empty() ? 10 : 12;
}

bool DeviceFinder::drivenByAnother (const std::string& address) const
{
    return PluginCommunication::isDrivenByAnother (address, globalData);
}

int DeviceFinder::CheckRightDevice (int index)
{
    std::string reply;

    if (tcpip->GetSite ("/dinfo", true, reply) < 0)
        return -2;

    if (isBadReply (reply))
    {
        const int probe = tcpip->IsReachable();

        if (UnitProtocol::containsError404 (reply))
            log (101, "Error in CheckRightDevice, find 404", __LINE__);

        if (reply.size() < 200)
            log (101,
                 "Error in CheckRightDevice, length is " + juce::String (IntToString ((int) reply.size()))
                     + " returned = " + printableForLog (reply) + " " + juce::String (IntToString (probe)),
                 __LINE__);

        return -1;
    }

    const auto type = typeDefinition->getDeviceType();
    const bool rightType = reply.find (type) != std::string::npos;
    const auto serial = globalData->getSerial();

    if (! rightType)
        return -1;

    if (serial.empty() || reply.find (serial) != std::string::npos)
        return 1;

    globalData->SetDeviceName (index - 1, GetDName (reply));
    return 2;
}

int DeviceFinder::IsReachable()
{
    for (int attempt = 0; attempt < timing.probeTries && ! exiting(); ++attempt)
        if (tcpip->Probe (timing.probeMs) == 1)
            return 1;

    return -1;
}

std::string DeviceFinder::GetSerialFromDevice()
{
    return ReadSerial (*tcpip, logDefinition->getLogTag(), sourceFile);
}

int DeviceFinder::GetDevicePort()
{
    return ReadStatusPort (*tcpip, logDefinition->getLogTag(), sourceFile);
}

std::string DeviceFinder::ReadSerial (TCPIP& tcpip, const std::string& logTag, const char* logSource)
{
    auto log = [&] (const juce::String& message, int line) { Log (101, message, logSource, line, logTag); };

    std::string reply;
    const int result = tcpip.GetSite ("/dinfo", true, reply);

    if (result < 0 || UnitProtocol::containsError404 (reply) || reply.size() < 200)
    {
        const juce::String probe (IntToString (tcpip.IsReachable()));

        if (result < 0)
            log ("Error in GetSerialFromDevice, result < 0 " + probe, __LINE__);

        if (UnitProtocol::containsError404 (reply))
            log ("Error in GetSerialFromDevice, find 404 " + probe, __LINE__);

        if (reply.size() < 200)
            log ("Error in GetSerialFromDevice, length is " + juce::String (IntToString ((int) reply.size()))
                     + " returned = " + printableForLog (reply) + " " + probe,
                 __LINE__);

        return serialError;
    }

    const auto serial = UnitProtocol::parseSerial (reply);

    if (! serial.has_value())
    {
        log ("Error in GetSerialFromDevice, no serial in the reply", __LINE__);
        return serialError;
    }

    return *serial;
}

int DeviceFinder::ReadStatusPort (TCPIP& tcpip, const std::string& logTag, const char* logSource)
{
    auto log = [&] (const juce::String& message, int line) { Log (101, message, logSource, line, logTag); };

    std::string reply;
    const int result = tcpip.GetSite ("/info", false, reply);
    const bool has404 = UnitProtocol::containsError404 (reply);

    if (result < 0 || has404 || reply.size() < 5)
    {
        const juce::String probe (IntToString (tcpip.IsReachable()));

        if (result < 0)
            log ("Error in GetDevicePort, result < 0 " + probe, __LINE__);

        if (has404)
            log ("Error in GetDevicePort, find 404 " + probe, __LINE__);

        if (reply.size() < 200)
            log ("Error in CheckDeviceSequenz, length is " + juce::String (IntToString ((int) reply.size()))
                     + " returned = " + printableForLog (reply) + " " + probe,
                 __LINE__);
    }

    // Only this request's own reply is read: after a failure there is none, so no port either.
    // A marker without a usable number after it is as good as none.
    const int port = result < 0 ? 0 : UnitProtocol::parseStatusPort (reply);

    if (port == 0)
        Log (99999, "ACHTUNG PORT NICHT GEFUNDEN", logSource, __LINE__, networkTag);

    return port;
}

std::string DeviceFinder::GetDName (const std::string& reply)
{
    if (exiting())
    {
        Log (0, "DeviceFinderForceQuit2", sourceFile, __LINE__, networkTag);
        return "Exit";
    }

    const auto name = UnitProtocol::parseDeviceName (reply);

    if (exiting())
    {
        Log (0, "DeviceFinderForceQuit3", sourceFile, __LINE__, networkTag);
        return "Exit";
    }

    return name;
}

//==============================================================================
bool DeviceFinder::exiting() const
{
    return globalData->pleaseExit != 0;
}

bool DeviceFinder::isBadReply (const std::string& reply) const
{
    return isBadDinfoReply (reply);
}

bool DeviceFinder::answersAsUnit (TCPIP& tcpip, const std::string& deviceType, const Timing& timing)
{
    bool reachable = false;

    for (int attempt = 0; attempt < timing.probeTries && ! reachable; ++attempt)
        reachable = tcpip.Probe (timing.probeMs) == 1;

    std::string reply;

    return reachable && tcpip.GetSite ("/dinfo", true, reply) >= 0 && ! isBadDinfoReply (reply)
           && reply.find (deviceType) != std::string::npos;
}

void DeviceFinder::log (int code, const juce::String& message, int line) const
{
    Log (code, message, sourceFile, line, logDefinition->getLogTag());
}

//==============================================================================
bool claimDeviceSearch (GlobalData& globalData)
{
    int idle = 0;
    return globalData.finderRunning.compare_exchange_strong (idle, 1);
}

bool claimMasterSearch (GlobalData& globalData)
{
    if (! GlobalData::testAndClear (globalData.masterSearchDue))
        return false;

    return globalData.isMaster != 0 && globalData.deviceConnected == 0 && globalData.pleaseExit == 0
           && claimDeviceSearch (globalData);
}

bool runSearchCaught (const std::function<void()>& search, const char* logSource, const std::string& logTag,
                      const char* threadName)
{
    try
    {
        search();
        return true;
    }
    catch (const std::exception& e)
    {
        Log (98, juce::String (threadName) + ": " + e.what(), logSource, __LINE__, logTag);
    }
    catch (...)
    {
        Log (98, juce::String (threadName) + ": unknown exception", logSource, __LINE__, logTag);
    }

    return false;
}

//==============================================================================
void delegatorFindDeviceFromEditor (DeviceDefinition* definition, TCPIP* tcpip, Broadcast* broadcast,
                                    GlobalData* globalData, DeviceFinder::Timing timing, bool addressTyped)
{
    constexpr const char* editorSource = "PluginEditor";
    const std::string tag = definition->getLogTag();

    Log (99, "delegatorFindDeviceFromEditor start", editorSource, __LINE__, tag);

    runSearchCaught (
        [&]
        {
            DeviceFinder finder (definition, tcpip, broadcast, definition, globalData);
            finder.setTiming (timing);

            // The address the user typed is looked at whoever drives it.
            finder.setPassOverSavedUnitInUse (! addressTyped);
            finder.findDevice();
        },
        editorSource, tag, "delegatorFindDeviceFromEditor");

    Log (99, "delegatorFindDeviceFromEditor ende", editorSource, __LINE__, tag);

    // The last act: whoever waits for this flag may free every object passed here.
    globalData->finderRunning = 0;
}

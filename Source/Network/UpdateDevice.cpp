/*
 * Runs the unit's firmware check, either directly or on a worker thread. checkLorventFirmware
 * fetches "/dinfo" through the borrowed TCPIP, reading until the unit closes. It returns -5 with
 * log lines for an unusable reply and otherwise compares the number read from the reply with
 * requiredVersion. startFirmwareCheck hands updateDeviceAsync to the caller's worker starter,
 * which posts the result to the message thread.
 */
#include "UpdateDevice.h"

#include "Core/Conversions.h"
#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/UnitProtocol.h"
#include "Network/TCPIP.h"
#include "Network/UpdateOrRepair.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr const char* sourceFile = "UpdateDevice";
} // namespace

UpdateDevice::UpdateDevice (int requiredVersionToUse, int secondNumberToUse, TCPIP* tcpipToUse,
                            GlobalData* globalDataToUse, DeviceDefinition* definitionToUse)
    : globalData (globalDataToUse),
      definition (definitionToUse),
      tcpip (tcpipToUse),
      requiredVersion (requiredVersionToUse),
      secondNumber (secondNumberToUse)
{
    juce::ignoreUnused (globalData, secondNumber);
}

int UpdateDevice::checkLorventFirmware()
{
    std::string reply;
    const int result = tcpip->GetSite ("/dinfo", false, reply);
    const std::string tag = definition->getLogTag();

    const bool found404 = [&]
    {
        const auto at = reply.find ("Error 404");
        return at != std::string::npos && at > 0;
    }();

    // GetSite empties reply on failure, so a failed request also writes the length line below; a
    // 3-byte reply with result 1 also ends here.
    if (result < 0 || found404 || reply.size() < 5)
    {
        // The probe runs only on this path, so the logs can tell an unreachable unit from one that
        // connects but answers badly.
        const int probe = tcpip->IsReachable();

        if (result < 0)
            Log (101, "Error in CheckDeviceSequenz, result < 0 " + IntToString (probe), sourceFile, __LINE__,
                 tag);

        if (found404)
            Log (101, "Error in CheckDeviceSequenz, find 404 " + IntToString (probe), sourceFile, __LINE__,
                 tag);

        if (reply.size() < 200)
            Log (101,
                 juce::String ("Error in CheckDeviceSequenz, length is ")
                     + FloatToString ((float) reply.size()) + " returned = " + printableForLog (reply) + " "
                     + FloatToString ((float) probe),
                 sourceFile, __LINE__, tag);

        return -5;
    }

    // A reply of 5 to 199 bytes gives 0, as if the firmware were new enough.
    if (reply.size() < 200)
        return 0;

    const auto number = UnitProtocol::readFirmwareNumber (reply);
    if (! number.has_value())
        return 0;

    // With requiredVersion 14017, a unit reporting 14016 gives 1 and one reporting 14017 gives 0.
    return *number < requiredVersion ? 1 : 0;
}

//==============================================================================
int runFirmwareCheck (TCPIP* tcpip, GlobalData* globalData, DeviceDefinition* definition)
{
    UpdateOrRepair check (UpdateDevice::requiredFirmware, 137, tcpip, globalData, definition);
    return check.checkLorventFirmware();
}

void updateDeviceAsync (TCPIP* tcpip, GlobalData* globalData, DeviceDefinition* definition,
                        std::function<void (int)> onResult)
{
    Log (99, "updatedeviceasync start", "PluginEditor", __LINE__, "Velmora");

    // The result is captured by value below, since this frame is gone by the time the message
    // thread runs the posted call.
    const int result = runFirmwareCheck (tcpip, globalData, definition);

    // A check cut short by the instance's end has nothing to tell an editor that is going.
    if (globalData->pleaseExit == 0 && onResult != nullptr)
        juce::MessageManager::callAsync ([onResult = std::move (onResult), result] { onResult (result); });

    Log (99, "updatedeviceasync ende", "PluginEditor", __LINE__, "Velmora");
}

bool startFirmwareCheck (const std::function<bool (std::function<void()>)>& startWorker, TCPIP* tcpip,
                         GlobalData* globalData, DeviceDefinition* definition,
                         std::function<void (int)> onResult)
{
    // The lambda is mutable so that onResult, moved into the capture, can be moved again into
    // updateDeviceAsync when the worker runs.
    return startWorker ([tcpip, globalData, definition, onResult = std::move (onResult)]() mutable
                        { updateDeviceAsync (tcpip, globalData, definition, std::move (onResult)); });
}

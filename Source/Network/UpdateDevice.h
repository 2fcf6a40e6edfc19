#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class DeviceDefinition;
class GlobalData;
class TCPIP;

/** The unit's firmware check: asks the unit for "/dinfo", reads the number after "FWVer: "
    and compares it with the lowest firmware this plug-in works with.

    The check runs on a worker thread (never the message thread); it borrows the instance's
    TCPIP and DeviceDefinition, which must outlive it (the processor waits for its counted
    workers before it frees them). GlobalData::pleaseExit ends its network waits.
*/
class UpdateDevice
{
public:
    /** The lowest firmware number the plug-in accepts. */
    static constexpr int requiredFirmware = 14017;

    UpdateDevice (int requiredVersion, int secondNumber, TCPIP* tcpip, GlobalData* globalData,
                  DeviceDefinition* definition);
    virtual ~UpdateDevice() = default;

    /** Whether this object may update or repair the unit: 1 here. Nothing calls them yet. */
    virtual int canUpdate() { return 1; }
    virtual int canRepair() { return 1; }

    /** Asks the unit for its firmware (a read-to-close "/dinfo") and compares the number
        UnitProtocol::readFirmwareNumber reads from it.
        @returns 1 the unit's firmware number is lower than the required version; 0 it is not
                 lower, or it cannot be found (no marker, a reply of 5 to 199 bytes, a version
                 text cut short by the reply's end); -5 the request failed, the reply holds
                 "Error 404" or is shorter than 5 bytes (each with its log line).
        Worker thread; blocks for at most the link's time-outs.
    */
    int checkLorventFirmware();

    /** Set by the owner when it goes; the check ends through pleaseExit, not through this. */
    std::atomic<std::uint8_t> abortFlag { 0 };

private:
    GlobalData* globalData;
    DeviceDefinition* definition;
    TCPIP* tcpip;
    int requiredVersion;
    int secondNumber;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateDevice)
};

/** Runs one firmware check on a worker thread and hands its result (see
    UpdateDevice::checkLorventFirmware) to onResult on the message thread.

    The worker copies nothing from an editor: it borrows only the instance's objects, which
    outlive the instance's counted workers. onResult must not hold a plain editor pointer (use a
    Component::SafePointer); it is not called once pleaseExit is set.

    @param startWorker  starts a counted worker of the instance (VelmoraProcessor's)
    @returns false when the worker could not be started
*/
bool startFirmwareCheck (const std::function<bool (std::function<void()>)>& startWorker, TCPIP* tcpip,
                         GlobalData* globalData, DeviceDefinition* definition,
                         std::function<void (int result)> onResult);

/** One check with an UpdateOrRepair, on the calling (worker) thread.
    @returns UpdateDevice::checkLorventFirmware's result
*/
int runFirmwareCheck (TCPIP* tcpip, GlobalData* globalData, DeviceDefinition* definition);

/** The worker body: logs "updatedeviceasync start", runs the check with an UpdateOrRepair,
    posts the result, logs "updatedeviceasync ende".
*/
void updateDeviceAsync (TCPIP* tcpip, GlobalData* globalData, DeviceDefinition* definition,
                        std::function<void (int result)> onResult);

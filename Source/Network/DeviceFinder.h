#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

class Broadcast;
class DeviceDefinition;
class GlobalData;
class TCPIP;

/** Finds the unit this plug-in instance is to control and checks that it is the right one.

    First the address saved in "IP.txt": probed over TCP, then its "/dinfo" reply must carry
    the device-type word and the saved serial (any serial, when none is saved). Else a UDP
    discovery (Broadcast) and a choice among the units that answered. Candidates are only
    probed (TCPIP::useAddress); the unit taken is saved as the instance's unit (TCPIP::SetIP)
    and has its serial ("/dinfo") and status port ("/info") read into GlobalData; several
    candidates, or one with another serial, leave an alert request for the editor instead;
    nothing found ends the search as not found. Everything that matters is left in
    GlobalData (see findDevice).

    One finder per search: a worker thread creates it, calls findDevice() once and deletes
    it. It owns none of the objects it is given; they must outlive it. Every step blocks the
    calling thread (TCP probes, HTTP requests, discovery windows), never for long, and
    GlobalData::pleaseExit ends each wait early: never run it on the message thread.
*/
class DeviceFinder
{
public:
    /** Bounds of the TCP probe of a candidate. The defaults are the unit's; tests may shorten
        them. The discovery's windows are set on the Broadcast object.
    */
    struct Timing
    {
        int probeMs = 5000; ///< one try's wait for the connect to stand
        int probeTries = 3; ///< tries before a candidate counts as unreachable
    };

    /** The pointers are borrowed. Both creators pass the same definition twice: the first
        gives the log tag, the second the device-type word.
    */
    DeviceFinder (DeviceDefinition* logDefinition, TCPIP* tcpip, Broadcast* broadcast,
                  DeviceDefinition* typeDefinition, GlobalData* globalData);

    /** Logs 99 "DeviceFinder ende". */
    ~DeviceFinder();

    //==============================================================================
    /** The whole search. Raises GlobalData::finderRunning, and leaves clearing it to the
        thread that runs the search, as that thread's last act.

        Left in GlobalData:
        - found (saved address or discovery): serial (unless it could not be read: the saved
          one stays), udpPort (0 when it could not be read), the unit address (discovery),
          deviceConnected and deviceInfoChanged, then awaitingDevice cleared; through the
          saved address also checkIdle raised (the re-discovery may run again);
        - a single responder with another serial: showWrongSerialAlert, its name in entry 0 of
          deviceNames; awaitingDevice stays set;
        - every responder driven by another instance: showAllOccupiedAlert with their
          addresses as the choice list; awaitingDevice stays set;
        - several responders, none taken: showChooseDeviceAlert (no serial saved) or
          showOtherDevicesAlert, and the serials and names of those with another serial;
          awaitingDevice stays set;
        - nothing usable: awaitingDevice cleared, deviceConnected left clear;
        - on the master, after each discovery: the units it found, less those the search could
          not reach or found to be no unit, as its unit lists (GlobalData::setSearchResult),
          which the mailbox offers to the other instances while the master has no unit.

        @returns 1 found or an alert requested; -1 nothing found (also after pleaseExit); else
                 the result of the last SearchByBroadcast (-1, -2)
    */
    int findDevice();

    /** Checks the address saved in "IP.txt" (and makes it the link's address; it is saved
        and recorded as the instance's unit only by findDevice, once it proves to be the unit).
        @returns 1 the right unit; -1 a unit answers but is not the right one (or its reply is
                 bad); -2 not reachable; -3 no address saved; -4 "IP.txt" not read; -5 another
                 instance of this process drives it
    */
    int LoadAndCheck();

    /** Runs a discovery and picks among the units that answered, in the order found.
        @returns 1 a unit was taken; 2 the only responder has another serial; 10 several
                 responders, none taken, no serial saved; 12 the same with a serial saved;
                 20 every responder is driven by another instance (their addresses are the
                 choice list);
                 -10 no responder; -2 the only responder is unreachable; -1 the only responder
                 is not the right unit
    */
    int SearchByBroadcast();

    /** Asks the unit at the link's address for "/dinfo".
        @param index  the candidate's 1-based place in the discovery lists; a unit with another
                      serial has its name stored in entry index - 1 of GlobalData::deviceNames
        @returns 1 right type and the saved serial (or none saved); 2 right type, another
                 serial; -1 bad reply or wrong type; -2 the request failed
    */
    int CheckRightDevice (int index);

    /** Up to Timing::probeTries TCP probes of port 80 at the link's address.
        @returns 1 a connection was accepted; -1 otherwise (refused, silent, not an address,
                 or pleaseExit set, which also ends a wait early)
    */
    int IsReachable();

    /** @returns the serial from the unit's "/dinfo" reply (the ten characters after
                 "{SNR: " and a quote, fewer if the reply ends first), or "Error" when the
                 request failed, the reply is bad or carries no serial
    */
    std::string GetSerialFromDevice();

    /** @returns the status-datagram port from the unit's "/info" reply, or 0 when the request
                 failed or the reply carries no port within 1 to 65535 (0 means "still to be
                 asked for"); every 0 is logged as 99999 "ACHTUNG PORT NICHT GEFUNDEN"
    */
    int GetDevicePort();

    /** @returns the unit's name from a "/dinfo" reply: at most 30 characters starting 8 after
                 "dname:", cut before a double quote; empty when the reply has no name;
                 "Exit" once GlobalData::pleaseExit is set
    */
    std::string GetDName (const std::string& reply);

    /** The serial and status-port reads themselves, for the processor's polling loop too,
        which asks the same of the unit and logs under its own source-file name. Calling
        thread; they block for the requests' bounded time.
    */
    static std::string ReadSerial (TCPIP& tcpip, const std::string& logTag, const char* logSource);
    static int ReadStatusPort (TCPIP& tcpip, const std::string& logTag, const char* logSource);

    /** Whether the unit at the link's address answers as a unit: a connection within the probe
        bounds, then a "/dinfo" reply that is not bad and carries the device-type word, as a
        search asks of every candidate (the serial is not asked for). Calling thread; blocks for
        up to timing.probeTries × timing.probeMs plus one request, less once
        GlobalData::pleaseExit is set, which makes it false.
    */
    static bool answersAsUnit (TCPIP& tcpip, const std::string& deviceType, const Timing& timing);

    //==============================================================================
    /** Whether the saved address is passed over while another instance of this process
        drives that unit (the default). Off for the editor's search, where the user typed the
        address. Discovery always passes over units that other instances drive.
    */
    void setPassOverSavedUnitInUse (bool passOver) { passOverSavedUnitInUse = passOver; }

    void setTiming (const Timing& newTiming) { timing = newTiming; }
    Timing getTiming() const { return timing; }

private:
    bool exiting() const;
    bool drivenByAnother (const std::string& address) const;
    bool isBadReply (const std::string& reply) const;
    void readSerialAndPort();
    void log (int code, const juce::String& message, int line) const;

    DeviceDefinition* logDefinition;
    TCPIP* tcpip;
    Broadcast* broadcast;
    DeviceDefinition* typeDefinition;
    GlobalData* globalData;
    Timing timing;
    bool passOverSavedUnitInUse = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceFinder)
};

/** Claims this instance's device search before its thread starts: raises
    GlobalData::finderRunning from 0 to 1 in one step. Searches of one instance share its link
    address, discovery lists and flag, so a second one is refused while one runs; the thread
    that runs the claimed search clears the flag as its last act. Any thread.
    @returns false, changing nothing, while a search of this instance runs
*/
bool claimDeviceSearch (GlobalData& globalData);

/** The master's decision to search, for the processor's tick and whatever plays it: an
    instance that has just become master (the first of the process, or promoted when the
    master went) and has no unit searches once, as a first master does; a search of this
    instance that runs already serves instead. Takes the request (GlobalData::masterSearchDue)
    either way. Any thread.
    @returns true when the caller is to start the search thread; the search is claimed
             (GlobalData::finderRunning raised), so a thread that cannot start must clear it
*/
bool claimMasterSearch (GlobalData& globalData);

/** Runs a search body on its thread, catching whatever it throws: nothing may leave a
    detached thread, or the host process ends. What was caught is logged with code 98.
    @returns false when the body threw
*/
bool runSearchCaught (const std::function<void()>& search, const char* logSource, const std::string& logTag,
                      const char* threadName);

/** The body of the thread that the editor starts after the user confirms an address on its
    page 5: runs one search with a finder of its own, then clears GlobalData::finderRunning
    as its very last act (the starter claims it with claimDeviceSearch before the thread
    starts, and starts no thread when that is refused), so whoever waits
    for that flag may free every object passed here once it reads 0.

    @param timing        the probe bounds; the defaults are the unit's
    @param addressTyped  the user typed the saved address: it is looked at whoever drives it;
                         otherwise (an address chosen in an alert, or none) a unit another
                         instance drives is passed over, as every search does
*/
void delegatorFindDeviceFromEditor (DeviceDefinition* definition, TCPIP* tcpip, Broadcast* broadcast,
                                    GlobalData* globalData, DeviceFinder::Timing timing = {},
                                    bool addressTyped = true);

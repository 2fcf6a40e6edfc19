#pragma once

#include "Core/InstanceWorkers.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

class Broadcast;
class GlobalData;
class TCPIP;

/** The master's re-discovery: keeps the list of units on the network current while the
    plug-in runs.

    Every 10 seconds (and at once through StartCheckNow) it starts one check on a worker
    thread, unless one still runs: the check waits for a running device search, runs one
    discovery with the master's Broadcast and stores the units found, and which of them no
    instance of the process uses, in GlobalData as one step (GlobalData::SetCheckResult).
    GlobalData::checkIdle is 0 from the moment a check is decided until the check's end, unless
    a device search that took the saved address raises it meanwhile: the next tick then starts
    a second check, whose discovery waits for the first one's.

    Created by the processor on the master once a unit is connected, or once the master's own
    search has ended without one; owned by it. The check
    threads are counted: GlobalData::pleaseExit ends their waits, and the destructor waits
    for them. The objects passed in are borrowed and must outlive this one.
*/
class MasterDeviceChecker : private juce::Timer
{
public:
    struct Timing
    {
        int intervalMs = 10000; ///< between two timer ticks
        int searchStepMs = 10;  ///< the wait for a running device search
    };

    /** Stores the pointers and starts the timer (unless runOnTimer is false: tests call tick()). */
    MasterDeviceChecker (GlobalData* globalData, TCPIP* tcpip, Broadcast* broadcast, Timing timing,
                         bool runOnTimer = true);

    /** The same with the product's 10 s interval. */
    MasterDeviceChecker (GlobalData* globalData, TCPIP* tcpip, Broadcast* broadcast);

    /** Logs 99 "MasterDeviceChecker ende", stops the timer and waits for a running check
        (set GlobalData::pleaseExit first to end it early). Message thread, or after
        stopChecking() was called there or under the message-manager lock.
    */
    ~MasterDeviceChecker() override;

    //==============================================================================
    /** Starts a check now, unless one runs. Writes no log line. Any thread. */
    void StartCheckNow();

    /** Stops the timer, for the instance's end: from now on no check begins, and one whose
        thread has not yet begun never does (checkIdle is given back at once). Message thread,
        or any thread holding the message-manager lock.
    */
    void stopChecking();

    /** One timer tick now, on the calling thread (tests). */
    void tick() { timerCallback(); }

    /** Checks started and not yet ended. */
    int getRunningChecks() const noexcept { return checks.running(); }

private:
    friend void delegatorCheck (MasterDeviceChecker*);

    void timerCallback() override;
    bool startCheck();

    GlobalData* globalData;
    TCPIP* tcpip; // kept for the owner's sake; a check does not use it
    Broadcast* broadcast;
    const Timing timing;
    InstanceWorkers checks { "MasterDeviceChecker", "Velmora" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterDeviceChecker)
};

/** The master's decision to create its checker, for the processor's tick and whatever plays
    it: once per instance, on the master (the first one, or one promoted when the master went),
    when it has a unit or its own search has ended without one. Raises
    GlobalData::checkerCreated. Any thread.
    @returns true when the caller is to create the checker and start its first check
*/
bool claimMasterChecker (GlobalData& globalData);

/** One check; runs on a worker thread that its MasterDeviceChecker counts. */
void delegatorCheck (MasterDeviceChecker* checker);

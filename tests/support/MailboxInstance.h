#pragma once

#include "Core/GlobalData.h"
#include "Core/SafeAndLoad.h"
#include "Core/VelmoraDefinition.h"
#include "Network/PluginCommunication.h"
#include "Network/TCPIP.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/** Mailbox waits short enough for tests; every step still polls, as the product's do. */
inline PluginCommunication::Timing quickMailboxTiming()
{
    PluginCommunication::Timing timing;
    timing.tickMs = 5;
    timing.registerStepMs = 1;
    timing.requestStepMs = 2;
    timing.flagStepMs = 1;
    timing.takenStepMs = 2;
    timing.occupiedStepMs = 1;
    timing.probeMs = 300;
    timing.probeTries = 2;
    return timing;
}

/** The objects one instance's mailbox works with, as the processor builds them, and the
    mailbox itself, driven by tick() (no timer) unless asked for one. Message thread.
*/
struct MailboxInstance
{
    explicit MailboxInstance (PluginCommunication::Timing timing = quickMailboxTiming(), bool onTimer = false)
    {
        mailbox = std::make_unique<PluginCommunication> (&globalData, &tcpip, &safeAndLoad, &definition,
                                                         timing, onTimer);
    }

    /** As the processor's destructor does: pleaseExit first, then the mailbox. */
    ~MailboxInstance()
    {
        globalData.SetPleaseExit();
        mailbox.reset();
    }

    int number() const { return mailbox->getInstanceNumber(); }

    /** Makes a master's lists settled: its first search and check have ended with these units
        found and ownIp as its own unit ("" for none).
    */
    void settleMaster (const std::vector<std::string>& units, const std::string& ownIp)
    {
        globalData.SetInstanceIp (1, ownIp);
        globalData.deviceConnected = ownIp.empty() ? 0 : 1;
        globalData.SetCheckResult (units, std::vector<std::string> (units.size(), "VM1"));
        globalData.checksEnded = 1;
        globalData.searchesEnded = 1;
        globalData.awaitingDevice = 0;
        globalData.finderRunning = 0;
        globalData.checkIdle = 1;
    }

    VelmoraDefinition definition;
    GlobalData globalData { &definition };
    SafeAndLoad safeAndLoad { &globalData, &definition };
    TCPIP tcpip { &safeAndLoad, &globalData, &definition };
    std::unique_ptr<PluginCommunication> mailbox;
};

/** Saves the unit address of the instance with this number ("1" is the master's folder), as
    that instance would have saved it in an earlier session.
*/
inline void saveUnitAddress (int number, const std::string& address)
{
    VelmoraDefinition definition;
    GlobalData g (&definition);
    g.isMaster = number == 1 ? 1 : 0;
    g.slaveNumber = number;
    SafeAndLoad (&g, &definition).SafeFiles ("IP", address);
}

/** Ticks every instance (nullptr entries skipped) and runs step, every millisecond, until
    condition holds. @returns false at the time-out.
*/
inline bool tickUntil (const std::vector<MailboxInstance*>& instances, const std::function<bool()>& condition,
                       int timeoutMs = 10000, const std::function<void()>& step = {})
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        for (auto* instance : instances)
            if (instance != nullptr)
                instance->mailbox->tick();

        if (step)
            step();

        if (condition())
            return true;

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

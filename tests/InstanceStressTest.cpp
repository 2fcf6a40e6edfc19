// Whole processors created and destroyed in a seeded random order on a host thread while the
// message thread runs their timers; and the mailbox on its real timings.

#include "Core/GlobalData.h"
#include "Network/PluginCommunication.h"
#include "Plugin/VelmoraProcessor.h"

#include "support/Heartbeat.h"
#include "support/LoopbackUnit.h"
#include "support/MailboxInstance.h"
#include "support/PumpUntil.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// The longest wait of a message. A sanitized build runs the processor's own construction
// (image decoding under the message-manager lock) several times slower, so it is held to the
// plug-in's hard limit of 1 s instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double heartbeatBoundMs = 1000.0;
#else
constexpr double heartbeatBoundMs = 200.0;
#endif

unsigned stressSeed()
{
    if (const char* fixed = std::getenv ("VELMORA_STRESS_SEED"))
        return (unsigned) std::strtoul (fixed, nullptr, 10);

    return (unsigned) Clock::now().time_since_epoch().count();
}

/** What must hold after every step, checked from the host thread. @returns "" or the fault. */
std::string checkInstances (const std::vector<std::unique_ptr<VelmoraProcessor>>& live)
{
    std::ostringstream fault;
    std::set<int> numbers;
    int masters = 0;

    for (const auto& p : live)
    {
        masters += p->getGlobalData()->isMaster.load();

        if (! numbers.insert (p->getPluginCommunication()->getInstanceNumber()).second)
            fault << "number " << p->getPluginCommunication()->getInstanceNumber() << " twice; ";
    }

    if (masters != (live.empty() ? 0 : 1))
        fault << masters << " masters among " << live.size() << "; ";

    const auto registered = PluginCommunication::getLiveNumbers();

    if (std::set<int> (registered.begin(), registered.end()) != numbers)
        fault << "the tables list other numbers than the live instances hold; ";

    return fault.str();
}
} // namespace

//==============================================================================
// Catches colliding numbers, no master or two, messages left behind by a removed instance,
// a destroy that hangs or blocks the message thread, and slaves without the master's list,
// under the orders in which hosts create and destroy instances.
TEST (InstanceStressTest, RandomCreateAndDestroyOnAHostThread)
{
    TempHome home;
    const unsigned seed = stressSeed();
    SCOPED_TRACE ("seed " + std::to_string (seed) + " (VELMORA_STRESS_SEED repeats it)");

    std::vector<std::unique_ptr<VelmoraProcessor>> live;
    std::string failure;
    std::atomic<bool> hostDone { false };
    double slowestDestroyMs = 0.0;

    std::thread host (
        [&]
        {
            std::mt19937 random (seed);

            const auto destroy = [&] (std::unique_ptr<VelmoraProcessor> processor)
            {
                const int n = processor->getPluginCommunication()->getInstanceNumber();
                const auto start = Clock::now();
                processor.reset();
                const double ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
                slowestDestroyMs = std::max (slowestDestroyMs, ms);

                if (ms > 3000.0)
                    failure +=
                        "destroying number " + std::to_string (n) + " took " + std::to_string (ms) + " ms; ";

                for (int k = PluginCommunication::masterSlot; k <= PluginCommunication::highestNumber; ++k)
                    if (PluginCommunication::getMessage (k).sender == n
                        && PluginCommunication::getMessage (k).code != 0)
                        failure += "a message of removed number " + std::to_string (n) + " in slot "
                                   + std::to_string (k) + "; ";

                if (PluginCommunication::getMessage (n).code != 0)
                    failure += "removed number " + std::to_string (n) + " has a message; ";
            };

            for (int step = 0; step < 40 && failure.empty(); ++step)
            {
                const int action = (int) (random() % 3);

                if (action == 0 || live.empty())
                {
                    if (live.size() < 6)
                        live.push_back (std::make_unique<VelmoraProcessor>());
                }
                else if (action == 1)
                {
                    const auto i = random() % live.size();
                    auto victim = std::move (live[i]);
                    live.erase (live.begin() + (std::ptrdiff_t) i);
                    destroy (std::move (victim));
                }
                else
                {
                    // As hosts do while scanning: created and destroyed at once.
                    destroy (std::make_unique<VelmoraProcessor>());
                }

                const auto fault = checkInstances (live);

                if (! fault.empty())
                    failure += "step " + std::to_string (step) + ": " + fault;
            }

            if (live.empty())
                live.push_back (std::make_unique<VelmoraProcessor>());

            if (live.size() < 3)
                live.push_back (std::make_unique<VelmoraProcessor>());

            hostDone = true;
        });

    Heartbeat heartbeat;
    pumpUntil ([&] { return hostDone.load(); }, 100000, 5);
    host.join();

    ASSERT_TRUE (failure.empty()) << failure;
    EXPECT_LT (slowestDestroyMs, 3000.0);

    // The master's list reaches every slave.
    VelmoraProcessor* master = nullptr;
    for (auto& p : live)
        if (p->getGlobalData()->isMaster != 0)
            master = p.get();

    ASSERT_NE (master, nullptr);

    // A master without a unit offers what its own search and then its re-discovery find: a
    // search or check that ends after the list below would rightly put its own (empty) finding
    // in its place. The next check comes only after the interval.
    auto* masterData = master->getGlobalData();
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            return masterData->masterSearchDue == 0 && masterData->finderRunning == 0
                   && masterData->checksEnded > 0 && masterData->checkIdle != 0;
        },
        30000, 5));
    master->getGlobalData()->SetCheckResult ({ liveUnitAddress (1), liveUnitAddress (2) }, { "VM1", "VM2" });

    EXPECT_TRUE (pumpUntil (
        [&]
        {
            for (auto& p : live)
            {
                auto* g = p->getGlobalData();

                if (g->knownDeviceCount != 2 || g->getKnownDeviceIp (1) != liveUnitAddress (1)
                    || g->getKnownDeviceIp (2) != liveUnitAddress (2))
                    return false;
            }

            return true;
        },
        10000, 5));

    EXPECT_LE (heartbeat.worstMs(), heartbeatBoundMs) << "the message thread was blocked";

    std::atomic<bool> cleared { false };
    std::thread closer (
        [&]
        {
            live.clear();
            cleared = true;
        });
    EXPECT_TRUE (pumpUntil ([&] { return cleared.load(); }, 30000, 5));
    closer.join();
    EXPECT_EQ (PluginCommunication::getInstanceCount(), 0);
}

// Catches a mailbox that only works with the test's short steps: two slaves get their saved
// units on the product's timer and waits, the second registering only after a real wait for
// the master's inbox (held by the first's registration), and the message thread stays free.
TEST (InstanceStressTest, ConversationOnTheRealTimings)
{
    TempHome home;

    saveUnitAddress (2, liveUnitAddress (2));
    saveUnitAddress (3, liveUnitAddress (3));

    Heartbeat heartbeat;
    MailboxInstance master (PluginCommunication::Timing(), true);
    master.settleMaster ({ liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) },
                         liveUnitAddress (1));
    MailboxInstance first (PluginCommunication::Timing(), true);

    // The master cannot tick while this (the message thread) waits: the inbox stays full.
    const auto deadline = Clock::now() + std::chrono::seconds (5);
    while (PluginCommunication::getMessage (PluginCommunication::masterSlot).code
               != PluginCommunication::registerCode
           && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    ASSERT_EQ (PluginCommunication::getMessage (PluginCommunication::masterSlot).sender, first.number());
    MailboxInstance second (PluginCommunication::Timing(), true);

    ASSERT_TRUE (pumpUntil (
        [&]
        {
            for (int k = PluginCommunication::masterSlot; k <= PluginCommunication::highestNumber; ++k)
                if (PluginCommunication::getMessage (k).code != 0)
                    return false;

            // The master takes a message out of its slot before it records it.
            return first.globalData.deviceConnected == 1 && second.globalData.deviceConnected == 1
                   && first.mailbox->getRunningThreads() == 0 && second.mailbox->getRunningThreads() == 0
                   && ! master.globalData.getInstanceIp (2).empty()
                   && ! master.globalData.getInstanceIp (3).empty();
        },
        15000, 5));

    EXPECT_EQ (first.tcpip.GetIP(), liveUnitAddress (2));
    EXPECT_EQ (second.tcpip.GetIP(), liveUnitAddress (3));
    EXPECT_EQ (master.globalData.getInstanceIp (2), liveUnitAddress (2));
    EXPECT_EQ (master.globalData.getInstanceIp (3), liveUnitAddress (3));
    EXPECT_LE (heartbeat.worstMs(), heartbeatBoundMs) << "the message thread was blocked";
}

// A worker thread that the system schedules late, after its instance began to close: the
// instance must not wait for it, and it must never begin its body, which would borrow what the
// instance has freed meanwhile.
#include "Core/InstanceWorkers.h"
#include "Network/MasterDeviceChecker.h"
#include "Platform/SystemClock.h"
#include "support/EditorFixture.h"
#include "support/LoopbackUnit.h"

#include "UnitSim.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/** Correctness bound of closing: every wait ends soon after pleaseExit. */
constexpr auto closeBound = 1s;

long long msSince (Clock::time_point start)
{
    return (long long) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}

/** Holds every worker of the process before its first line, for as long as it lives or until
    released; a worker is let go after 30 s at the latest (far beyond any bound of the tests,
    also under a sanitizer), so that a destructor that waits for held workers fails the test
    instead of hanging it.
*/
class WorkerHold
{
public:
    WorkerHold()
    {
        InstanceWorkers::setBeforeFirstLineForTests ([state = state] (const char* name)
                                                     { state->hold (name); });
    }

    ~WorkerHold()
    {
        InstanceWorkers::setBeforeFirstLineForTests (nullptr);

        if (state != nullptr)
            release();
    }

    /** Waits until the workers named (each at least once) are held. */
    bool waitUntilHeld (const std::set<std::string>& wanted, Clock::duration limit)
    {
        std::unique_lock<std::mutex> guard (state->lock);
        return state->changed.wait_for (guard, limit,
                                        [&]
                                        {
                                            for (const auto& name : wanted)
                                                if (state->held.count (name) == 0)
                                                    return false;
                                            return true;
                                        });
    }

    /** Waits until n workers are held at once. */
    bool waitUntilHeld (int n, Clock::duration limit)
    {
        std::unique_lock<std::mutex> guard (state->lock);
        return state->changed.wait_for (guard, limit, [&] { return state->waiting >= n; });
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> guard (state->lock);
            state->released = true;
        }

        state->changed.notify_all();
    }

    /** Releases the held workers and waits until every thread that passed the hook has ended
        (each keeps a copy of the hook until its last act).
    */
    bool releaseAndWaitForThreadsToEnd (Clock::duration limit)
    {
        InstanceWorkers::setBeforeFirstLineForTests (nullptr);
        release();
        std::weak_ptr<State> watch = state;
        state.reset();
        return waitFor ([&watch] { return watch.expired(); }, limit);
    }

private:
    struct State
    {
        void hold (const char* name)
        {
            std::unique_lock<std::mutex> guard (lock);
            held.insert (name);
            ++waiting;
            changed.notify_all();
            changed.wait_for (guard, 30s, [this] { return released; });
            --waiting;
        }

        std::mutex lock;
        std::condition_variable changed;
        std::set<std::string> held;
        int waiting = 0;
        bool released = false;
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};

//==============================================================================
// Workers the system has not scheduled when their instance closes: closing must not wait for
// them, must undo what was claimed for them, and their bodies must never run.
TEST (InstanceWorkersTest, WorkersNotYetBegunNeverBeginOnceClosed)
{
    WorkerHold hold;
    auto bodies = std::make_shared<std::atomic<int>> (0);
    std::atomic<int> undone { 0 };

    {
        InstanceWorkers workers ("InstanceWorkersTest", "Velmora");

        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE (workers.start (
                "held", [bodies] { ++*bodies; }, [&undone] { ++undone; }));

        ASSERT_TRUE (hold.waitUntilHeld (3, 10s));
        EXPECT_EQ (workers.running(), 3);

        const auto start = Clock::now();
        workers.close();
        workers.waitForAll();
        EXPECT_LT (Clock::now() - start, closeBound) << "closing took " << msSince (start) << " ms";

        EXPECT_EQ (undone.load(), 3) << "what was claimed for the workers was not given back";
        EXPECT_EQ (workers.running(), 0);

        // Nothing begins after the close either, and the caller's claim is given back at once.
        EXPECT_FALSE (workers.start (
            "late", [bodies] { ++*bodies; }, [&undone] { ++undone; }));
        EXPECT_EQ (undone.load(), 4);
    }

    ASSERT_TRUE (hold.releaseAndWaitForThreadsToEnd (10s));
    EXPECT_EQ (bodies->load(), 0) << "a worker began its body after its instance closed";
    EXPECT_EQ (undone.load(), 4);
}

// A body that began before the close is the instance's to wait for: waitForAll must not return
// while it runs, and nothing of it may be undone as if it never ran.
TEST (InstanceWorkersTest, BodyThatBeganBeforeTheCloseIsWaitedFor)
{
    InstanceWorkers workers ("InstanceWorkersTest", "Velmora");
    std::promise<void> began, mayEnd;
    auto mayEndFuture = mayEnd.get_future().share();
    std::atomic<bool> ended { false };
    std::atomic<int> undone { 0 };

    ASSERT_TRUE (workers.start (
        "running",
        [&began, mayEndFuture, &ended]
        {
            began.set_value();
            mayEndFuture.wait();
            ended = true;
        },
        [&undone] { ++undone; }));

    ASSERT_EQ (began.get_future().wait_for (10s), std::future_status::ready);
    workers.close();

    auto waited = std::async (std::launch::async,
                              [&workers, &ended]
                              {
                                  workers.waitForAll();
                                  return ended.load();
                              });

    EXPECT_EQ (waited.wait_for (50ms), std::future_status::timeout)
        << "waitForAll left a running body behind";
    mayEnd.set_value();
    ASSERT_EQ (waited.wait_for (10s), std::future_status::ready);
    EXPECT_TRUE (waited.get()) << "waitForAll returned before the body ended";
    EXPECT_EQ (undone.load(), 0);
}

// Whether a body begins and whether the instance has closed must be one decision: over random
// schedules, each worker either ran its body whole before waitForAll returned, or had its
// claim given back by close() and never begins.
TEST (InstanceWorkersTest, EachWorkerEitherRunsBeforeTheWaitEndsOrNeverBegins)
{
    constexpr int workerCount = 8;

    struct Record
    {
        std::array<std::atomic<int>, workerCount> began {}, ended {}, undone {};
    };

    std::vector<unsigned> failing;

    for (unsigned seed = 1; seed <= 200; ++seed)
    {
        auto record = std::make_shared<Record>();
        std::mt19937 random (seed);
        std::vector<int> delaysUs;
        for (int i = 0; i < workerCount * 2; ++i)
            delaysUs.push_back ((int) (random() % 400));

        auto next = std::make_shared<std::atomic<int>> (0);
        InstanceWorkers::setBeforeFirstLineForTests (
            [delaysUs, next] (const char*)
            {
                std::this_thread::sleep_for (
                    std::chrono::microseconds (delaysUs[(size_t) (next->fetch_add (1) % workerCount)]));
            });

        bool ok = true;
        {
            InstanceWorkers workers ("InstanceWorkersTest", "Velmora");

            for (int i = 0; i < workerCount; ++i)
                workers.start (
                    "random",
                    [record, i, us = delaysUs[(size_t) (workerCount + i)]]
                    {
                        ++record->began[(size_t) i];
                        std::this_thread::sleep_for (std::chrono::microseconds (us));
                        ++record->ended[(size_t) i];
                    },
                    [record, i] { ++record->undone[(size_t) i]; });

            std::this_thread::sleep_for (std::chrono::microseconds (random() % 600));
            workers.close();
            workers.waitForAll();

            for (size_t i = 0; i < workerCount; ++i)
                ok = ok && record->began[i] + record->undone[i] == 1 && record->ended[i] == record->began[i];
        }

        InstanceWorkers::setBeforeFirstLineForTests (nullptr);

        // The threads still in their delay must find their bodies dropped.
        std::weak_ptr<std::atomic<int>> watch = next;
        next.reset();
        ok = waitFor ([&watch] { return watch.expired(); }, 10s) && ok;

        for (size_t i = 0; i < workerCount; ++i)
            ok = ok && record->began[i] + record->undone[i] == 1;

        if (! ok)
            failing.push_back (seed);
    }

    EXPECT_TRUE (failing.empty()) << "failing seeds: " << ::testing::PrintToString (failing);
}

//==============================================================================
/** An instance linked to a simulated unit, with its re-discovery, as the device menu leaves it. */
class UnloadTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        unit = startTestUnit();
        ASSERT_NE (unit, nullptr);
        EditorFixture::SetUp();

        global().SetIP (unit->getAddress());
        global().ipChanged = 1;
        global().setDeviceConnected (1);
        global().awaitingDevice = 0;

        ASSERT_TRUE (waitFor (
            [this]
            {
                processor->runTimerTickNow();
                pump (5);
                return processor->areValuesRead() && processor->getMasterDeviceChecker() != nullptr
                       && global().checkIdle != 0;
            },
            20s))
            << "the instance never linked to the unit";
    }

    void TearDown() override
    {
        EditorFixture::TearDown();
        unit.reset();
    }

    juce::String logText()
    {
        return home.getAppData()
            .getChildFile ("Orsolent/Velmora")
            .getChildFile (juce::String (SystemClock::currentLocalDate()) + ".txt")
            .loadFileAsString();
    }

    std::unique_ptr<UnitSim> unit;
};

// Removing the plug-in waited for the editor's workers (image loader, update check, firmware
// check), a status receive and a re-discovery that had not yet run a line, for as long as the
// system took to schedule them: seconds on a loaded machine.
TEST_F (UnloadTest, WorkersHeldBeforeTheirFirstLineNeitherDelayNorOutliveTheInstance)
{
    ASSERT_TRUE (waitFor ([this] { return processor->receiveRunning == 0; }, 10s));
    const int logBefore = logText().length();
    WorkerHold hold;

    processor->getMasterDeviceChecker()->StartCheckNow();
    processor->runTimerTickNow(); // a status receive in the steady state

    auto editor = openEditor (*processor);
    editor->runTimerTickNow(); // the firmware check, for the unit that is connected

    const std::set<std::string> editorWorkers { "asyncImages", "delegatorCallHome", "updateDeviceAsync" };
    const std::set<std::string> instanceWorkers { "delegatorCheck", "delegatorReceiveAndRead" };
    ASSERT_TRUE (hold.waitUntilHeld (editorWorkers, 10s));
    ASSERT_TRUE (hold.waitUntilHeld (instanceWorkers, 10s));

    editor.reset();

    const auto start = Clock::now();
    processor.reset();
    EXPECT_LT (Clock::now() - start, closeBound) << "the destructor took " << msSince (start) << " ms";

    ASSERT_TRUE (hold.releaseAndWaitForThreadsToEnd (10s));

    // Each body's first line logs; none may appear.
    const auto log = logText().substring (logBefore);
    for (const char* firstLine : { "99:::async images start", "99:::call home start",
                                   "99:::updatedeviceasync start", "99:::Check Device Thread started" })
        EXPECT_FALSE (log.contains (firstLine)) << firstLine;

    EXPECT_TRUE (log.contains ("99:::processor 11 ende"));
}
} // namespace

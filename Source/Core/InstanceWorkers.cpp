#include "InstanceWorkers.h"

#include "Core/Log.h"
#include "Platform/SystemClock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

/** What a worker's thread keeps of its instance: it holds this by a shared pointer, so it may
    outlive the InstanceWorkers it came from; nothing else of the instance is left to a thread
    whose body never began.
*/
struct InstanceWorkers::Shared
{
    Shared (std::string source, std::string tag)
        : logSource (std::move (source)),
          logTag (std::move (tag))
    {
    }

    struct Waiting
    {
        std::function<void()> body, ifNeverRuns;
    };

    const std::string logSource, logTag;

    std::mutex lock;
    std::condition_variable changed; // a body ended, or close() dropped the waiting ones

    // Under lock: a thread takes its body out of `waiting` only while `closed` is false, and
    // close() empties `waiting` as it sets `closed`. So a body either began before the
    // instance closed, and is counted in runningBodies, or it never begins.
    bool closed = false;
    int runningBodies = 0;
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, Waiting> waiting;
};

namespace
{
struct TestHook
{
    std::mutex lock;
    std::function<void (const char*)> beforeFirstLine;
};

// Never destroyed: a detached worker may still start while the process exits.
TestHook& testHookState()
{
    static auto* state = new TestHook();
    return *state;
}

std::function<void (const char*)> testHook()
{
    auto& state = testHookState();
    const std::lock_guard<std::mutex> guard (state.lock);
    return state.beforeFirstLine;
}

void runCaught (const std::function<void()>& body, const char* name, const std::string& logSource,
                const std::string& logTag)
{
    try
    {
        body();
    }
    catch (const std::exception& e)
    {
        Log (98, juce::String (name) + ": " + e.what(), logSource, __LINE__, logTag);
    }
    catch (...)
    {
        Log (98, juce::String (name) + ": unknown exception", logSource, __LINE__, logTag);
    }
}
} // namespace

InstanceWorkers::InstanceWorkers (std::string source, std::string tag)
    : shared (std::make_shared<Shared> (std::move (source), std::move (tag)))
{
}

InstanceWorkers::~InstanceWorkers()
{
    close();
}

bool InstanceWorkers::start (const char* name, std::function<void()> body, std::function<void()> ifNeverRuns)
{
    std::uint64_t id = 0;

    {
        std::unique_lock<std::mutex> guard (shared->lock);

        if (shared->closed)
        {
            guard.unlock();

            if (ifNeverRuns != nullptr)
                ifNeverRuns();

            return false;
        }

        id = shared->nextId++;
        shared->waiting.emplace (id, Shared::Waiting { std::move (body), std::move (ifNeverRuns) });
    }

    try
    {
        std::thread (
            [state = shared, id, name, beforeFirstLine = testHook()]
            {
                if (beforeFirstLine != nullptr)
                    beforeFirstLine (name);

                std::function<void()> work;

                {
                    const std::lock_guard<std::mutex> guard (state->lock);
                    const auto it = state->waiting.find (id);

                    // The instance closed before this thread was first scheduled: close()
                    // has dropped the body, and the instance may be gone.
                    if (it == state->waiting.end())
                        return;

                    work = std::move (it->second.body);
                    state->waiting.erase (it);
                    ++state->runningBodies;
                }

                runCaught (work, name, state->logSource, state->logTag);

                // What the body captured goes while the instance still waits for it.
                work = nullptr;

                {
                    const std::lock_guard<std::mutex> guard (state->lock);
                    --state->runningBodies;
                }

                state->changed.notify_all();
            })
            .detach();
        return true;
    }
    catch (const std::system_error& e)
    {
        Shared::Waiting dropped;

        {
            const std::lock_guard<std::mutex> guard (shared->lock);
            const auto it = shared->waiting.find (id);

            // Unless close() came in between and has undone it already.
            if (it != shared->waiting.end())
            {
                dropped = std::move (it->second);
                shared->waiting.erase (it);
            }
        }

        shared->changed.notify_all();
        Log (98, juce::String ("could not start ") + name + ": " + e.what(), shared->logSource, __LINE__,
             shared->logTag);

        if (dropped.ifNeverRuns != nullptr)
            dropped.ifNeverRuns();

        return false;
    }
}

void InstanceWorkers::close()
{
    std::map<std::uint64_t, Shared::Waiting> dropped;

    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        shared->closed = true;
        dropped.swap (shared->waiting);
    }

    shared->changed.notify_all();

    for (auto& entry : dropped)
        if (entry.second.ifNeverRuns != nullptr)
            entry.second.ifNeverRuns();
}

int InstanceWorkers::running() const
{
    const std::lock_guard<std::mutex> guard (shared->lock);
    return shared->runningBodies + (int) shared->waiting.size();
}

void InstanceWorkers::waitForAll() const
{
    std::unique_lock<std::mutex> guard (shared->lock);
    shared->changed.wait (guard, [this] { return shared->runningBodies == 0 && shared->waiting.empty(); });
}

void InstanceWorkers::waitBounded (const std::function<bool()>& done, int sliceMs, const char* what) const
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > giveUp)
        {
            Log (98, juce::String ("closing without waiting longer for ") + what, shared->logSource, __LINE__,
                 shared->logTag);
            return;
        }

        SystemClock::sleepMilliseconds (sliceMs);
    }
}

void InstanceWorkers::setBeforeFirstLineForTests (std::function<void (const char* name)> hook)
{
    auto& state = testHookState();
    const std::lock_guard<std::mutex> guard (state.lock);
    state.beforeFirstLine = std::move (hook);
}

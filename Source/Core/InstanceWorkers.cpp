#include "InstanceWorkers.h"

#include "Core/Log.h"
#include "Platform/SystemClock.h"

#include <chrono>
#include <system_error>
#include <thread>

InstanceWorkers::InstanceWorkers (std::string source, std::string tag)
    : logSource (std::move (source)),
      logTag (std::move (tag))
{
}

bool InstanceWorkers::start (const char* name, std::function<void()> body)
{
    ++count;

    try
    {
        std::thread (
            [this, name, body = std::move (body)]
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

                // The last act: after this the destructor may free what body used.
                --count;
            })
            .detach();
        return true;
    }
    catch (const std::system_error& e)
    {
        --count;
        Log (98, juce::String ("could not start ") + name + ": " + e.what(), logSource, __LINE__, logTag);
        return false;
    }
}

void InstanceWorkers::waitForAll() const
{
    while (count > 0)
        SystemClock::sleepMilliseconds (1);
}

void InstanceWorkers::waitBounded (const std::function<bool()>& done, int sliceMs, const char* what) const
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > giveUp)
        {
            Log (98, juce::String ("closing without waiting longer for ") + what, logSource, __LINE__,
                 logTag);
            return;
        }

        SystemClock::sleepMilliseconds (sliceMs);
    }
}

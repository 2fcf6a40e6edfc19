#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <iostream>

/** What every check of the test host shares: one result line each, and waits that keep the
    host's message loop running (the plug-in serves its messages on a thread of its own; the
    host's side, such as the VST3 client's parameter edits, needs this one served).
*/
namespace HostChecks
{
/** Prints "ok" or "FAIL" with what was checked. @returns ok. */
inline bool report (bool ok, const juce::String& what)
{
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
    return ok;
}

/** Serves the host's messages until condition holds or timeoutMs have passed.
    @returns whether the condition held.
*/
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (condition())
            return true;

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
}
} // namespace HostChecks

#pragma once

#include <juce_events/juce_events.h>

#include <chrono>

/** Serves the message loop, a step of stepMs at a time, until the condition holds.
    @returns false at the time-out
*/
template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs, int stepMs = 10)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (stepMs);
    }

    return true;
}

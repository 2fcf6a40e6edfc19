#pragma once

#include <chrono>
#include <functional>
#include <thread>

/** Polls the condition every 2 ms until it holds or the limit has passed.
    @returns whether it held
*/
inline bool waitFor (const std::function<bool()>& condition, std::chrono::steady_clock::duration limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

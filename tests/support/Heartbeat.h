#pragma once

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

/** Measures how long the message thread keeps messages waiting: a thread of its own posts a
    message every 20 ms (the next only once the last was served) and keeps the longest time
    from posting to serving. The message thread must be pumped meanwhile. Stops and joins in
    its destructor.
*/
class Heartbeat
{
public:
    Heartbeat()
        : thread ([this] { run(); })
    {
    }

    ~Heartbeat()
    {
        stop = true;
        thread.join();
    }

    /** The longest wait so far, in milliseconds, counting a message still waiting now. */
    double worstMs() const
    {
        const auto pending = state->pendingSince.load();
        double worst = state->worstMs.load();

        if (pending != 0)
            worst = std::max (worst, (double) (nowUs() - pending) / 1000.0);

        return worst;
    }

private:
    struct State
    {
        std::atomic<std::int64_t> pendingSince { 0 }; // microseconds; 0 when none waits
        std::atomic<double> worstMs { 0.0 };
    };

    static std::int64_t nowUs()
    {
        return std::chrono::duration_cast<std::chrono::microseconds> (
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void run()
    {
        while (! stop)
        {
            if (state->pendingSince == 0)
            {
                state->pendingSince = nowUs();
                // The state is shared, so a message served after this object is gone is harmless.
                juce::MessageManager::callAsync (
                    [s = state]
                    {
                        const double waited = (double) (nowUs() - s->pendingSince.load()) / 1000.0;
                        s->worstMs = std::max (s->worstMs.load(), waited);
                        s->pendingSince = 0;
                    });
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    std::shared_ptr<State> state = std::make_shared<State>();
    std::atomic<bool> stop { false };
    std::thread thread;
};

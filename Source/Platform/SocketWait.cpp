#include "SocketWait.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

SocketWait::Result SocketWait::waitFor (int socketHandle, short events, Clock::time_point deadline,
                                        const std::atomic<uint8_t>* abortFlag)
{
    for (;;)
    {
        const auto now = Clock::now();
        const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now).count();

        // With the flag already set, only look whether the socket is ready: a caller that goes
        // on after pleaseExit must not pay a whole slice per call.
        const int slice = isSet (abortFlag) ? 0 : (int) std::clamp<long long> (leftMs, 0, sliceMs);

        pollfd entry { socketHandle, events, 0 };
        const int polled = ::poll (&entry, 1, slice);

        if (polled > 0)
            return Result::ready;

        if (polled < 0 && errno != EINTR)
            return Result::failed;

        // Readiness wins over the flag: data that is already there is taken.
        if (isSet (abortFlag))
            return Result::aborted;

        if (Clock::now() >= deadline)
            return Result::timedOut;
    }
}

SocketWait::Clock::time_point SocketWait::deadlineAfter (int timeoutMs)
{
    return Clock::now() + std::chrono::milliseconds (std::max (0, timeoutMs));
}

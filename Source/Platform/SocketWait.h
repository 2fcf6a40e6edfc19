#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

/** Bounded waits on one socket that a shut-down flag can end early.

    poll() is called in short slices; before and between slices the flag (for example
    GlobalData::pleaseExit) is read, so a flag set before the call ends it at once and one set
    during it within one slice, instead of at its deadline. A socket that is already ready
    still wins over the flag.
*/
class SocketWait
{
public:
    enum class Result
    {
        ready,    ///< the socket has one of the events asked for (or an error/hang-up to report)
        timedOut, ///< the deadline passed first
        aborted,  ///< the flag was set first
        failed    ///< poll itself failed
    };

    using Clock = std::chrono::steady_clock;

    /** Length of one poll slice, and so the longest a set flag can go unnoticed. */
    static constexpr int sliceMs = 20;

    /** Waits until the socket has one of the poll events, the deadline passes or the flag
        becomes non-zero. Any thread; blocks the caller.

        @param socketHandle  the descriptor to watch
        @param events        POLLIN and/or POLLOUT
        @param deadline      steady-clock time at which to give up
        @param abortFlag     may be nullptr; read only
    */
    static Result waitFor (int socketHandle, short events, Clock::time_point deadline,
                           const std::atomic<uint8_t>* abortFlag);

    /** A deadline timeoutMs from now; negative values count as 0. */
    static Clock::time_point deadlineAfter (int timeoutMs);

    static bool isSet (const std::atomic<uint8_t>* abortFlag) noexcept
    {
        return abortFlag != nullptr && abortFlag->load() != 0;
    }
};

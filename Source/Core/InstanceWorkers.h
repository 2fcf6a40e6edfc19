#pragma once

#include <atomic>
#include <functional>
#include <string>

/** The counted worker threads of one plug-in instance.

    Every thread the instance starts goes through here: it runs detached, nothing it throws
    leaves it (the host would end; a throw is logged with code 98), and it is counted until its
    very last act, so that the instance's destructor can wait for all of them before it frees
    anything they borrow. A worker's own waits end once the instance's pleaseExit is set.
*/
class InstanceWorkers
{
public:
    /** @param logSource, logTag  where a throw or a thread that cannot start is logged */
    InstanceWorkers (std::string logSource, std::string logTag);

    /** Starts body on a counted, detached thread. Any thread.
        @returns false (logged) when no thread could be started; body then never runs
    */
    bool start (const char* name, std::function<void()> body);

    /** @returns how many workers have not yet ended. */
    int running() const noexcept { return count.load(); }

    /** Waits in 1 ms sleeps until every worker has ended. */
    void waitForAll() const;

    /** Waits in sleeps of sliceMs until done() holds, for at most 10 s, then gives up and logs
        it (code 98). For the flags of threads outside this count, which lower them on every way
        out and end their network waits once pleaseExit is set: one still up after that was left
        behind, and closing the host must not hang on it.
    */
    void waitBounded (const std::function<bool()>& done, int sliceMs, const char* what) const;

private:
    const std::string logSource, logTag;
    std::atomic<int> count { 0 };
};

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

/** The counted worker threads of one plug-in instance.

    Every thread the instance starts goes through here: it runs detached, nothing it throws
    leaves it (the host would end; a throw is logged with code 98), and its body is counted
    until the body and everything it captured are gone, so that the instance's destructor can
    wait for the bodies before it frees anything they borrow. A worker's own waits end once
    the instance's pleaseExit is set.

    A thread may be started long before the system schedules it. Once the instance closes
    (close()), a worker whose body has not begun never begins it: whether a body starts and
    whether the instance has closed is one decision under one lock, so the destructor waits
    only for bodies that run, and never for a thread that has not yet run a line.
*/
class InstanceWorkers
{
public:
    /** @param logSource, logTag  where a throw or a thread that cannot start is logged */
    InstanceWorkers (std::string logSource, std::string logTag);

    /** Closes (see close()). */
    ~InstanceWorkers();

    /** Starts body on a counted, detached thread. Any thread.

        Exactly one of body and ifNeverRuns is called. ifNeverRuns (may be null) undoes what the
        caller claimed for the body (a running flag, a count): it is called instead of body when
        no thread could be started (before this returns false) or when the instance closed first
        (then by close(), on the closing thread, while what it touches still exists).
        @returns false when the body will not run: no thread could be started (logged), or
                 close() was called before
    */
    bool start (const char* name, std::function<void()> body, std::function<void()> ifNeverRuns = nullptr);

    /** The instance closes: no body begins from now on. Every worker whose body had not begun
        is dropped here, on the calling thread: its ifNeverRuns is called and its body freed
        unrun, so that nothing of it is left to the thread, which ends without a further act.
        Later starts return false. Bodies already running go on; waitForAll() waits for them.
        Any thread; idempotent.
    */
    void close();

    /** @returns how many workers have not yet ended: bodies that run, and, until close(),
        threads whose body has not begun. */
    int running() const;

    /** Waits until no body runs and, unless close() was called, no thread waits to begin its
        body.
    */
    void waitForAll() const;

    /** Waits in sleeps of sliceMs until done() holds, for at most 10 s, then gives up and logs
        it (code 98). For the flags of threads outside this count, which lower them on every way
        out and end their network waits once pleaseExit is set: one still up after that was left
        behind, and closing the host must not hang on it.
    */
    void waitBounded (const std::function<bool()>& done, int sliceMs, const char* what) const;

    //==============================================================================
    /** For tests: called on the thread of every worker of the process started from now on,
        with the worker's name, before its first line, that is before it is decided whether its
        body runs. A test holds a worker there to play a thread that the system schedules late.
        It must not touch the instance, which may be gone by then. Null removes it. Any thread.
    */
    static void setBeforeFirstLineForTests (std::function<void (const char* name)> hook);

    InstanceWorkers (const InstanceWorkers&) = delete;
    InstanceWorkers& operator= (const InstanceWorkers&) = delete;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

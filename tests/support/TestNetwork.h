#pragma once

#include "UnitSim.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/** A private test network for discovery tests: network namespaces of its own, joined by veth
    pairs, so that broadcasts only ever reach simulated units and never a real interface.

    The plug-in side is a namespace of its own (not the test process's), so code under test
    sees only the links made here, whichever namespace the test process runs in. Each link is
    a veth pair on a subnet of its own from the benchmarking range: 198.18.k.0/24 for the k-th
    link, the plug-in side at .1 and the unit side at .2 (more unit addresses on demand).
    Namespaces are named "vmnet-<pid>-<n>", so parallel test processes never clash. The
    destructor stops the units and deletes every namespace (which removes the veth pairs with
    them); namespaces left behind by a test process that died are deleted by the next one.

    Code runs "on the plug-in side" or in a unit's namespace on a thread that has entered it
    (setns): every socket created on that thread, and on threads it starts, lives there.

    Needs root and the `ip` tool. Test thread only (except what runIn runs).
*/
class TestNetwork
{
public:
    /** Why no test network can be made here (not root, no `ip`, no namespaces); empty when
        it can. For GTEST_SKIP.
    */
    static std::string unavailableReason();

    /** Makes the plug-in side's namespace. Check isReady(). */
    TestNetwork();
    ~TestNetwork();

    bool isReady() const { return error.empty(); }
    const std::string& getError() const { return error; }

    struct Link
    {
        int subnet = 0; ///< k in 198.18.k.0/24 (198.19.* past 254)
        std::string unitNamespace;
        std::string pluginAddress;    ///< .1, in the plug-in side
        std::string unitAddress;      ///< .2, in the unit's namespace
        std::string broadcastAddress; ///< .255
    };

    //==============================================================================
    /** A new, empty namespace for one unit (or a unit with several links). lo is up.
        @returns its name, or an empty text on failure (see getError)
    */
    std::string addUnitNamespace();

    /** Joins unitNamespace to the plug-in side on a new subnet. On failure the link's
        addresses are empty (see getError).
    */
    Link addLink (const std::string& unitNamespace);

    /** An address on the link's subnet (.200 + n) that the plug-in side sends to a hardware
        address nobody has: connects there are neither accepted nor refused, they time out.
    */
    std::string addSilentAddress (const Link& link);

    /** One more address on the unit side of the link (.3, .4, ...), for a further unit in the
        link's namespace. @returns it, or an empty text on failure (see getError)
    */
    std::string addUnitAddress (const Link& link);

    /** Starts a simulated unit in the link's namespace at the link's unit address, or at
        address (one from addUnitAddress): HTTP on port 80, discovery on port 4029 of the
        subnet's broadcast address (so that several units of one namespace on different links
        do not share the port), status datagrams to the plug-in side's address. Fields of config other than those are kept.
        @returns the running unit (owned by this network), or nullptr (see getError)
    */
    UnitSim* startUnit (const Link& link, UnitSim::Config config, const std::string& address = {});

    /** addUnitNamespace + addLink + startUnit. */
    UnitSim* addUnit (UnitSim::Config config, Link* linkOut = nullptr);

    //==============================================================================
    /** Runs fn on a new thread inside the namespace and waits for it (fn must be bounded).
        @returns false, without running fn, when the namespace could not be entered
    */
    static bool runIn (const std::string& networkNamespace, const std::function<void()>& fn);

    bool runOnPluginSide (const std::function<void()>& fn) const { return runIn (pluginNamespace, fn); }

    /** fn running on a thread of its own on the plug-in side; joined when the task goes. */
    class Task
    {
    public:
        Task (const std::string& networkNamespace, std::function<void()> fn);
        ~Task();

        /** @returns true once fn has ended (or could not start), false at the time-out */
        bool waitFor (int timeoutMs);

        /** false when the namespace could not be entered (fn did not run); valid after waitFor */
        bool entered() const { return enteredNamespace; }

    private:
        std::promise<void> finished;
        std::future<void> done;
        bool enteredNamespace = false;
        std::thread thread;
    };

    std::unique_ptr<Task> startOnPluginSide (std::function<void()> fn) const;

    /** Moves the calling thread into a namespace for as long as this object lives, so that
        every thread it starts meanwhile (a message thread's timers and workers, a loaded
        plug-in's own threads) lives there too; the destructor moves it back.
    */
    class CallingThreadIn
    {
    public:
        explicit CallingThreadIn (const std::string& networkNamespace);
        ~CallingThreadIn();

        bool entered() const { return enteredNamespace; }

    private:
        const int original;
        bool enteredNamespace = false;

        CallingThreadIn (const CallingThreadIn&) = delete;
        CallingThreadIn& operator= (const CallingThreadIn&) = delete;
    };

    const std::string& getPluginNamespace() const { return pluginNamespace; }

private:
    std::string newNamespace();
    bool waitUntilOperational (const std::string& ns, const std::string& device);
    bool ip (const std::vector<std::string>& args);

    std::string error;
    std::string pluginNamespace;
    std::vector<std::string> namespaces;
    std::vector<std::unique_ptr<UnitSim>> units;
    int links = 0;
    int silentAddresses = 0;
    int unitAddresses = 0;

    TestNetwork (const TestNetwork&) = delete;
    TestNetwork& operator= (const TestNetwork&) = delete;
};

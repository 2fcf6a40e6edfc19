/*
 * Builds, drives and tears down a private test network by running the `ip` tool (iproute2) without
 * a shell, and keeps the first failure's text in error so that isReady() turns false. The
 * constructor checks availability, sweeps namespaces left by dead test processes and makes the
 * plug-in side. addUnit chains addUnitNamespace, addLink and startUnit, while one pair of
 * counters, shared by all links, hands out extra unit and silent addresses. Code reaches a
 * namespace through a thread that has called setns: a joined thread (runIn), a Task, or the
 * calling thread itself (CallingThreadIn). The destructor stops units before deleting namespaces,
 * newest first.
 */
#include "TestNetwork.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, handed unchanged to every spawned command.
extern char** environ;

namespace
{
constexpr const char* namePrefix = "vmnet-";
constexpr const char* netnsFolder = "/run/netns/";
// Default limit for one command; a hung `ip` is killed after 10000 ms.
constexpr int commandLimitMs = 10000;

struct CommandResult
{
    bool ok = false;
    std::string output;
};

/** Runs a program without a shell, collecting what it writes, for at most limitMs. */
CommandResult runCommand (const std::vector<std::string>& args, int limitMs = commandLimitMs)
{
    // stdout and stderr share one pipe, so their text interleaves in output; stdin is /dev/null so
    // that a prompt cannot block. O_CLOEXEC keeps the raw pipe ends out of the child, while the
    // dup2 copies on 1 and 2 survive exec.
    CommandResult result;
    int pipeEnds[2];

    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
    {
        result.output = std::strerror (errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv;

    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);

    pid_t child = -1;
    // posix_spawnp searches PATH for argv[0]. The parent closes its write end right after, because
    // otherwise read would never see end-of-file once the child exits.
    const int spawned = ::posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    if (spawned != 0)
    {
        ::close (pipeEnds[0]);
        result.output = std::string ("cannot start ") + args[0] + ": " + std::strerror (spawned);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    bool timedOut = false;

    for (;;)
    {
        using namespace std::chrono;
        const auto left = duration_cast<milliseconds> (deadline - steady_clock::now()).count();

        if (left <= 0)
        {
            timedOut = true;
            break;
        }

        pollfd entry { pipeEnds[0], POLLIN, 0 };

        // A poll time-out or an interrupted poll loops back, so the deadline is checked again
        // before waiting once more.
        if (::poll (&entry, 1, (int) left) <= 0)
            continue;

        char buffer[512];
        const auto got = ::read (pipeEnds[0], buffer, sizeof (buffer));

        // Zero is end-of-file (every writer closed), and a negative value is a read error; both
        // end the collection.
        if (got <= 0)
            break;

        result.output.append (buffer, (size_t) got);
    }

    ::close (pipeEnds[0]);

    // The child is killed before waitpid on time-out, so the wait cannot hang; ok then stays
    // false, as it does for a non-zero exit or a death by signal.
    if (timedOut)
        ::kill (child, SIGKILL);

    int status = 0;
    ::waitpid (child, &status, 0);

    result.ok = ! timedOut && WIFEXITED (status) && WEXITSTATUS (status) == 0;

    if (timedOut)
        result.output += " (killed after " + std::to_string (limitMs) + " ms)";

    return result;
}

/** "vmnet-<PID namespace>-<process id>-": process ids repeat across the PID namespaces of test
    runs side by side, so the namespace's inode makes the names of this process its own.
*/
std::string processPrefix()
{
    // Example: PID namespace inode 4026531836 and process 1234 give "vmnet-4026531836-1234-". If
    // the stat fails, 0 stands in for the inode.
    struct stat info
    {
    };

    const auto pidNamespace = ::stat ("/proc/self/ns/pid", &info) == 0 ? (unsigned long) info.st_ino : 0ul;
    return namePrefix + std::to_string (pidNamespace) + "-" + std::to_string (::getpid()) + "-";
}

bool enterNamespace (const std::string& name)
{
    // Opens the name that `ip netns add` leaves under /run/netns; setns moves only the calling
    // thread. The handle is closed whether or not the move succeeded.
    const std::string path = netnsFolder + name;
    const int handle = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (handle < 0)
        return false;

    const bool entered = ::setns (handle, CLONE_NEWNET) == 0;
    ::close (handle);
    return entered;
}

/** Deletes the namespaces that test processes which have ended left behind (a crash skips
    destructors), once per process.
*/
void sweepStaleNamespaces()
{
    static std::atomic<bool> swept { false };

    // Only the first caller in the process sweeps; every later call returns at once.
    if (swept.exchange (true))
        return;

    DIR* folder = ::opendir (netnsFolder);

    if (folder == nullptr)
        return;

    std::vector<std::string> stale;
    const auto own = processPrefix();
    // Names of this PID namespace: "<inode>-" after the prefix. Another run's names are left to it.
    const auto ownNamespace = own.substr (0, own.find ('-', std::strlen (namePrefix)) + 1);

    // For "vmnet-4026531836-1234-7" the own-namespace prefix is "vmnet-4026531836-", and atol
    // reads 1234, stopping at the next '-'. ESRCH means no such process. Live processes, this one
    // included, keep their names, as do other PID namespaces' names, whose ids cannot be checked
    // from here.
    while (const auto* entry = ::readdir (folder))
    {
        const std::string name = entry->d_name;

        if (name.rfind (ownNamespace, 0) != 0)
            continue;

        const auto pid = (pid_t) std::atol (name.c_str() + ownNamespace.size());

        if (pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH)
            stale.push_back (name);
    }

    ::closedir (folder);

    // Deletion waits until the folder is closed, so the listing is not changed while it is being
    // read.
    for (const auto& name : stale)
        runCommand ({ "ip", "netns", "del", name });
}

std::string subnetBase (int k)
{
    // k = 3 gives "198.18.3", and k = 255 gives "198.19.1".
    return k <= 254 ? "198.18." + std::to_string (k) : "198.19." + std::to_string (k - 254);
}
} // namespace

//==============================================================================
std::string TestNetwork::unavailableReason()
{
    // The cheap checks run again on every call; the `ip netns add` probe runs once and its outcome
    // is cached in the static below.
    if (::geteuid() != 0)
        return "the test network needs root (network namespaces and veth pairs)";

    struct stat info
    {
    };

    if (::stat ("/proc/self/ns/net", &info) != 0)
        return "this kernel has no network namespaces";

    if (! runCommand ({ "ip", "-V" }).ok)
        return "the `ip` tool (iproute2) is missing";

    // Whether `ip netns add` works here at all (a read-only /run, a sandbox without mounts)
    // is only known by trying, once per process.
    static const std::string probeFailure = []
    {
        // The probe uses this process's prefix, so if the process dies before deleting it, a later
        // sweep removes it.
        const std::string name = processPrefix() + "probe";
        const auto added = runCommand ({ "ip", "netns", "add", name });

        if (! added.ok)
            return "`ip netns add` does not work here: " + added.output;

        runCommand ({ "ip", "netns", "del", name });
        return std::string();
    }();

    return probeFailure;
}

TestNetwork::TestNetwork()
{
    const auto why = unavailableReason();

    if (! why.empty())
    {
        // Without a network, no namespace is made and pluginNamespace stays empty; every other
        // method checks isReady() before running `ip`.
        error = why;
        return;
    }

    sweepStaleNamespaces();
    pluginNamespace = newNamespace();
}

TestNetwork::~TestNetwork()
{
    // Units first: their sockets keep a namespace alive after its name is gone.
    for (auto& unit : units)
        unit->stop();

    // Destroying the units after stopping them releases their sockets before any namespace name is
    // deleted. Deletion failures are ignored here, since runCommand, unlike ip, does not touch
    // error.
    units.clear();

    for (auto it = namespaces.rbegin(); it != namespaces.rend(); ++it)
        runCommand ({ "ip", "netns", "del", *it });
}

//==============================================================================
std::string TestNetwork::newNamespace()
{
    // The counter is static, so names never repeat across the networks that successive fixtures
    // make in one process.
    static std::atomic<int> counter { 0 };
    const std::string name = processPrefix() + std::to_string (++counter);

    if (! ip ({ "netns", "add", name }))
        return {};

    // Recorded as soon as it exists, so the destructor deletes it even if bringing lo up fails.
    namespaces.push_back (name);

    if (! ip ({ "-n", name, "link", "set", "lo", "up" }))
        return {};

    return name;
}

std::string TestNetwork::addUnitNamespace()
{
    return isReady() ? newNamespace() : std::string();
}

TestNetwork::Link TestNetwork::addLink (const std::string& unitNamespace)
{
    Link link;

    if (! isReady() || unitNamespace.empty())
        return link;

    const int k = ++links;
    const auto base = subnetBase (k);
    const auto pluginSide = "p" + std::to_string (k);
    const auto unitSide = "u" + std::to_string (k);

    const bool made =
        ip ({ "-n", pluginNamespace, "link", "add", pluginSide, "type", "veth", "peer", "name", unitSide,
              "netns", unitNamespace })
        && ip ({ "-n", pluginNamespace, "addr", "add", base + ".1/24", "brd", "+", "dev", pluginSide })
        && ip ({ "-n", unitNamespace, "addr", "add", base + ".2/24", "brd", "+", "dev", unitSide })
        && ip ({ "-n", pluginNamespace, "link", "set", pluginSide, "up" })
        && ip ({ "-n", unitNamespace, "link", "set", unitSide, "up" })
        && waitUntilOperational (pluginNamespace, pluginSide)
        && waitUntilOperational (unitNamespace, unitSide);

    // The && chain stops at the first failing step; the returned link then has subnet 0, which
    // every method taking a Link rejects.
    if (! made)
        return link;

    link.subnet = k;
    link.unitNamespace = unitNamespace;
    link.pluginAddress = base + ".1";
    link.unitAddress = base + ".2";
    link.broadcastAddress = base + ".255";
    return link;
}

std::string TestNetwork::addSilentAddress (const Link& link)
{
    if (! isReady() || link.subnet == 0)
        return {};

    const int n = ++silentAddresses;
    const auto address = subnetBase (link.subnet) + "." + std::to_string (200 + n);
    char hardware[32];
    std::snprintf (hardware, sizeof (hardware), "02:00:00:00:%02x:%02x", link.subnet & 0xff, n & 0xff);

    if (! ip ({ "-n", pluginNamespace, "neigh", "add", address, "lladdr", hardware, "dev",
                "p" + std::to_string (link.subnet), "nud", "permanent" }))
        return {};

    return address;
}

std::string TestNetwork::addUnitAddress (const Link& link)
{
    if (! isReady() || link.subnet == 0)
        return {};

    // Below the silent addresses, which start at .201.
    const int n = ++unitAddresses;
    // The first call on any link gives .3; the counter is shared, so a later call on another link
    // continues the count.
    const auto address = subnetBase (link.subnet) + "." + std::to_string (2 + n);

    // With n = 197 the address is .199, so unit addresses never reach the silent range. The
    // counter has already moved, so every call after the first overflow fails too.
    if (n > 197)
    {
        error = "no unit address left below the silent ones";
        return {};
    }

    if (! ip ({ "-n", link.unitNamespace, "addr", "add", address + "/24", "dev",
                "u" + std::to_string (link.subnet) }))
        return {};

    return address;
}

UnitSim* TestNetwork::startUnit (const Link& link, UnitSim::Config config, const std::string& address)
{
    if (! isReady() || link.subnet == 0)
        return nullptr;

    // Ports, the discovery bind address and the status target are always overwritten; other fields
    // of config come from the caller.
    config.address = address.empty() ? link.unitAddress : address;
    config.httpPort = 80;
    config.discoveryPort = 4029;
    config.discoveryBindAddress = link.broadcastAddress;
    config.discoveryReplyPort = 4028;
    config.statusTarget = link.pluginAddress;

    auto unit = std::make_unique<UnitSim> (config);
    bool started = false;
    std::string why;

    // start runs on a thread inside the unit's namespace, so the unit's sockets are created there.
    if (! runIn (link.unitNamespace, [&] { started = unit->start (&why); }))
        why = "cannot enter namespace " + link.unitNamespace;

    if (! started)
    {
        error = "unit " + config.address + " did not start: " + why;
        return nullptr;
    }

    units.push_back (std::move (unit));
    return units.back().get();
}

UnitSim* TestNetwork::addUnit (UnitSim::Config config, Link* linkOut)
{
    // The link is copied out before the unit starts, so the caller gets it even when the start
    // fails.
    const auto link = addLink (addUnitNamespace());

    if (linkOut != nullptr)
        *linkOut = link;

    return startUnit (link, std::move (config));
}

//==============================================================================
bool TestNetwork::runIn (const std::string& networkNamespace, const std::function<void()>& fn)
{
    bool entered = false;

    // A fresh thread leaves the caller's own namespace untouched; join makes the worker's write to
    // entered visible before it is read.
    std::thread worker (
        [&]
        {
            entered = enterNamespace (networkNamespace);

            if (entered)
                fn();
        });

    worker.join();
    return entered;
}

// The thread's own namespace (thread-self, not the process's) is opened first so that the
// destructor can return to it; if it cannot be opened, nothing is entered.
TestNetwork::CallingThreadIn::CallingThreadIn (const std::string& networkNamespace)
    : original (::open ("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
{
    enteredNamespace = original >= 0 && enterNamespace (networkNamespace);
}

TestNetwork::CallingThreadIn::~CallingThreadIn()
{
    if (enteredNamespace)
        ::setns (original, CLONE_NEWNET);

    if (original >= 0)
        ::close (original);
}

// The future is taken before the thread starts, and set_value runs even when the namespace was not
// entered, so waitFor returns true in both cases and orders the read of enteredNamespace.
TestNetwork::Task::Task (const std::string& networkNamespace, std::function<void()> fn)
    : done (finished.get_future())
{
    thread = std::thread (
        [this, networkNamespace, fn = std::move (fn)]
        {
            enteredNamespace = enterNamespace (networkNamespace);

            if (enteredNamespace)
                fn();

            finished.set_value();
        });
}

TestNetwork::Task::~Task()
{
    // Joins unconditionally, so destroying a Task whose fn never returns blocks.
    if (thread.joinable())
        thread.join();
}

bool TestNetwork::Task::waitFor (int timeoutMs)
{
    // A timeoutMs of 0 only checks whether fn has ended.
    return done.wait_for (std::chrono::milliseconds (timeoutMs)) == std::future_status::ready;
}

std::unique_ptr<TestNetwork::Task> TestNetwork::startOnPluginSide (std::function<void()> fn) const
{
    return std::make_unique<Task> (pluginNamespace, std::move (fn));
}

//==============================================================================
bool TestNetwork::waitUntilOperational (const std::string& ns, const std::string& device)
{
    // A veth end drops what is sent until the kernel has switched it on, which happens a
    // little after "up" and can take a while on a loaded machine: a broadcast sent before
    // then is lost and the test would find no unit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (std::chrono::steady_clock::now() < deadline)
    {
        // One `ip` run every 10 ms; the one-line (-o) output contains "state UP" once the kernel
        // has switched the end on.
        const auto result = runCommand ({ "ip", "-n", ns, "-o", "link", "show", "dev", device });

        if (result.ok && result.output.find ("state UP") != std::string::npos)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    if (error.empty())
        error = device + " in " + ns + " never became operational";

    return false;
}

bool TestNetwork::ip (const std::vector<std::string>& args)
{
    std::vector<std::string> command { "ip" };
    command.insert (command.end(), args.begin(), args.end());

    const auto result = runCommand (command);

    // Only the first failure is recorded, so getError names the root cause rather than the later
    // failures that follow from it.
    if (! result.ok && error.empty())
    {
        error = "`";

        for (const auto& a : command)
            error += (a == command.front() ? "" : " ") + a;

        error += "` failed: " + result.output;
    }

    return result.ok;
}

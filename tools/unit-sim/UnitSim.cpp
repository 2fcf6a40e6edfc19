/*
 * Simulates a networked hardware unit for tests: an HTTP server answering status, info and setter
 * requests from a table of rows, a UDP discovery responder, and a UDP sender of periodic status
 * datagrams. start binds every socket and then launches the accept, discovery and status threads.
 * stop signals them through a stop pipe and the condition variable, joins them, and closes each
 * handle. Shared state sits under one mutex that test-facing setters change and the threads read
 * per request or datagram. Listener switches go through a control pipe, so the accept thread alone
 * touches the listening sockets while the caller waits on the condition variable for the outcome.
 */
#include "UnitSim.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// The exact payload a discovery datagram must carry to be answered; any other payload is only
// recorded.
constexpr const char* discoveryRequest = "Ciao Mac ist hier";
// Reading a request stops at this size even without the blank line that ends the headers; such a
// request counts as incomplete and gets no reply.
constexpr size_t maxRequestBytes = 1 << 20;
// acceptLoop stops polling the listener while this many handler threads are alive.
constexpr size_t maxConnections = 64;
// sendAll gives up when a reply cannot be fully written within this time.
constexpr int sendTimeoutMs = 5000;
// How long setSilent and setRefusing wait for the accept thread to report that it applied the
// switch.
constexpr int listenerSwitchTimeoutMs = 2000;

using Clock = std::chrono::steady_clock;

bool parseAddress (const std::string& text, in_addr& result)
{
    return text.find ('\0') == std::string::npos && inet_pton (AF_INET, text.c_str(), &result) == 1;
}

// The port is converted to network byte order here; the address must already be in network order,
// as inet_pton leaves it.
sockaddr_in makeSocketAddress (in_addr address, uint16_t port)
{
    sockaddr_in socketAddress {};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons (port);
    socketAddress.sin_addr = address;
    return socketAddress;
}

// Turns a bind to port 0 into the port the kernel chose, in host order; 0 when getsockname fails.
uint16_t boundPortOf (int handle)
{
    sockaddr_in local {};
    socklen_t length = sizeof (local);

    if (getsockname (handle, reinterpret_cast<sockaddr*> (&local), &length) != 0)
        return 0;

    return ntohs (local.sin_port);
}

// Setting -1 after closing lets fail, stop and the loops call this again on the same handle
// without harm.
void closeHandle (int& handle)
{
    if (handle >= 0)
    {
        ::close (handle);
        handle = -1;
    }
}

// Reads errno, so call it straight after the failing call, before anything else can change errno.
std::string errorText (const std::string& what)
{
    return what + ": " + std::strerror (errno);
}

/** Makes the raw bytes of a request readable on a console: CR, LF, NUL and other control
        bytes are written as escapes. */
std::string printable (const std::string& raw)
{
    // Bytes below 0x20 or from 0x7f up become two hex digits, e.g. 0x1b gives high nibble 1 and
    // low nibble 11, written "\x1b"; the backslash itself is doubled so escapes stay unambiguous.
    static const char* hex = "0123456789abcdef";
    std::string out;

    for (const char ch : raw)
    {
        const auto c = static_cast<unsigned char> (ch);

        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7f)
        {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        else
            out += (char) c;
    }

    return out;
}

// Each row is {value, maximum, minimum, fourth, changedOnUnit}. For example knob 3 starts at 60
// with range 0 to 255, and row 13 starts at 80 within 10 to 100.
UnitSim::StatusTable defaultTable()
{
    UnitSim::StatusTable table {};

    table[0] = { 0, 1, 0, 1, 0 }; // bypass

    for (int id = 1; id <= 9; ++id) // the nine knobs, 0 to 255
        table[(size_t) id] = { 20 * id, 255, 0, 1, 0 };

    for (int id = 10; id <= 12; ++id) // 60 Hz, 120 Hz, EQ before compressor
        table[(size_t) id] = { 0, 1, 0, 1, 0 };

    table[13] = { 80, 100, 10, 1, 0 }; // screen brightness
    return table;
}

/** A type word that does not contain the real one: its last letter changed. */
std::string otherTypeWord (std::string word)
{
    if (word.empty())
        return "OTHERUNIT";

    // Swapping between X and Y guarantees a different last letter: "ABX" becomes "ABY", while
    // "ABC" or "ABY" becomes "ABX".
    word.back() = (word.back() == 'X') ? 'Y' : 'X';
    return word;
}
} // namespace

//==============================================================================
UnitSim::UnitSim (Config c)
    : config (std::move (c))
{
    table = defaultTable();
}

UnitSim::~UnitSim()
{
    // Stopping first joins every thread, since each of them uses this object's members.
    stop();
}

// Opens the claim socket, the pipes, the HTTP listener, the optional discovery sockets and the
// status socket in that order, then starts the threads. Any failure closes what was opened and
// returns false with the reason in error when it is not null.
bool UnitSim::start (std::string* error)
{
    // The failure path closes every socket and pipe handle so a later start can begin again from
    // scratch.
    auto fail = [&] (const std::string& reason)
    {
        if (error != nullptr)
            *error = reason;

        closeHandle (listenHandle);
        closeHandle (discoveryHandle);
        closeHandle (discoveryReplyHandle);
        closeHandle (statusHandle);
        closeHandle (claimHandle);

        for (int* p : { stopPipe, controlPipe })
        {
            closeHandle (p[0]);
            closeHandle (p[1]);
        }

        return false;
    };

    // A second start while running must not close the live handles, which is why this branch does
    // not go through fail.
    if (running)
    {
        if (error != nullptr)
            *error = "already running";

        return false;
    }

    in_addr own {};

    if (! parseAddress (config.address, own))
        return fail ("not a dotted IPv4 address: " + config.address);

    // An abstract Unix socket name is private to the network namespace and vanishes with the
    // process, so simulated units in parallel tests never share an address, even while one of
    // them refuses and leaves its HTTP port unbound.
    claimHandle = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (claimHandle < 0)
        return fail (errorText ("claim socket"));

    {
        sockaddr_un name {};
        name.sun_family = AF_UNIX;
        const std::string claim = "velmora-unit-sim " + config.address;
        // The zero first byte left by value-initialising name makes this an abstract socket name;
        // binding fails when another unit in the same network namespace already claimed the same
        // address.
        std::memcpy (name.sun_path + 1, claim.data(), std::min (claim.size(), sizeof (name.sun_path) - 2));
        // The length covers the leading zero and the name bytes with no terminator, since abstract
        // names are delimited by length alone.
        const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + claim.size());

        if (::bind (claimHandle, reinterpret_cast<const sockaddr*> (&name), length) != 0)
            return fail ("address already used by another simulated unit: " + config.address);
    }

    // Non-blocking pipes keep writers from stalling and let readers drain every pending byte in
    // one loop.
    if (pipe2 (stopPipe, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2 (controlPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail (errorText ("pipe"));

    {
        std::lock_guard<std::mutex> guard (lock);
        // Reset under the lock before the accept thread exists, so the first switch request starts
        // from known flags.
        wantRefusing = isRefusing = listenerSwitchFailed = false;
    }

    std::string listenError;

    // Called directly here because no accept thread runs yet; later switches go through the
    // control pipe.
    if (! applyListenerState (false, &listenError))
        return fail (listenError);

    // Kept so that rebinding after a refuse or silent phase reuses this port, even when
    // config.httpPort was 0 and the kernel picked it.
    boundHttpPort = boundPortOf (listenHandle);

    if (config.discovery)
    {
        // Discovery listens on the unit's own address unless discoveryBindAddress names another
        // one, such as a shared broadcast address.
        in_addr bindAddress = own;

        if (! config.discoveryBindAddress.empty()
            && ! parseAddress (config.discoveryBindAddress, bindAddress))
            return fail ("not a dotted IPv4 address: " + config.discoveryBindAddress);

        discoveryHandle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        auto local = makeSocketAddress (bindAddress, config.discoveryPort);

        // Several units listening on one broadcast address each hear every discovery request.
        if (discoveryHandle >= 0 && bindAddress.s_addr != own.s_addr)
        {
            const int one = 1;
            setsockopt (discoveryHandle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        }

        if (discoveryHandle < 0
            || ::bind (discoveryHandle, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
            return fail (errorText ("discovery port " + config.discoveryBindAddress + ":"
                                    + std::to_string (config.discoveryPort)));

        // Reported by getDiscoveryPort, which matters when config.discoveryPort was 0.
        boundDiscoveryPort = boundPortOf (discoveryHandle);

        // Replies leave from the unit's own address even when it listens on all addresses.
        if (bindAddress.s_addr != own.s_addr)
        {
            // A second socket bound to the unit's own address with a kernel-chosen port, used by
            // discoveryLoop for answers.
            discoveryReplyHandle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
            auto replyLocal = makeSocketAddress (own, 0);

            if (discoveryReplyHandle < 0
                || ::bind (discoveryReplyHandle, reinterpret_cast<const sockaddr*> (&replyLocal),
                           sizeof (replyLocal))
                       != 0)
                return fail (errorText ("discovery reply socket"));
        }
    }

    // Bound to the unit's own address, so status datagrams arrive from it.
    statusHandle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    auto statusLocal = makeSocketAddress (own, 0);

    if (statusHandle < 0
        || ::bind (statusHandle, reinterpret_cast<const sockaddr*> (&statusLocal), sizeof (statusLocal)) != 0)
        return fail (errorText ("status socket"));

    {
        std::lock_guard<std::mutex> guard (lock);
        const auto lastOctet = (uint16_t) (ntohl (own.s_addr) & 0xff);
        // The announced port doubles as the initial target port; setStatusTarget can later change
        // only the target.
        announcedStatusPort = config.statusPort != 0 ? config.statusPort : (uint16_t) (40000 + lastOctet);
        statusTargetAddress = config.statusTarget;
        statusTargetPort = announcedStatusPort;
        statusIntervalMs = config.statusIntervalMs;
    }

    // Cleared before the threads start, since each loop exits as soon as it sees it set.
    stopping = false;
    running = true;

    acceptThread = std::thread ([this] { acceptLoop(); });

    // discoveryHandle is open here only when config.discovery was set, since a failed discovery
    // bind already returned through fail.
    if (discoveryHandle >= 0)
        discoveryThread = std::thread ([this] { discoveryLoop(); });

    statusThread = std::thread ([this] { statusLoop(); });

    emit ("unit " + config.address + " listening: HTTP port " + std::to_string (boundHttpPort)
          + (discoveryHandle >= 0 ? ", discovery port " + std::to_string (boundDiscoveryPort) : std::string())
          + ", status datagrams to " + config.statusTarget + ":" + std::to_string (announcedStatusPort)
          + ", serial " + config.serial);
    return true;
}

// The exchange lets only the first caller proceed, so stop runs once even when called again from
// the destructor.
void UnitSim::stop()
{
    if (! running.exchange (false))
        return;

    {
        std::lock_guard<std::mutex> guard (lock);
        // Set under the lock so a waiter on changed cannot check its predicate between this store
        // and the notify.
        stopping = true;
    }

    // Wakes statusLoop and any setSilent, setRefusing or waitFor call blocked on the condition
    // variable.
    changed.notify_all();

    const char byte = 1;
    // The stop byte is never drained, so every later poll on the stop pipe sees it: the accept and
    // discovery loops and each handler's waitOnSocket.
    [[maybe_unused]] auto written = ::write (stopPipe[1], &byte, 1);

    for (auto* t : { &acceptThread, &discoveryThread, &statusThread })
        if (t->joinable())
            t->join();

    // Handler threads watch the stop pipe through waitOnSocket, so joining them here ends
    // promptly; acceptLoop is already joined, so nothing else touches connections now.
    reapConnections (true);

    closeHandle (listenHandle);
    closeHandle (discoveryHandle);
    closeHandle (discoveryReplyHandle);
    closeHandle (statusHandle);
    closeHandle (claimHandle);

    for (int* p : { stopPipe, controlPipe })
    {
        closeHandle (p[0]);
        closeHandle (p[1]);
    }
}

std::unique_ptr<UnitSim> UnitSim::startOnFreeLoopback (Config c, unsigned seed, std::string* error)
{
    std::string lastError = "no address tried";

    for (unsigned i = 0; i < 249; ++i)
    {
        c.address = "127.0.0." + std::to_string (2 + (seed + i) % 249);
        auto unit = std::make_unique<UnitSim> (c);

        if (unit->start (&lastError))
            return unit;
    }

    if (error != nullptr)
        *error = lastError;

    return nullptr;
}

//==============================================================================
std::string UnitSim::getAddress() const
{
    return config.address;
}
uint16_t UnitSim::getHttpPort() const
{
    return boundHttpPort;
}
uint16_t UnitSim::getDiscoveryPort() const
{
    return boundDiscoveryPort;
}
std::string UnitSim::getSerial() const
{
    return config.serial;
}

uint16_t UnitSim::getStatusPort() const
{
    std::lock_guard<std::mutex> guard (lock);
    // Read under the lock because start writes it under the lock.
    return announcedStatusPort;
}

bool UnitSim::isListening() const
{
    std::lock_guard<std::mutex> guard (lock);
    // A silent unit counts as listening here, since refusing is tracked apart from silence.
    return running && ! isRefusing;
}

bool UnitSim::isSwitchedOff() const
{
    std::lock_guard<std::mutex> guard (lock);
    return switchedOff;
}

//==============================================================================
bool UnitSim::setSilent (bool shouldBeSilent)
{
    // Only the accept thread changes listeners, so this records the wish, wakes that thread and
    // waits for its report.
    std::unique_lock<std::mutex> guard (lock);

    if (! running)
        return false;

    wantSilent = shouldBeSilent;
    // Cleared so the wait does not end on the failure of an earlier switch.
    listenerSwitchFailed = false;

    const char byte = 1;
    // Wakes acceptLoop's poll; several writes before it runs are drained together and the latest
    // wishes applied once.
    [[maybe_unused]] auto written = ::write (controlPipe[1], &byte, 1);

    const bool switched =
        changed.wait_for (guard, std::chrono::milliseconds (listenerSwitchTimeoutMs),
                          [&] { return isSilent == shouldBeSilent || listenerSwitchFailed || stopping; });

    // False on timeout, on a failed switch, or when stop interrupts the wait.
    return switched && isSilent == shouldBeSilent;
}

bool UnitSim::setSwitchedOff (bool shouldBeOff)
{
    {
        std::lock_guard<std::mutex> guard (lock);

        if (! running)
            return false;

        // A switched-off unit sends no status datagrams and ignores discovery; the silence request
        // below also stops its HTTP port from accepting.
        switchedOff = shouldBeOff;
    }

    changed.notify_all();
    return setSilent (shouldBeOff);
}

bool UnitSim::setRefusing (bool shouldRefuse)
{
    std::unique_lock<std::mutex> guard (lock);

    if (! running)
        return false;

    // Refusing takes precedence over silence in acceptLoop, so a refusing unit is never also
    // silent.
    wantRefusing = shouldRefuse;
    listenerSwitchFailed = false;

    const char byte = 1;
    [[maybe_unused]] auto written = ::write (controlPipe[1], &byte, 1);

    const bool switched =
        changed.wait_for (guard, std::chrono::milliseconds (listenerSwitchTimeoutMs),
                          [&] { return isRefusing == shouldRefuse || listenerSwitchFailed || stopping; });

    // False on timeout, on a failed switch, or when stop interrupts the wait.
    return switched && isRefusing == shouldRefuse;
}

void UnitSim::setHttpFault (HttpFault fault)
{
    std::lock_guard<std::mutex> guard (lock);
    defaultFault = fault;
}

void UnitSim::setHttpFaultFor (const std::string& pathPrefix, HttpFault fault)
{
    std::lock_guard<std::mutex> guard (lock);
    // faultFor picks the longest prefix matching a path, so a more specific prefix overrides a
    // shorter one.
    pathFaults[pathPrefix] = fault;
}

void UnitSim::clearHttpFaults()
{
    std::lock_guard<std::mutex> guard (lock);
    defaultFault = HttpFault::none;
    pathFaults.clear();
    // Also drops any raw reply, so every path gets its normal answer again.
    rawReply.reset();
}

void UnitSim::setTooShortLength (int bytes)
{
    std::lock_guard<std::mutex> guard (lock);
    // Negative counts clamp to 0, which makes the tooShort fault send nothing at all.
    tooShortLength = std::max (0, bytes);
}

void UnitSim::setEndMarker (const std::string& marker)
{
    std::lock_guard<std::mutex> guard (lock);
    endMarker = marker;
}

void UnitSim::setFirmware (const std::string& firmware)
{
    std::lock_guard<std::mutex> guard (lock);
    config.firmware = firmware;
}

void UnitSim::setSegmentGapMs (int ms)
{
    std::lock_guard<std::mutex> guard (lock);
    // Each connection copies this when it starts, so a change affects only later connections; the
    // same holds for slowReplyMs.
    config.segmentGapMs = std::max (0, ms);
}

void UnitSim::setSlowReplyMs (int ms)
{
    std::lock_guard<std::mutex> guard (lock);
    slowReplyMs = std::max (0, ms);
}

void UnitSim::setRawReply (std::optional<std::string> reply)
{
    std::lock_guard<std::mutex> guard (lock);
    rawReply = std::move (reply);
}

std::string UnitSim::replyFor (const std::string& path) const
{
    // Builds the normal reply from the current table without applying the path, recording anything
    // or consulting faults and raw replies.
    return buildReply (path, HttpFault::none);
}

//==============================================================================
UnitSim::StatusTable UnitSim::getStatusTable() const
{
    std::lock_guard<std::mutex> guard (lock);
    return table;
}

UnitSim::Row UnitSim::getRow (int id) const
{
    std::lock_guard<std::mutex> guard (lock);
    // Out-of-range ids give a value-initialised Row instead of failing.
    return (id >= 0 && id < rowCount) ? table[(size_t) id] : Row {};
}

void UnitSim::setRow (int id, const Row& row)
{
    std::lock_guard<std::mutex> guard (lock);

    // Out-of-range ids are ignored.
    if (id >= 0 && id < rowCount)
        table[(size_t) id] = row;
}

void UnitSim::turnKnobOnUnit (int id, int value)
{
    std::lock_guard<std::mutex> guard (lock);

    if (id >= 0 && id < rowCount)
    {
        table[(size_t) id].value = value;
        // Marks the value as changed on the unit itself; a later knob request for the same row
        // clears the flag again.
        table[(size_t) id].changedOnUnit = 1;
    }
}

void UnitSim::clearChangedOnUnit (int id)
{
    std::lock_guard<std::mutex> guard (lock);

    if (id >= 0 && id < rowCount)
        table[(size_t) id].changedOnUnit = 0;
}

void UnitSim::setMeterIndex (int index)
{
    std::lock_guard<std::mutex> guard (lock);
    meterIndex = index;
}

int UnitSim::getMeterIndex() const
{
    std::lock_guard<std::mutex> guard (lock);
    return meterIndex;
}

std::string UnitSim::getBalance() const
{
    std::lock_guard<std::mutex> guard (lock);
    return balance;
}

std::string UnitSim::getStatusText() const
{
    std::lock_guard<std::mutex> guard (lock);
    return statusTextLocked();
}

// The caller must hold the lock. Row 0 of the default table renders as [0, 1, 0, 1, 0], so the
// text starts {"data":[[0, 1, 0, 1, 0],[20, 255, 0, 1, 0] and ends ], "meter": 0}.
std::string UnitSim::statusTextLocked() const
{
    // The shape the plug-in's reader walks: "[[" straight after the key's colon, ", " between
    // the numbers of a row, "],[" between rows, and one character after the meter key's colon.
    std::string text = "{\"data\":[";

    for (int id = 0; id < rowCount; ++id)
    {
        const auto& r = table[(size_t) id];
        text += (id == 0 ? "[" : ",[");
        text += std::to_string (r.value) + ", " + std::to_string (r.maximum) + ", "
                + std::to_string (r.minimum) + ", " + std::to_string (r.fourth) + ", "
                + std::to_string (r.changedOnUnit) + "]";
    }

    text += "], \"meter\": " + std::to_string (meterIndex) + "}";
    return text;
}

//==============================================================================
bool UnitSim::sendStatusDatagram()
{
    // The text and target are copied under the lock and sent outside it, so a slow send does not
    // block setters or handlers.
    std::string text, target;
    uint16_t port;

    {
        std::lock_guard<std::mutex> guard (lock);

        // Returning early keeps the datagram count unchanged for a switched-off or stopped unit.
        if (! running || statusHandle < 0 || switchedOff)
            return false;

        text = statusTextLocked();
        target = statusTargetAddress;
        port = statusTargetPort;
    }

    in_addr targetAddress {};

    // An unparsable target skips the send without an error.
    if (! parseAddress (target, targetAddress))
        return false;

    auto to = makeSocketAddress (targetAddress, port);
    const auto sent = ::sendto (statusHandle, text.data(), text.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*> (&to), sizeof (to));

    // Only a datagram sent in full counts.
    if (sent != (ssize_t) text.size())
        return false;

    {
        std::lock_guard<std::mutex> guard (lock);
        ++statusDatagramCount;
    }

    changed.notify_all();
    emit ("status datagram to " + target + ":" + std::to_string (port) + ": " + text);
    return true;
}

// Zero or less pauses the status loop. The notify wakes statusLoop so a new interval applies at
// once instead of after the old one runs out.
void UnitSim::setStatusInterval (int intervalMs)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        statusIntervalMs = std::max (0, intervalMs);
    }

    changed.notify_all();
}

void UnitSim::setStatusTarget (const std::string& address, uint16_t port)
{
    std::lock_guard<std::mutex> guard (lock);
    // No notify is needed: the next datagram reads the new target.
    statusTargetAddress = address;
    statusTargetPort = port;
}

size_t UnitSim::getStatusDatagramCount() const
{
    std::lock_guard<std::mutex> guard (lock);
    return statusDatagramCount;
}

//==============================================================================
void UnitSim::setDiscoveryReply (DiscoveryReply variant)
{
    std::lock_guard<std::mutex> guard (lock);
    discoveryVariant = variant;
}

void UnitSim::setRawDiscoveryReply (std::optional<std::string> reply)
{
    std::lock_guard<std::mutex> guard (lock);
    rawDiscoveryReply = std::move (reply);
}

size_t UnitSim::getDiscoveryRequestCount() const
{
    std::lock_guard<std::mutex> guard (lock);
    return discoveryDatagrams.size();
}

bool UnitSim::waitForDiscoveryRequests (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    // True once at least count datagrams are recorded, answered or not, before the timeout.
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs),
                             [&] { return discoveryDatagrams.size() >= count; });
}

std::vector<std::pair<std::string, std::string>> UnitSim::getDiscoveryDatagrams() const
{
    std::lock_guard<std::mutex> guard (lock);
    return discoveryDatagrams;
}

//==============================================================================
std::vector<std::string> UnitSim::getRequests() const
{
    std::lock_guard<std::mutex> guard (lock);
    return requests;
}

std::vector<std::string> UnitSim::getRequestPaths() const
{
    std::vector<std::string> paths;

    for (const auto& request : getRequests())
        paths.push_back (pathOfRequest (request));

    return paths;
}

size_t UnitSim::getRequestCount() const
{
    std::lock_guard<std::mutex> guard (lock);
    return requests.size();
}

bool UnitSim::waitForRequests (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    // Counts only requests that had at least one byte, since empty ones are not recorded.
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs),
                             [&] { return requests.size() >= count; });
}

void UnitSim::clearRequests()
{
    std::lock_guard<std::mutex> guard (lock);
    requests.clear();
}

size_t UnitSim::getConnectionCount() const
{
    std::lock_guard<std::mutex> guard (lock);
    return connectionCount;
}

size_t UnitSim::getFinishedConnectionCount() const
{
    std::lock_guard<std::mutex> guard (lock);
    return finishedConnections;
}

bool UnitSim::waitForFinishedConnections (size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    // A connection finishes once its handler has closed the socket, whatever fault it played.
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs),
                             [&] { return finishedConnections >= count; });
}

// Returns the text between the first and last space of the request line: "GET /knob?1/5 HTTP/1.1"
// gives "/knob?1/5". With a single space, as in "GET /info", everything after it is returned; with
// no space the result is empty.
std::string UnitSim::pathOfRequest (const std::string& rawRequest)
{
    const auto lineEnd = rawRequest.find ("\r\n");
    const auto line = rawRequest.substr (0, lineEnd);
    const auto first = line.find (' ');

    if (first == std::string::npos)
        return {};

    const auto last = line.rfind (' ');

    if (last == first)
        return line.substr (first + 1);

    return line.substr (first + 1, last - first - 1);
}

//==============================================================================
bool UnitSim::applyListenerState (bool shouldRefuse, std::string* error)
{
    // Closing the listener makes new connects fail with a refusal.
    if (shouldRefuse)
    {
        // Pending, not yet accepted connections are reset with the listener.
        closeHandle (listenHandle);
        return true;
    }

    // Already listening, so repeated calls leave the socket as it is.
    if (listenHandle >= 0)
        return true;

    in_addr own {};
    // config.address was already validated by start, so the result is not checked again.
    parseAddress (config.address, own);

    const int handle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);

    if (handle < 0)
    {
        if (error != nullptr)
            *error = errorText ("HTTP socket");

        return false;
    }

    // The unit closes first, so its side of earlier connections waits in TIME_WAIT on this port.
    const int one = 1;
    setsockopt (handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

    // After a refuse phase the port the test already knows is bound again.
    const uint16_t port = boundHttpPort != 0 ? boundHttpPort : config.httpPort;
    auto local = makeSocketAddress (own, port);

    if (::bind (handle, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0
        || ::listen (handle, 64) != 0)
    {
        if (error != nullptr)
            *error = errorText ("HTTP port " + config.address + ":" + std::to_string (port));

        ::close (handle);
        return false;
    }

    // Only stored once bind and listen succeeded, so a failure leaves the unit refusing.
    listenHandle = handle;
    return true;
}

// A silent port accepts no connection yet refuses none: a listener with backlog 0 whose queue is
// held by the unit's own filler connections. Turning silence off closes the fillers and then the
// listener.
bool UnitSim::applySilence (bool shouldBeSilent)
{
    if (! shouldBeSilent)
    {
        closeHandle (fillerHandles[0]);
        closeHandle (fillerHandles[1]);
        closeHandle (silentHandle);
        return true;
    }

    // Already silent, so nothing is opened again.
    if (silentHandle >= 0)
        return true;

    in_addr own {};
    parseAddress (config.address, own);
    // Rebinds the same port the HTTP listener used; acceptLoop closes that listener before calling
    // this.
    const uint16_t port = boundHttpPort != 0 ? boundHttpPort : config.httpPort;
    auto local = makeSocketAddress (own, port);

    const int handle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);

    if (handle < 0)
        return false;

    const int one = 1;
    setsockopt (handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

    // A backlog of 0 queues one connection; once that is taken by our own filler, the kernel
    // drops every further SYN, so a client's connect neither succeeds nor is refused.
    if (::bind (handle, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0
        || ::listen (handle, 0) != 0)
    {
        ::close (handle);
        return false;
    }

    silentHandle = handle;

    // Both fillers start a connect to the silent listener, and nobody ever accepts them.
    for (auto& filler : fillerHandles)
    {
        filler = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);

        // A non-blocking connect returns with its handshake still in progress, so its result is
        // not checked.
        if (filler >= 0) [[maybe_unused]]
            auto started = ::connect (filler, reinterpret_cast<const sockaddr*> (&local), sizeof (local));
    }

    // Let the first filler's handshake complete, so the queue is full before anyone else comes.
    pollfd entry { fillerHandles[0], POLLOUT, 0 };
    ::poll (&entry, 1, 500);
    return true;
}

// Joins and removes finished handlers, or every handler when all is true. Only acceptLoop and stop
// call it, and stop only after acceptLoop has been joined, so the list never has two users at
// once.
void UnitSim::reapConnections (bool all)
{
    for (auto it = connections.begin(); it != connections.end();)
    {
        if (all || it->done)
        {
            if (it->thread.joinable())
                it->thread.join();

            it = connections.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

// Polls the stop pipe, the control pipe and the listener with a 100 ms timeout, so the stopping
// flag is rechecked even when nothing arrives.
void UnitSim::acceptLoop()
{
    for (;;)
    {
        // poll ignores an entry whose descriptor is -1, so the listener slot stays idle unless
        // filled below.
        pollfd entries[3] = { { stopPipe[0], POLLIN, 0 }, { controlPipe[0], POLLIN, 0 }, { -1, POLLIN, 0 } };

        // Past the cap, new connections wait in the backlog until a handler ends.
        if (listenHandle >= 0 && connections.size() < maxConnections)
            entries[2].fd = listenHandle;

        const int polled = ::poll (entries, 3, 100);

        if (polled < 0 && errno != EINTR)
            break;

        if ((entries[0].revents & POLLIN) != 0 || stopping)
            break;

        if ((entries[1].revents & POLLIN) != 0)
        {
            char drain[16];

            // Drains every pending byte so several switch requests collapse into one pass with the
            // latest wishes.
            while (::read (controlPipe[0], drain, sizeof (drain)) > 0)
            {
            }

            bool shouldRefuse, shouldBeSilent;

            {
                std::lock_guard<std::mutex> guard (lock);
                shouldRefuse = wantRefusing;
                // Refusing overrides silence when both are wanted.
                shouldBeSilent = wantSilent && ! wantRefusing;
            }

            // The port is held by one listener at a time: the old one goes before the new one.
            bool ok = shouldBeSilent ? applyListenerState (true, nullptr) && applySilence (true)
                                     : applySilence (false) && applyListenerState (shouldRefuse, nullptr);

            {
                std::lock_guard<std::mutex> guard (lock);
                // Derived from the handles rather than the wishes, so a failed switch reports what
                // really holds: while silent, listenHandle is -1 and silentHandle is open, giving
                // isRefusing false and isSilent true.
                isRefusing = (listenHandle < 0 && silentHandle < 0);
                isSilent = (silentHandle >= 0);
                // Lets the waiting setter return at once with false instead of running into its
                // timeout.
                listenerSwitchFailed = ! ok;
            }

            changed.notify_all();
            emit (std::string ("unit ") + config.address
                  + (shouldBeSilent ? " is silent"
                     : shouldRefuse ? " refuses connections"
                                    : " listens again"));
        }

        if (entries[2].fd >= 0 && (entries[2].revents & POLLIN) != 0)
        {
            sockaddr_in peer {};
            socklen_t peerLength = sizeof (peer);
            // The accepted socket is non-blocking, so the handler's reads and writes wait through
            // waitOnSocket and notice a stop.
            const int accepted = ::accept4 (listenHandle, reinterpret_cast<sockaddr*> (&peer), &peerLength,
                                            SOCK_CLOEXEC | SOCK_NONBLOCK);

            if (accepted >= 0)
            {
                char peerText[INET_ADDRSTRLEN] {};
                inet_ntop (AF_INET, &peer.sin_addr, peerText, sizeof (peerText));

                {
                    std::lock_guard<std::mutex> guard (lock);
                    // Counted on accept, before the handler has read anything.
                    ++connectionCount;
                }

                auto& connection = connections.emplace_back();
                auto* doneFlag = &connection.done;

                // The handler thread sets its connection's done flag once serveConnection returns,
                // so a later reap pass can join it.
                connection.thread = std::thread (
                    [this, accepted, doneFlag, peerName = std::string (peerText)]
                    {
                        serveConnection (accepted, peerName);
                        doneFlag->store (true);
                    });
            }
        }

        // Reaping on every pass keeps the cap check above in step with handlers that ended.
        reapConnections (false);
    }

    // Closed here, in the thread that owns the listeners, once the loop ends.
    closeHandle (listenHandle);
    applySilence (false);
}

// Polls in slices of at most 100 ms so a stop is noticed. True on any event on the socket, hangup
// and error included; false on timeout, on stop or on a poll error. A timeout of 0 still makes one
// non-blocking check.
bool UnitSim::waitOnSocket (int socketHandle, short events, int timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

        if (left < 0 || stopping)
            return false;

        pollfd entries[2] = { { socketHandle, events, 0 }, { stopPipe[0], POLLIN, 0 } };
        const int polled = ::poll (entries, 2, (int) std::min<long long> (left, 100));

        if (polled < 0 && errno != EINTR)
            return false;

        if ((entries[1].revents & POLLIN) != 0)
            return false;

        if (entries[0].revents != 0)
            return true;
    }
}

// Reads one request, applies and records it, builds the reply and sends it as the current fault
// says, then closes the socket and counts the connection as finished.
void UnitSim::serveConnection (int socketHandle, std::string peer)
{
    std::string request;
    int requestTimeoutMs, segmentGapMs, slowMs;

    {
        std::lock_guard<std::mutex> guard (lock);
        // Copied under the lock, so settings changed later apply only to later connections.
        requestTimeoutMs = config.requestTimeoutMs;
        segmentGapMs = config.segmentGapMs;
        slowMs = slowReplyMs;
    }

    const auto requestDeadline = Clock::now() + std::chrono::milliseconds (requestTimeoutMs);
    bool peerClosed = false;

    // The plug-in sends no body (Content-Length:0), so the request ends with its blank line.
    while (request.find ("\r\n\r\n") == std::string::npos && request.size() < maxRequestBytes)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (requestDeadline - Clock::now()).count();

        // The remaining time is clamped to 0 so a passed deadline still allows one last check for
        // data.
        if (! waitOnSocket (socketHandle, POLLIN, (int) std::max<long long> (left, 0)))
            break;

        char buffer[65536];
        const auto got = ::recv (socketHandle, buffer, sizeof (buffer), 0);

        if (got > 0)
            request.append (buffer, (size_t) got);
        else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
        {
            // recv returning 0 means the client closed; other errors except the would-block ones
            // are treated the same, and no reply is sent then.
            peerClosed = true;
            break;
        }
    }

    const auto path = pathOfRequest (request);
    // An incomplete request, ended by timeout, size cap or early close, is recorded but neither
    // changes the table nor gets a reply.
    const bool complete = request.find ("\r\n\r\n") != std::string::npos;

    HttpFault fault = HttpFault::none;
    std::string reply;
    bool haveReply = false;

    // The request takes effect before it is recorded, so a test that waits for the request
    // finds the table already changed.
    if (complete)
    {
        applyRequest (path);
        // The fault is looked up after applying, so a setter request changes the table even when
        // its reply is sabotaged.
        fault = faultFor (path);
    }

    {
        std::lock_guard<std::mutex> guard (lock);

        if (! request.empty())
            requests.push_back (request);

        // A raw reply replaces both the fault and the built reply and is sent in one piece.
        if (complete && rawReply.has_value())
        {
            fault = HttpFault::none;
            reply = *rawReply;
            haveReply = true;
        }
    }

    if (complete && ! haveReply)
        reply = buildReply (path, fault);

    // Woken after the request was recorded, so waitForRequests can see it.
    changed.notify_all();

    if (! request.empty())
        emit ("HTTP from " + peer + ": " + printable (request));

    // Writes every byte, waiting for write space within a total of sendTimeoutMs; false on
    // timeout, stop or a send error.
    auto sendAll = [&] (const std::string& bytes) -> bool
    {
        size_t offset = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds (sendTimeoutMs);

        while (offset < bytes.size())
        {
            const auto sent =
                ::send (socketHandle, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);

            if (sent > 0)
            {
                offset += (size_t) sent;
                continue;
            }

            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

                if (! waitOnSocket (socketHandle, POLLOUT, (int) std::max<long long> (left, 0)))
                    return false;

                continue;
            }

            return false;
        }

        return true;
    };

    // Waits until the client closes its end (or the wait ends); true when it did close.
    auto waitForClientClose = [&] (int timeoutMs) -> bool
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        for (;;)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

            if (! waitOnSocket (socketHandle, POLLIN, (int) std::max<long long> (left, 0)))
                return false;

            char scratch[4096];
            const auto got = ::recv (socketHandle, scratch, sizeof (scratch), 0);

            // Received data is read and thrown away; only end of stream or a hard error counts as
            // the client closing.
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
        }
    };

    if (complete && ! peerClosed)
    {
        switch (fault)
        {
            case HttpFault::neverAnswer:
                // Holds the connection until the client gives up or the unit stops.
                waitForClientClose (24 * 3600 * 1000);
                break;

            // A half close sends a FIN with no bytes before it, so the client reads end of stream
            // with no reply.
            case HttpFault::closeWithoutReply: ::shutdown (socketHandle, SHUT_WR); break;

            case HttpFault::resetConnection:
            {
                // Linger on with a zero timeout makes the close below send a reset instead of an
                // orderly FIN.
                const linger abortive { 1, 0 };
                setsockopt (socketHandle, SOL_SOCKET, SO_LINGER, &abortive, sizeof (abortive));
                break;
            }

            case HttpFault::twoSegments:
            {
                // A reply of 201 bytes goes out as 100 bytes, then the remaining 101.
                const auto half = reply.size() / 2;

                // The second part waits until the client has had the first one on its own:
                // a client that reads once and closes never sees it.
                if (sendAll (reply.substr (0, half)) && ! waitForClientClose (segmentGapMs))
                    sendAll (reply.substr (half));

                break;
            }

            case HttpFault::slowReply:
                // Waits slowMs before sending; a client that closes within that time gets nothing.
                if (! waitForClientClose (slowMs))
                    sendAll (reply);

                break;

            // These faults differ only in the bytes buildReply produced, so all are sent the same
            // way.
            case HttpFault::none:
            case HttpFault::nulBytes:
            case HttpFault::tooShort:
            case HttpFault::missingMarkers:
            case HttpFault::markersAtEnd:
            case HttpFault::error404: sendAll (reply); break;
        }
    }

    ::close (socketHandle);

    {
        std::lock_guard<std::mutex> guard (lock);
        ++finishedConnections;
    }

    changed.notify_all();
}

// "/balance?" stores the rest of the path as balance text, "/knob?" sets table values, and any
// other path changes nothing.
void UnitSim::applyRequest (const std::string& path)
{
    static const std::string knobPrefix = "/knob?";
    static const std::string balancePrefix = "/balance?";

    std::lock_guard<std::mutex> guard (lock);

    if (path.compare (0, balancePrefix.size(), balancePrefix) == 0)
    {
        balance = path.substr (balancePrefix.size());
        return;
    }

    if (path.compare (0, knobPrefix.size(), knobPrefix) != 0)
        return;

    // id "/" value pairs joined by "/"; the resend after power-on ends with a "/".
    std::vector<std::string> parts;
    // For "/knob?3/120/7/40.6/" the parts are "3", "120", "7", "40.6" and "", giving pairs (3,
    // 120) and (7, 40.6); the trailing empty part has no partner and is skipped.
    size_t start = knobPrefix.size();

    for (;;)
    {
        const auto slash = path.find ('/', start);
        parts.push_back (path.substr (start, slash == std::string::npos ? std::string::npos : slash - start));

        if (slash == std::string::npos)
            break;

        start = slash + 1;
    }

    for (size_t i = 0; i + 1 < parts.size(); i += 2)
    {
        char* end = nullptr;
        const long id = std::strtol (parts[i].c_str(), &end, 10);

        // An id such as "x", "3a", "-1" or one past the table skips only its own pair.
        if (parts[i].empty() || *end != '\0' || id < 0 || id >= rowCount)
            continue;

        const auto& valueText = parts[i + 1];
        const double value = std::strtod (valueText.c_str(), &end);

        // A value with trailing text such as "5dB" is skipped, and so is an empty one.
        if (valueText.empty() || *end != '\0')
            continue;

        // The unit keeps whole numbers in its own units.
        table[(size_t) id].value = (int) value;
        // A value set over HTTP clears the flag that marks a change made on the unit.
        table[(size_t) id].changedOnUnit = 0;
    }
}

// Starts from the default fault and takes the longest registered prefix that begins the path: for
// "/knob?1/5", prefixes "/knob" and "/knob?1" both match and the latter wins.
UnitSim::HttpFault UnitSim::faultFor (const std::string& path) const
{
    std::lock_guard<std::mutex> guard (lock);

    HttpFault fault = defaultFault;
    size_t longest = 0;

    for (const auto& [prefix, f] : pathFaults)
    {
        // The >= lets an empty prefix, which matches every path, override the default fault.
        if (path.compare (0, prefix.size(), prefix) == 0 && prefix.size() >= longest)
        {
            longest = prefix.size();
            fault = f;
        }
    }

    return fault;
}

// Content-Length counts the body bytes, and "Connection: close" matches one request per
// connection.
std::string UnitSim::httpReply (const std::string& statusLine, const std::string& body)
{
    return statusLine + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string (body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

// The caller must hold the lock. With markers the keys are SNR, dname, type, FWVer and mac with
// colons; without, the same values follow other words with no colon.
std::string UnitSim::dinfoBodyLocked (bool withMarkers) const
{
    std::string body =
        withMarkers
            ? "{SNR: \"" + config.serial + "\", dname: \"" + config.name + "\", type: \"" + config.deviceType
                  + "\", FWVer: \"" + config.firmware + "\", mac: \"" + config.mac + "\", model: \""
            : "{serial \"" + config.serial + "\", name \"" + config.name + "\", type \"" + config.deviceType
                  + "\", firmware \"" + config.firmware + "\", hardware \"" + config.mac + "\", model \"";

    body += "stereo equaliser and compressor";

    // The plug-in counts a "/dinfo" reply under 200 characters as bad: stay well above that.
    const auto headerSize = httpReply ("HTTP/1.1 200 OK", body + "\"}").size();

    // headerSize is the size of the whole reply: a 200-byte reply gets 40 dots added to the model
    // text, inside its closing quote.
    if (headerSize < 240)
        body.append (240 - headerSize, '.');

    return body + "\"}";
}

// Takes the lock itself, so callers must not hold it; normal() gives the path's usual reply, and
// each fault alters or replaces it.
std::string UnitSim::buildReply (const std::string& path, HttpFault fault) const
{
    static const std::string ok = "HTTP/1.1 200 OK";

    std::lock_guard<std::mutex> guard (lock);

    const bool isInfo = (path == "/info");
    const bool isDinfo = (path == "/dinfo");
    // Knob and balance setters are answered with a plain "OK" body.
    const bool isSetter = path.compare (0, 6, "/knob?") == 0 || path.compare (0, 9, "/balance?") == 0;

    auto normal = [&]() -> std::string
    {
        if (isInfo)
        {
            auto text = statusTextLocked();
            // Inserted before the closing brace, so the body ends "meter": 0, "port": 40037} for
            // that default port.
            text.insert (text.size() - 1, ", \"port\": " + std::to_string (announcedStatusPort));
            return httpReply (ok, text);
        }

        if (isDinfo)
            return httpReply (ok, dinfoBodyLocked (true));

        if (isSetter)
            return httpReply (ok, "OK");

        return httpReply ("HTTP/1.1 404 Not Found", "Error 404: Not Found");
    };

    switch (fault)
    {
        case HttpFault::none:
        case HttpFault::neverAnswer:
        case HttpFault::closeWithoutReply:
        case HttpFault::resetConnection:
        case HttpFault::slowReply:
        case HttpFault::twoSegments: return normal();

        case HttpFault::nulBytes:
        {
            const auto reply = normal();
            // Three NUL bytes go before the body and one after it, while Content-Length still
            // counts only the original body.
            const auto bodyStart = reply.find ("\r\n\r\n") + 4;
            const std::string nul (3, '\0');
            return reply.substr (0, bodyStart) + nul + reply.substr (bodyStart) + std::string (1, '\0');
        }

        // Keeps only the first tooShortLength bytes; a length past the end keeps the whole reply.
        case HttpFault::tooShort: return normal().substr (0, (size_t) tooShortLength);

        case HttpFault::missingMarkers:
            // /info without its port key and /dinfo with its other key words; other paths are
            // unchanged.
            if (isInfo)
                return httpReply (ok, statusTextLocked());

            if (isDinfo)
                return httpReply (ok, dinfoBodyLocked (false));

            return normal();

        case HttpFault::markersAtEnd:
        {
            if (isInfo)
            {
                // The port key is inserted before the brace and then the last character is
                // dropped, so the body ends "meter": 0, "port with nothing after it.
                auto text = statusTextLocked();
                text.insert (text.size() - 1, ", \"port");
                return httpReply (ok, text.substr (0, text.size() - 1));
            }

            if (isDinfo)
            {
                // Only type and model, padded like dinfoBodyLocked, with endMarker as the last
                // text.
                std::string body =
                    "{type: \"" + config.deviceType + "\", model: \"stereo equaliser and compressor";
                const auto size = httpReply (ok, body + "\", " + endMarker).size();

                if (size < 240)
                    body.append (240 - size, '.');

                return httpReply (ok, body + "\", " + endMarker);
            }

            return normal();
        }

        case HttpFault::error404: return httpReply ("HTTP/1.1 404 Not Found", "Error 404: Not Found");
    }

    // Reached only for a value outside the listed enumerators.
    return normal();
}

//==============================================================================
std::string UnitSim::buildDiscoveryReply() const
{
    std::lock_guard<std::mutex> guard (lock);

    // A raw reply wins over the chosen variant.
    if (rawDiscoveryReply.has_value())
        return *rawDiscoveryReply;

    const auto& serial = config.serial;
    const auto& type = config.deviceType;

    switch (discoveryVariant)
    {
        // E.g. {SNR:"<serial>", type:"<type>"} with the configured serial and type.
        case DiscoveryReply::normal: return "{SNR:\"" + serial + "\", type:\"" + type + "\"}";
        // silent and empty both give an empty string, but discoveryLoop sends nothing for silent
        // and a zero-length datagram for empty.
        case DiscoveryReply::silent: return {};
        case DiscoveryReply::wrongType:
            return "{SNR:\"" + serial + "\", type:\"" + otherTypeWord (type) + "\"}";
        case DiscoveryReply::typeBeforeColon: return type + " SNR:\"" + serial + "\"";
        case DiscoveryReply::noColon: return "SNR \"" + serial + "\" type " + type;
        case DiscoveryReply::noQuotes: return "{SNR:" + serial + ", type:" + type + "}";
        case DiscoveryReply::empty: return {};
    }

    return {};
}

void UnitSim::discoveryLoop()
{
    // Answers leave from the separate reply socket when start opened one, otherwise from the
    // listening socket.
    const int replyHandle = discoveryReplyHandle >= 0 ? discoveryReplyHandle : discoveryHandle;

    for (;;)
    {
        pollfd entries[2] = { { discoveryHandle, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };
        const int polled = ::poll (entries, 2, 100);

        if (polled < 0 && errno != EINTR)
            break;

        if ((entries[1].revents & POLLIN) != 0 || stopping)
            break;

        if ((entries[0].revents & POLLIN) == 0)
            continue;

        char buffer[2048];
        sockaddr_in from {};
        socklen_t fromLength = sizeof (from);
        // MSG_DONTWAIT keeps a wakeup without a datagram from blocking this thread.
        const auto got = ::recvfrom (discoveryHandle, buffer, sizeof (buffer), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*> (&from), &fromLength);

        // A unit that is off hears nothing: the datagram is neither answered nor recorded.
        if (got < 0 || isSwitchedOff())
            continue;

        const std::string payload (buffer, (size_t) got);
        char senderText[INET_ADDRSTRLEN] {};
        inet_ntop (AF_INET, &from.sin_addr, senderText, sizeof (senderText));

        std::string answered = "(not answered)";

        // Only the exact request text is answered; other payloads are still recorded below.
        if (payload == discoveryRequest)
        {
            DiscoveryReply variant;
            bool hasRaw;

            {
                std::lock_guard<std::mutex> guard (lock);
                variant = discoveryVariant;
                hasRaw = rawDiscoveryReply.has_value();
            }

            if (hasRaw || variant != DiscoveryReply::silent)
            {
                const auto reply = buildDiscoveryReply();
                // Sent to the sender's address but at config.discoveryReplyPort, not at the port
                // the request came from.
                auto to = makeSocketAddress (from.sin_addr, config.discoveryReplyPort);
                ::sendto (replyHandle, reply.data(), reply.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*> (&to), sizeof (to));
                answered = "answered " + printable (reply);
            }
        }

        // Recorded after the answer left, so a test that waits for the request also finds the answer on its way.
        {
            std::lock_guard<std::mutex> guard (lock);
            discoveryDatagrams.emplace_back (payload, senderText);
        }

        changed.notify_all();
        emit (std::string ("discovery from ") + senderText + ":" + std::to_string (ntohs (from.sin_port))
              + ": " + printable (payload) + " " + answered);
    }
}

// Holds the lock while waiting and drops it only around the send, since sendStatusDatagram takes
// the lock itself. With interval 1000 changed to 250 at 600 ms, the wait ends at once and the next
// datagram leaves at 850 ms.
void UnitSim::statusLoop()
{
    std::unique_lock<std::mutex> guard (lock);

    while (! stopping)
    {
        const int interval = statusIntervalMs;

        if (interval <= 0)
        {
            // A pause waits until a positive interval is set or the unit stops.
            changed.wait (guard, [&] { return stopping || statusIntervalMs > 0; });
            continue;
        }

        const auto due = Clock::now() + std::chrono::milliseconds (interval);

        // A changed interval or a stop ends the wait early and the loop starts over; only a full
        // interval leads to a send.
        if (changed.wait_until (guard, due, [&] { return stopping || statusIntervalMs != interval; }))
            continue;

        guard.unlock();
        sendStatusDatagram();
        guard.lock();
    }
}

void UnitSim::emit (const std::string& line) const
{
    // Runs onEvent on whichever thread produced the line; each shown caller has released the lock
    // first, so the callback may call the locking getters.
    if (config.onEvent)
        config.onEvent (line);
}

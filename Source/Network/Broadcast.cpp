#include "Broadcast.h"

#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/UnitProtocol.h"
#include "Platform/Ipv4Address.h"
#include "Platform/NetworkInterfaces.h"
#include "Platform/SocketWait.h"
#include "Platform/UdpSocket.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
constexpr const char* sourceFile = "Broadcast";
constexpr const char* networkTag = "Lorventhal";

static_assert (Broadcast::maxUnits == GlobalData::tableSize - 1, "the lists follow GlobalData's tables");

/** Port 4028 is one per machine: every pass of every instance in this process takes turns. */
std::mutex& replyPortLock()
{
    static std::mutex lock;
    return lock;
}

/** Guards each object's count of active runs together with its broadcastRunning flag. It is
    process-wide, not a member, so that clearing the flag is the last touch of the object: the
    owner may delete it the moment it sees the flag at 0.
*/
std::mutex& runCountLock()
{
    static std::mutex lock;
    return lock;
}

/** Polls try_lock rather than waiting in try_lock_for: the thread sanitizer's runtime has no
    interceptor for the clock-based lock that try_lock_for uses, and then reports every unlock
    as the unlock of a mutex never locked.
*/
bool lockWithin (std::mutex& lock, int limitMs, const std::atomic<std::uint8_t>& exitFlag)
{
    const auto deadline = SocketWait::deadlineAfter (limitMs);

    // Polled with try_lock: the sanitizer that checks threads cannot see try_lock_for take
    // the lock, and reports its unlock as a fault.
    for (;;)
    {
        if (lock.try_lock())
            return true;

        if (exitFlag != 0 || SocketWait::Clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

/** What the C library's decimal conversion reads at the start of text: blanks skipped, an
    optional sign, then digits; no digits give 0. Wraps instead of overflowing, which leaves
    the low 8 bits that are kept the same.
*/
std::uint32_t leadingNumber (const std::string& text, size_t& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;

    bool negative = false;

    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';

    std::uint32_t value = 0;

    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        value = value * 10u + (std::uint32_t) (text[pos++] - '0');

    return negative ? 0u - value : value;
}
} // namespace

Broadcast::Broadcast (const std::string& expectedTypeToUse, GlobalData* globalDataToUse)
    : globalData (globalDataToUse),
      expectedType (expectedTypeToUse),
      productTag (globalDataToUse != nullptr && globalDataToUse->definition != nullptr
                      ? globalDataToUse->definition->getLogTag()
                      : std::string ("Velmora"))
{
    jassert (globalData != nullptr);
}

Broadcast::~Broadcast()
{
    log (99, "Broadcast ende", __LINE__, productTag);
}

//==============================================================================
int Broadcast::BroadcastToAllInterfaces (Found* result)
{
    log (1, "Start Broadcast To All Interfaces", __LINE__, networkTag);
    enterRun();

    if (! lockWithin (runLock, getTiming().lockWaitMs, globalData->pleaseExit))
    {
        if (result != nullptr)
            *result = Found();

        log (1, "Ended Broadcast To All Interfaces", __LINE__, networkTag);
        leaveRun();
        return 1;
    }

    {
        const std::lock_guard<std::mutex> guard (listLock);
        count = 0;
    }

    for (const auto& entry : NetworkInterfaces::listIpv4())
    {
        if (globalData->pleaseExit != 0)
            break;

        BroadcastOnInterface (NetworkInterfaces::broadcastAddressOf (entry));
    }

    if (result != nullptr)
        *result = getFound();

    runLock.unlock();
    log (1, "Ended Broadcast To All Interfaces", __LINE__, networkTag);
    leaveRun();
    return 1;
}

int Broadcast::BroadcastOnInterface (uint32_t broadcastAddress)
{
    const auto limits = getTiming();
    const auto& exitFlag = globalData->pleaseExit;
    const auto target = Ipv4Address::fromHostOrder (broadcastAddress);

    auto acceptedSoFar = [this]
    {
        const std::lock_guard<std::mutex> guard (listLock);
        return count > 0 ? 1 : -6;
    };

    if (exitFlag != 0)
        return -6;

    if (! lockWithin (replyPortLock(), limits.lockWaitMs, exitFlag))
        return 10;

    const std::lock_guard<std::mutex> portHeld (replyPortLock(), std::adopt_lock);

    UdpSocket socket;

    if (! socket.open() || ! socket.setBroadcast (true) || ! socket.bind (Ipv4Address(), replyPort))
        return 10;

    socket.sendTo (discoveryRequest, (int) std::strlen (discoveryRequest), target, discoveryPort);

    // However many replies keep coming, the pass ends at its limit.
    const auto passEnd = SocketWait::deadlineAfter (limits.passLimitMs);
    auto windowMs = [&passEnd] (int windowLimit)
    {
        using namespace std::chrono;
        const auto left = duration_cast<milliseconds> (passEnd - SocketWait::Clock::now()).count();
        return (int) std::max<long long> (0, std::min<long long> (left, windowLimit));
    };

    char buffer[replyBytes];
    auto received = socket.receiveFrom (buffer, replyBytes, windowMs (limits.firstReplyMs), &exitFlag);

    using Status = UdpSocket::Received::Status;

    if (received.status == Status::timedOut || received.status == Status::aborted)
        return -6;

    while (received.status == Status::ok)
    {
        const std::string text (buffer, ::strnlen (buffer, (size_t) received.bytes));
        const auto reply = parseReply (text, expectedType);

        if (reply.accepted)
            acceptReply (reply.serial, received.sender.toString());

        const int nextWindow = windowMs (limits.nextReplyMs);

        if (nextWindow <= 0)
            break;

        received = socket.receiveFrom (buffer, replyBytes, nextWindow, &exitFlag);
    }

    if (received.status == Status::failed)
        return -5;

    return acceptedSoFar();
}

void Broadcast::acceptReply (const std::string& serial, const std::string& sender)
{
    const std::lock_guard<std::mutex> guard (listLock);

    // The same unit heard on another interface keeps the address it first answered from.
    for (int i = 1; i <= count; ++i)
        if (names[(size_t) i] == serial)
            return;

    if (count >= maxUnits)
        return;

    ++count;
    names[(size_t) count] = serial;
    ips[(size_t) count] = sender;
    lastSenderIp = sender;

    globalData->choiceCount = count;
    globalData->SetChoiceIp (count, sender);
}

Broadcast::ParsedReply Broadcast::parseReply (const std::string& text, const std::string& expectedType)
{
    const auto reply = UnitProtocol::parseDiscoveryReply (text, expectedType);

    ParsedReply parsed;
    parsed.serial = reply.serial;
    parsed.accepted = reply.accepted;
    return parsed;
}

//==============================================================================
std::string Broadcast::ReceiveDatagram (const std::string& deviceIp)
{
    const int port = globalData->udpPort;

    // Port 0 (not known yet) binds a port of the system's choice, where no status datagram
    // comes: the call waits its window and returns nothing, as for a silent unit. A number that
    // is no port at all is not cut down to one.
    if (port < 0 || port > 65535)
        return {};

    UdpSocket socket;

    if (! socket.open() || ! socket.bind (Ipv4Address(), (uint16_t) port))
        return {};

    // A buffer per call: the polling loop's timer and its status thread may both be here.
    char buffer[statusBytes + 1] = {};
    const auto received =
        socket.receiveFrom (buffer, statusBytes, getTiming().statusReceiveMs, &globalData->pleaseExit);
    socket.close();

    if (received.status != UdpSocket::Received::Status::ok || received.sender.toString() != deviceIp)
        return {};

    return std::string (buffer, ::strnlen (buffer, (size_t) received.bytes));
}

void Broadcast::SetLastSenderIp (const std::string& address)
{
    const std::lock_guard<std::mutex> guard (listLock);
    lastSenderIp = address;
}

uint32_t Broadcast::TextToAddress (const std::string& text)
{
    uint32_t value = 0;
    size_t pos = 0;

    for (int shift = 24; shift >= 0; shift -= 8)
    {
        value |= (leadingNumber (text, pos) & 0xffu) << shift;

        const auto dot = text.find ('.', pos);

        if (dot == std::string::npos)
            break;

        pos = dot + 1;
    }

    return value;
}

//==============================================================================
int Broadcast::getCount() const
{
    const std::lock_guard<std::mutex> guard (listLock);
    return count;
}

std::string Broadcast::getName (int i) const
{
    const std::lock_guard<std::mutex> guard (listLock);
    return i >= 0 && i < nameSlots ? names[(size_t) i] : std::string();
}

std::string Broadcast::getIp (int i) const
{
    const std::lock_guard<std::mutex> guard (listLock);
    return i >= 0 && i < ipSlots ? ips[(size_t) i] : std::string();
}

std::string Broadcast::getLastSenderIp() const
{
    const std::lock_guard<std::mutex> guard (listLock);
    return lastSenderIp;
}

Broadcast::Found Broadcast::getFound() const
{
    const std::lock_guard<std::mutex> guard (listLock);

    Found found;
    found.count = count;
    found.names = names;
    found.ips = ips;
    found.lastSenderIp = lastSenderIp;
    return found;
}

void Broadcast::setTiming (const Timing& newTiming)
{
    const std::lock_guard<std::mutex> guard (listLock);
    timing = newTiming;
}

Broadcast::Timing Broadcast::getTiming() const
{
    const std::lock_guard<std::mutex> guard (listLock);
    return timing;
}

//==============================================================================
void Broadcast::enterRun()
{
    const std::lock_guard<std::mutex> guard (runCountLock());

    if (activeRuns++ == 0)
        globalData->broadcastRunning = 1;
}

void Broadcast::leaveRun()
{
    auto* record = globalData;
    const std::lock_guard<std::mutex> guard (runCountLock());

    // A run still queued on this object keeps the flag up; the last one out clears it, and
    // touches nothing of this object afterwards.
    if (--activeRuns == 0)
        record->broadcastRunning = 0;
}

void Broadcast::log (int code, const juce::String& message, int line, const std::string& tag) const
{
    Log (code, message, sourceFile, line, tag);
}

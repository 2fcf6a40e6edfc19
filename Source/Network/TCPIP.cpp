/*
 * Talks HTTP over TCP to the one unit whose address this object holds, and tracks that address.
 * GetSite takes the address and timeouts under the lock, connects, sends with SendAll and reads
 * with either ReceiveOnce or GetLine, then stores the reply for GetReply. SetIP writes the address
 * to the "IP" file, to GlobalData's instance table and to memory, one change at a time under
 * setIpLock; useAddress changes memory only. Probe only tests whether the unit accepts a
 * connection. The blocking socket calls get GlobalData::pleaseExit through exitFlag, so shutdown
 * can end their waits.
 */
#include "TCPIP.h"

#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/SafeAndLoad.h"
#include "Platform/Ipv4Address.h"
#include "Platform/TcpSocket.h"

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

namespace
{
constexpr const char* logSource = "TCP & IP";
}

TCPIP::TCPIP (SafeAndLoad* safeAndLoadToUse, GlobalData* globalDataToUse, DeviceDefinition* definitionToUse)
    : safeAndLoad (safeAndLoadToUse),
      globalData (globalDataToUse),
      definition (definitionToUse)
{
    // The three borrowed objects are used later without checks: exitFlag dereferences globalData,
    // log dereferences definition and SetIP uses safeAndLoad.
    jassert (safeAndLoad != nullptr && globalData != nullptr && definition != nullptr);
}

//==============================================================================
int TCPIP::GetSite (const std::string& path, bool singleReceive)
{
    // The caller gets no copy of the reply, but a successful request still replaces the shared
    // reply.
    std::string unused;
    return GetSite (path, singleReceive, unused);
}

int TCPIP::GetSite (const std::string& path, bool singleReceive, std::string& ownReply)
{
    // Cleared first, so every failure path leaves the caller's string empty.
    ownReply.clear();

    std::string address;
    Timeouts limits;

    {
        // One snapshot under the lock: the address and the timeouts used for the whole request
        // stay the same even if another thread changes them meanwhile.
        const std::lock_guard<std::mutex> guard (lock);
        address = ip;
        limits = timeouts;
    }

    // The Host header and the connect use the same snapshot of the address, so a SetIP from
    // another thread cannot split one request between two units.
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost:" + address + "\r\nContent-Length:0\r\nConnection: close\r\n\r\n";

    // Results: 1 success, -3 no path, -5 no socket, -6 address unparsable or connect failed, -7
    // send failed, -8 receive failed. An empty path is refused before any socket is opened.
    if (path.empty())
    {
        log (202, "Es wurde keine aufzurufende Seite angegeben", __LINE__);
        return -3;
    }

    TcpSocket socket;

    if (! socket.open())
    {
        log (204, "Fehler beim Socket zugriff", __LINE__);
        return -5;
    }

    const auto target = Ipv4Address::parse (address);

    if (! target.has_value()
        || socket.connect (*target, unitPort, limits.connectMs, exitFlag())
               != TcpSocket::ConnectResult::connected)
    {
        socket.close();
        log (205, "Fehler beim Verbinden auf den Socket", __LINE__);
        return -6;
    }

    if (SendAll (socket, request.data(), (int) request.size()) < 0)
    {
        socket.close();
        log (206, "Fehler beim Senden der Abfrage, für Details bitte in SendAll Log schauen", __LINE__);
        return -7;
    }

    std::string received;
    // singleReceive takes one block of at most singleReceiveBytes; otherwise it reads until the
    // unit closes the connection, which "Connection: close" asks for.
    const bool receivedWell =
        singleReceive ? ReceiveOnce (socket, received) == 1 : GetLine (socket, received) == 0;

    socket.close();

    if (! receivedWell)
    {
        log (207, "Fehler in der GetLine Abfrage, für Details siehe bitte im GetLine Log", __LINE__);
        return -8;
    }

    {
        // The shared reply changes only on success, so after a failure GetReply still returns the
        // last good reply.
        const std::lock_guard<std::mutex> guard (lock);
        reply = received;
    }

    ownReply = std::move (received);
    return 1;
}

// Results: 1 all sent, -1 null or empty text, -2 negative length, -3 a transfer failed.
int TCPIP::SendAll (TcpSocket& socket, const char* text, int length)
{
    // Emptiness is the text's own, not the length's: a length of 0 sends nothing and succeeds.
    if (text == nullptr || *text == '\0')
    {
        log (240, "Send String ist leer", __LINE__);
        return -1;
    }

    if (length < 0)
    {
        log (241, "Keine groeßen Angabe vom Send String", __LINE__);
        return -2;
    }

    // One deadline covers the whole send; partial sends loop on the remaining bytes until all are
    // out or a transfer fails.
    const auto deadline = SocketWait::deadlineAfter (getTimeouts().sendMs);
    int sent = 0;

    while (sent < length)
    {
        const auto transfer = socket.send (text + sent, length - sent, deadline, exitFlag());

        if (transfer.status != TcpSocket::Transfer::Status::ok)
            return -3;

        sent += transfer.bytes;
    }

    return 1;
}

int TCPIP::GetLine (TcpSocket& socket, std::string& replyBeingBuilt)
{
    // The deadline covers the whole reply, not each block.
    const auto limits = getTimeouts();
    const auto deadline = SocketWait::deadlineAfter (limits.receiveMs);
    std::vector<char> buffer (16384);

    // Reads in blocks rather than byte by byte: the bytes kept are the same, at a fraction of
    // the system calls.
    for (;;)
    {
        const auto transfer = socket.receive (buffer.data(), (int) buffer.size(), deadline, exitFlag());

        if (transfer.status == TcpSocket::Transfer::Status::closed)
            return 0;

        // A block that would push the reply past maxReplyBytes ends the read as a failure, keeping
        // only the earlier blocks; e.g. with a limit of 20000, 16384 bytes held and a block of
        // 8000, 24384 exceeds it and -10 is returned.
        if (transfer.status == TcpSocket::Transfer::Status::ok
            && (int) replyBeingBuilt.size() + transfer.bytes <= limits.maxReplyBytes)
        {
            replyBeingBuilt.append (buffer.data(), (size_t) transfer.bytes);
            continue;
        }

        log (230, "Fehler beim Downloaden des Images", __LINE__);

        const auto* flag = exitFlag();
        // -99 tells a shutdown apart from a read failure (-10).
        return (flag != nullptr && flag->load() != 0) ? -99 : -10;
    }
}

int TCPIP::ReceiveOnce (TcpSocket& socket, std::string& replyBeingBuilt)
{
    const auto deadline = SocketWait::deadlineAfter (getTimeouts().receiveMs);
    std::vector<char> buffer ((size_t) singleReceiveBytes + 1);

    const auto transfer = socket.receive (buffer.data(), singleReceiveBytes, deadline, exitFlag());

    // Any status other than ok, including the unit closing before sending anything, returns -1.
    if (transfer.status != TcpSocket::Transfer::Status::ok)
        return -1;

    replyBeingBuilt.append (buffer.data(), (size_t) transfer.bytes);
    return 1;
}

//==============================================================================
void TCPIP::SetIP (const std::string& address)
{
    const auto* flag = exitFlag();
    auto exiting = [flag] { return flag != nullptr && flag->load() != 0; };

    // The file, the instance table and the address change as one: two calls at once must not
    // leave them naming different units. Requests meanwhile go on with the address before.
    const std::lock_guard<std::mutex> oneChange (setIpLock);

    // Each step runs only while pleaseExit is unset; a shutdown between steps leaves the later
    // steps undone.
    if (exiting())
        return;

    std::stringstream content;
    content << address;
    safeAndLoad->SafeFiles ("IP", content);

    if (exiting())
        return;

    globalData->SetInstanceIp (1, address);

    if (exiting())
        return;

    // The lock is taken last and only for the assignment, so readers are held up briefly and
    // requests already running keep their snapshot.
    const std::lock_guard<std::mutex> guard (lock);
    ip = address;
}

// Memory only: the file and the instance table are left as they are. The locks are taken in the
// same order as in SetIP.
void TCPIP::useAddress (const std::string& address)
{
    const std::lock_guard<std::mutex> oneChange (setIpLock);
    const std::lock_guard<std::mutex> guard (lock);
    ip = address;
}

int TCPIP::IsReachable()
{
    return Probe (getTimeouts().probeMs);
}

// Results: 1 connected, 0 unparsable address, no socket, or refused or timed-out connect, -1 or -2
// when the blocking mode could not be changed.
int TCPIP::Probe (int timeoutMs)
{
    const auto target = Ipv4Address::parse (GetIP());

    if (! target.has_value())
        return 0;

    TcpSocket socket;

    if (! socket.open())
        return 0;

    if (! socket.setBlocking (false))
    {
        std::printf ("ioctlsocket failed with error: %ld\n", (long) errno);
        return -1;
    }

    // The non-blocking connect either completes at once, is in progress, or has already failed; a
    // failure counts as unreachable.
    const auto started = socket.startConnect (*target, unitPort);

    if (started == TcpSocket::ConnectResult::connected)
        return 1;

    if (started != TcpSocket::ConnectResult::inProgress)
        return 0;

    if (! socket.setBlocking (true))
    {
        std::printf ("ioctlsocket failed with error: %ld\n", (long) errno);
        return -2;
    }

    // Writable alone also means "refused": waitForConnect reads SO_ERROR to tell them apart.
    return socket.waitForConnect (timeoutMs, exitFlag()) == TcpSocket::ConnectResult::connected ? 1 : 0;
}

std::string TCPIP::GetIP() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return ip;
}

std::string TCPIP::GetReply() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return reply;
}

void TCPIP::setTimeouts (const Timeouts& newTimeouts)
{
    const std::lock_guard<std::mutex> guard (lock);
    timeouts = newTimeouts;
}

TCPIP::Timeouts TCPIP::getTimeouts() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return timeouts;
}

//==============================================================================
const std::atomic<uint8_t>* TCPIP::exitFlag() const
{
    return &globalData->pleaseExit;
}

void TCPIP::log (int code, const char* message, int line) const
{
    // The German messages are read as UTF-8 and tagged with the device definition's log tag.
    Log (code, juce::String (juce::CharPointer_UTF8 (message)), logSource, line, definition->getLogTag());
}

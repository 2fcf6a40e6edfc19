/*
 * Wraps one IPv4 TCP descriptor in handle, where -1 means no socket. connect runs open, then a
 * switch to non-blocking, then startConnect, then waitForConnect, which polls for writability
 * through SocketWait and reads SO_ERROR. send and receive both go through transferOnce. It tries
 * the non-blocking call first and waits on SocketWait only when the kernel reports EAGAIN, so data
 * already buffered moves without a poll. Moves hand the descriptor over and leave the source at
 * -1, so it is closed only by the object that holds it.
 */
#include "TcpSocket.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TcpSocket::~TcpSocket()
{
    close();
}

TcpSocket::TcpSocket (TcpSocket&& other) noexcept
    : handle (other.handle)
{
    other.handle = -1;
}

TcpSocket& TcpSocket::operator= (TcpSocket&& other) noexcept
{
    if (this != &other)
    {
        // Closing first keeps the descriptor this object held from leaking when it takes over
        // other's.
        close();
        handle = other.handle;
        other.handle = -1;
    }

    return *this;
}

bool TcpSocket::open()
{
    // Calling open on an open object closes the old descriptor instead of leaking it.
    close();
    handle = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return handle >= 0;
}

void TcpSocket::close()
{
    if (handle >= 0)
    {
        ::close (handle);
        handle = -1;
    }
}

bool TcpSocket::setBlocking (bool shouldBlock)
{
    const int flags = ::fcntl (handle, F_GETFL, 0);

    if (flags < 0)
        return false;

    // Only O_NONBLOCK changes; the other status flags read by F_GETFL are written back as they
    // were.
    const int wanted = shouldBlock ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl (handle, F_SETFL, wanted) == 0;
}

TcpSocket::ConnectResult TcpSocket::startConnect (const Ipv4Address& address, uint16_t port)
{
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons (port);
    target.sin_addr.s_addr = address.toNetworkOrder();

    int result;

    do
        result = ::connect (handle, reinterpret_cast<const sockaddr*> (&target), sizeof (target));
    while (result != 0 && errno == EINTR);

    if (result == 0)
        return ConnectResult::connected;

    // On a non-blocking socket EINPROGRESS means the attempt is under way; connect then hands it
    // to waitForConnect.
    if (errno == EINPROGRESS)
        return ConnectResult::inProgress;

    return errno == ECONNREFUSED ? ConnectResult::refused : ConnectResult::failed;
}

TcpSocket::ConnectResult TcpSocket::waitForConnect (int timeoutMs, const std::atomic<uint8_t>* abortFlag)
{
    // A non-blocking connect turns writable when it ends, whether it succeeded or not.
    switch (SocketWait::waitFor (handle, POLLOUT, SocketWait::deadlineAfter (timeoutMs), abortFlag))
    {
        case SocketWait::Result::ready: break;
        case SocketWait::Result::timedOut: return ConnectResult::timedOut;
        case SocketWait::Result::aborted: return ConnectResult::aborted;
        case SocketWait::Result::failed: return ConnectResult::failed;
    }

    // Writable only says that the attempt has ended; SO_ERROR says how.
    int error = 0;
    socklen_t length = sizeof (error);

    if (::getsockopt (handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return ConnectResult::failed;

    if (error == 0)
        return ConnectResult::connected;

    return error == ECONNREFUSED ? ConnectResult::refused : ConnectResult::failed;
}

TcpSocket::ConnectResult TcpSocket::connect (const Ipv4Address& address, uint16_t port, int timeoutMs,
                                             const std::atomic<uint8_t>* abortFlag)
{
    // An already open socket is reused; a failed open leaves errno from socket().
    if (! isOpen() && ! open())
        return ConnectResult::failed;

    if (! setBlocking (false))
        return ConnectResult::failed;

    const auto started = startConnect (address, port);

    // The connected, refused and failed results from startConnect need no wait.
    if (started != ConnectResult::inProgress)
        return started;

    return waitForConnect (timeoutMs, abortFlag);
}

TcpSocket::Transfer TcpSocket::send (const char* data, int length, SocketWait::Clock::time_point deadline,
                                     const std::atomic<uint8_t>* abortFlag)
{
    // MSG_DONTWAIT makes each attempt non-blocking whatever O_NONBLOCK says, so all waiting
    // happens in SocketWait against the deadline. MSG_NOSIGNAL turns a reset peer into an error
    // result instead of SIGPIPE.
    return transferOnce (POLLOUT, deadline, abortFlag,
                         [&] { return ::send (handle, data, (size_t) length, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

TcpSocket::Transfer TcpSocket::receive (char* buffer, int maxBytes, SocketWait::Clock::time_point deadline,
                                        const std::atomic<uint8_t>* abortFlag)
{
    return transferOnce (POLLIN, deadline, abortFlag,
                         [&] { return ::recv (handle, buffer, (size_t) maxBytes, MSG_DONTWAIT); });
}

TcpSocket::Transfer TcpSocket::transferOnce (short events, SocketWait::Clock::time_point deadline,
                                             const std::atomic<uint8_t>* abortFlag,
                                             const std::function<ssize_t()>& attempt)
{
    Transfer transfer;

    for (;;)
    {
        const auto bytes = attempt();

        // A receive of nothing means the peer closed; a send of nothing was asked for nothing.
        if (bytes > 0 || (bytes == 0 && events == POLLOUT))
        {
            transfer.status = Transfer::Status::ok;
            transfer.bytes = (int) bytes;
            return transfer;
        }

        if (bytes == 0)
        {
            transfer.status = Transfer::Status::closed;
            return transfer;
        }

        // A signal interrupted the call before it moved anything, so the same attempt is made
        // again at once.
        if (errno == EINTR)
            continue;

        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            transfer.error = errno;
            return transfer;
        }

        // Ready leads to a retry of the same attempt. Because the caller fixes the deadline,
        // several waits in a row still end at that one deadline.
        switch (SocketWait::waitFor (handle, events, deadline, abortFlag))
        {
            case SocketWait::Result::ready: continue;
            case SocketWait::Result::timedOut: transfer.status = Transfer::Status::timedOut; return transfer;
            case SocketWait::Result::aborted: transfer.status = Transfer::Status::aborted; return transfer;
            // status stays at its default failed, and the errno left after the wait is recorded.
            case SocketWait::Result::failed: transfer.error = errno; return transfer;
        }
    }
}

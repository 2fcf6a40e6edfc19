/*
 * Wraps one IPv4 UDP descriptor in handle, where -1 means none; moves hand it over, and close or
 * the destructor release it once. Options are set as ints. bind and sendTo build a sockaddr_in in
 * network byte order, and getBoundPort reads the port back with getsockname. receiveFrom tries a
 * non-blocking recvfrom first and waits through SocketWait only when nothing is queued, always
 * against the one deadline fixed at its start.
 */
#include "UdpSocket.h"

#include "SocketWait.h"

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

UdpSocket::~UdpSocket()
{
    close();
}

UdpSocket::UdpSocket (UdpSocket&& other) noexcept
    : handle (other.handle)
{
    other.handle = -1;
}

UdpSocket& UdpSocket::operator= (UdpSocket&& other) noexcept
{
    if (this != &other)
    {
        close();
        handle = other.handle;
        other.handle = -1;
    }

    return *this;
}

bool UdpSocket::open()
{
    close();
    handle = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return handle >= 0;
}

void UdpSocket::close()
{
    if (handle >= 0)
    {
        ::close (handle);
        handle = -1;
    }
}

bool UdpSocket::setBroadcast (bool shouldBroadcast)
{
    const int value = shouldBroadcast ? 1 : 0;
    return ::setsockopt (handle, SOL_SOCKET, SO_BROADCAST, &value, sizeof (value)) == 0;
}

bool UdpSocket::setReuseAddress (bool shouldReuse)
{
    const int value = shouldReuse ? 1 : 0;
    return ::setsockopt (handle, SOL_SOCKET, SO_REUSEADDR, &value, sizeof (value)) == 0;
}

bool UdpSocket::bind (const Ipv4Address& address, uint16_t port)
{
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons (port);
    local.sin_addr.s_addr = address.toNetworkOrder();

    return ::bind (handle, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) == 0;
}

uint16_t UdpSocket::getBoundPort() const
{
    sockaddr_in local {};
    socklen_t length = sizeof (local);

    // A closed socket or a failed getsockname gives 0, and an unbound socket also reports port 0.
    if (handle < 0 || ::getsockname (handle, reinterpret_cast<sockaddr*> (&local), &length) != 0)
        return 0;

    return ntohs (local.sin_port);
}

int UdpSocket::sendTo (const char* data, int length, const Ipv4Address& address, uint16_t port)
{
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons (port);
    target.sin_addr.s_addr = address.toNetworkOrder();

    ssize_t sent;

    do
        sent = ::sendto (handle, data, (size_t) length, MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*> (&target), sizeof (target));
    while (sent < 0 && errno == EINTR);

    // A send interrupted by a signal is retried; for other errors -1 is returned with errno kept.
    return (int) sent;
}

UdpSocket::Received UdpSocket::receiveFrom (char* buffer, int maxBytes, int timeoutMs,
                                            const std::atomic<uint8_t>* abortFlag)
{
    Received received;
    // The deadline is fixed once, so a ready wait that then finds nothing queued still ends at
    // timeoutMs overall, not timeoutMs after each retry.
    const auto deadline = SocketWait::deadlineAfter (timeoutMs);

    for (;;)
    {
        sockaddr_in from {};
        socklen_t fromLength = sizeof (from);

        // When the datagram is longer than maxBytes, recvfrom keeps its first maxBytes and the
        // rest of that datagram is lost.
        const auto got = ::recvfrom (handle, buffer, (size_t) maxBytes, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*> (&from), &fromLength);

        // Zero is a valid result here, since a datagram may be empty, whereas on TCP 0 means the
        // peer closed.
        if (got >= 0)
        {
            received.status = Received::Status::ok;
            received.bytes = (int) got;
            received.sender = Ipv4Address::fromNetworkOrder (from.sin_addr.s_addr);
            received.senderPort = ntohs (from.sin_port);
            return received;
        }

        if (errno == EINTR)
            continue;

        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            received.error = errno;
            return received;
        }

        switch (SocketWait::waitFor (handle, POLLIN, deadline, abortFlag))
        {
            case SocketWait::Result::ready: continue;
            case SocketWait::Result::timedOut: received.status = Received::Status::timedOut; return received;
            case SocketWait::Result::aborted: received.status = Received::Status::aborted; return received;
            case SocketWait::Result::failed: received.error = errno; return received;
        }
    }
}

#pragma once

#include "Ipv4Address.h"

#include <atomic>
#include <cstdint>
#include <string>

/** One IPv4 UDP socket, closed when the object goes.

    Receives wait at most their time-out, in slices that an optional shut-down flag can end
    early (see SocketWait). Socket options take the types Linux expects (an int for
    SO_BROADCAST). Sends never raise SIGPIPE.

    One thread at a time per object. Move-only.
*/
class UdpSocket
{
public:
    UdpSocket() = default;
    ~UdpSocket();

    UdpSocket (UdpSocket&& other) noexcept;
    UdpSocket& operator= (UdpSocket&& other) noexcept;
    UdpSocket (const UdpSocket&) = delete;
    UdpSocket& operator= (const UdpSocket&) = delete;

    /** Outcome of one receive. */
    struct Received
    {
        enum class Status
        {
            ok,
            timedOut,
            aborted,
            failed
        };

        Status status = Status::failed;
        int bytes = 0;           ///< datagram length (cut to the buffer size) when ok
        Ipv4Address sender;      ///< when ok
        uint16_t senderPort = 0; ///< when ok, host byte order
        int error = 0;           ///< errno when failed
    };

    //==============================================================================
    /** Creates the socket. @returns false when the system gives none (errno is kept). */
    bool open();

    bool isOpen() const noexcept { return handle >= 0; }
    int getHandle() const noexcept { return handle; }

    /** Closes the socket now; later calls do nothing. */
    void close();

    /** SO_BROADCAST, as an int. @returns false when refused. */
    bool setBroadcast (bool shouldBroadcast);

    /** SO_REUSEADDR, as an int. @returns false when refused. */
    bool setReuseAddress (bool shouldReuse);

    /** Binds to an address (0.0.0.0 for all local addresses) and port (0 for any free one).
        @returns false when the address or port is taken or not local (errno is kept).
    */
    bool bind (const Ipv4Address& address, uint16_t port);

    /** The port this socket is bound to (host byte order), or 0 when it is not bound. */
    uint16_t getBoundPort() const;

    //==============================================================================
    /** Sends one datagram. @returns the bytes sent, or -1 on error (errno is kept). */
    int sendTo (const char* data, int length, const Ipv4Address& address, uint16_t port);

    /** Waits at most timeoutMs for one datagram and reads up to maxBytes of it. */
    Received receiveFrom (char* buffer, int maxBytes, int timeoutMs, const std::atomic<uint8_t>* abortFlag);

private:
    int handle = -1;
};

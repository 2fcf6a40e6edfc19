#pragma once

#include "Ipv4Address.h"
#include "SocketWait.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <string>

/** One IPv4 TCP client socket, closed when the object goes.

    Every operation that can wait takes a bound (a time-out or a deadline) and an optional
    shut-down flag that ends the wait early (see SocketWait). Sends never raise SIGPIPE: a
    peer that reset the connection is an error result, not the end of the host process.

    One thread at a time per object. Move-only.
*/
class TcpSocket
{
public:
    TcpSocket() = default;
    ~TcpSocket();

    TcpSocket (TcpSocket&& other) noexcept;
    TcpSocket& operator= (TcpSocket&& other) noexcept;
    TcpSocket (const TcpSocket&) = delete;
    TcpSocket& operator= (const TcpSocket&) = delete;

    enum class ConnectResult
    {
        connected,
        inProgress, ///< startConnect only: finish with waitForConnect
        refused,    ///< nothing listens there (a reset, ECONNREFUSED)
        timedOut,
        aborted, ///< the shut-down flag was set during the wait
        failed   ///< any other error (no route, no socket, ...)
    };

    /** Outcome of one send or receive. */
    struct Transfer
    {
        enum class Status
        {
            ok,
            closed,
            timedOut,
            aborted,
            failed
        };

        Status status = Status::failed;
        int bytes = 0; ///< bytes moved when status is ok
        int error = 0; ///< errno when status is failed
    };

    //==============================================================================
    /** Creates the socket. @returns false when the system gives none (errno is kept). */
    bool open();

    bool isOpen() const noexcept { return handle >= 0; }
    int getHandle() const noexcept { return handle; }

    /** Closes the socket now; later calls do nothing. */
    void close();

    /** Switches O_NONBLOCK. @returns false when fcntl fails (errno is kept). */
    bool setBlocking (bool shouldBlock);

    //==============================================================================
    /** Starts a connect on a non-blocking socket. @returns connected, inProgress, refused or failed. */
    ConnectResult startConnect (const Ipv4Address& address, uint16_t port);

    /** Waits for a started connect to stand, and reads its outcome from SO_ERROR: a socket
        that polls writable because the peer refused counts as refused, not as connected.
    */
    ConnectResult waitForConnect (int timeoutMs, const std::atomic<uint8_t>* abortFlag);

    /** open() if needed, non-blocking connect, and the bounded wait. */
    ConnectResult connect (const Ipv4Address& address, uint16_t port, int timeoutMs,
                           const std::atomic<uint8_t>* abortFlag);

    //==============================================================================
    /** One send of up to length bytes (MSG_NOSIGNAL), waiting until the deadline for room.
        @returns ok with the bytes taken (at least 1 when length > 0), or timedOut, aborted or
                 failed.
    */
    Transfer send (const char* data, int length, SocketWait::Clock::time_point deadline,
                   const std::atomic<uint8_t>* abortFlag);

    /** One receive of up to maxBytes, waiting until the deadline for something to arrive.
        @returns ok with at least 1 byte, closed when the peer ended the stream, or
                 timedOut, aborted or failed.
    */
    Transfer receive (char* buffer, int maxBytes, SocketWait::Clock::time_point deadline,
                      const std::atomic<uint8_t>* abortFlag);

private:
    /** Retries one send or receive (attempt) until it moves bytes, fails, or the wait for the
        socket to become ready for events ends.
    */
    Transfer transferOnce (short events, SocketWait::Clock::time_point deadline,
                           const std::atomic<uint8_t>* abortFlag, const std::function<ssize_t()>& attempt);

    int handle = -1;
};

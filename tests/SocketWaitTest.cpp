#include "Platform/SocketWait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace
{
/** A UDP socket on 127.0.0.1 and a free port, readable only once something is sent to it. */
class LoopbackDatagramSocket
{
public:
    LoopbackDatagramSocket()
    {
        handle = ::socket (AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        if (handle >= 0 && ::bind (handle, (sockaddr*) &address, sizeof (address)) == 0)
            ::getsockname (handle, (sockaddr*) &address, &length);
    }

    ~LoopbackDatagramSocket()
    {
        if (handle >= 0)
            ::close (handle);
    }

    bool sendToSelf() const
    {
        return ::sendto (handle, "x", 1, 0, (const sockaddr*) &address, sizeof (address)) == 1;
    }

    int handle = -1;
    sockaddr_in address {};
};
} // namespace

// A flag already set was only read after a whole 20 ms poll slice, so every network step after
// pleaseExit (a silent unit's destructor makes several) cost a slice of its own.
TEST (SocketWaitTest, FlagSetBeforehandEndsTheWaitWithoutASlice)
{
    LoopbackDatagramSocket silent;
    ASSERT_GE (silent.handle, 0);
    const std::atomic<uint8_t> exitFlag { 1 };
    constexpr int calls = 100;

    const auto start = SocketWait::Clock::now();
    for (int i = 0; i < calls; ++i)
        ASSERT_EQ (SocketWait::waitFor (silent.handle, POLLIN, SocketWait::deadlineAfter (5000), &exitFlag),
                   SocketWait::Result::aborted);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds> (SocketWait::Clock::now() - start).count();

    // One slice each would be 2 s; no slice at all is well below a millisecond each.
    EXPECT_LT (elapsedMs, calls * SocketWait::sliceMs / 4) << calls << " calls took " << elapsedMs << " ms";
}

// Data that is already there is taken even after the flag is set.
TEST (SocketWaitTest, ReadySocketWinsOverASetFlag)
{
    LoopbackDatagramSocket socket;
    ASSERT_GE (socket.handle, 0);
    ASSERT_TRUE (socket.sendToSelf());
    const std::atomic<uint8_t> exitFlag { 1 };

    EXPECT_EQ (SocketWait::waitFor (socket.handle, POLLIN, SocketWait::deadlineAfter (1000), &exitFlag),
               SocketWait::Result::ready);
}

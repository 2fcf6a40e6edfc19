// The unit's HTTP client and the socket layer under it, on real sockets against the simulated
// unit (tools/unit-sim) on a loopback address of each test's own. Runs as root inside a private
// network namespace (unshare -n, lo up), like the whole suite.

#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Core/SafeAndLoad.h"
#include "Core/VelmoraDefinition.h"
#include "Network/TCPIP.h"
#include "Platform/Ipv4Address.h"
#include "Platform/TcpSocket.h"
#include "Platform/UdpSocket.h"

#include "support/TempHome.h"
#include "UnitSim.h"
#include "support/LoopbackUnit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace
{
namespace fs = std::filesystem;

constexpr int waitMs = 10000; // bound of every wait for the simulated unit's side

std::string expectedRequest (const std::string& path, const std::string& address)
{
    return "GET " + path + " HTTP/1.1\r\nHost:" + address
           + "\r\nContent-Length:0\r\nConnection: close\r\n\r\n";
}

/** A listener whose accept queue is full: further connects get no answer at all, as with
        a host that is switched off. Bound on the unit's address while the unit refuses. */
class SilentListener
{
public:
    explicit SilentListener (const std::string& address)
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons (TCPIP::unitPort);
        ::inet_pton (AF_INET, address.c_str(), &local.sin_addr);

        bound = ::bind (listener, reinterpret_cast<sockaddr*> (&local), sizeof (local)) == 0
                && ::listen (listener, 0) == 0;

        // Fill the queue until a connect no longer completes.
        const auto target = *Ipv4Address::parse (address);

        for (int i = 0; bound && i < 8; ++i)
        {
            TcpSocket filler;

            if (filler.connect (target, TCPIP::unitPort, 300, nullptr) != TcpSocket::ConnectResult::connected)
            {
                silent = true;
                break;
            }

            fillers.push_back (std::move (filler));
        }
    }

    ~SilentListener()
    {
        fillers.clear();

        if (listener >= 0)
            ::close (listener);
    }

    bool isSilent() const { return bound && silent; }

private:
    int listener = -1;
    bool bound = false, silent = false;
    std::vector<TcpSocket> fillers;
};

TCPIP::Timeouts shortTimeouts()
{
    TCPIP::Timeouts t;
    t.connectMs = 2000;
    t.sendMs = 2000;
    t.receiveMs = 2000;
    t.probeMs = 1000;
    return t;
}
} // namespace

//==============================================================================
class TCPIPTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globalData.isMaster = 1;
        unit = startTestUnit();
        ASSERT_NE (unit, nullptr);
        link.setTimeouts (shortTimeouts());
        link.SetIP (unit->getAddress());
    }

    /** Runs a call on another thread and waits for it at most waitMs. */
    template <typename Call>
    std::optional<int> boundedCall (Call call)
    {
        auto result = std::async (std::launch::async, call);

        if (result.wait_for (std::chrono::milliseconds (waitMs)) != std::future_status::ready)
        {
            globalData.pleaseExit = 1; // lets the call end so the test can report
            result.wait();
            return std::nullopt;
        }

        return result.get();
    }

    /** What "IP.txt" of this instance holds now. */
    std::string ipFileText() const
    {
        const fs::path ipFile = (home.getAppData().getFullPathName() + "/Orsolent/").toStdString()
                                + definition.getLogTag() + "/1/IP.txt";
        std::ifstream in (ipFile, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), {});
    }

    TempHome home;
    VelmoraDefinition definition;
    GlobalData globalData { &definition };
    SafeAndLoad safeAndLoad { &globalData, &definition };
    TCPIP link { &safeAndLoad, &globalData, &definition };
    std::unique_ptr<UnitSim> unit;
};

// Catches a request whose framing differs from the unit's expectation by a byte: header
// spacing, order, an added header, an escaped path, a body.
TEST_F (TCPIPTest, RequestIsFramedByteForByte)
{
    const struct
    {
        const char* path;
        bool singleReceive;
    } cases[] = {
        { "/info", false },
        { "/info", true },
        { "/dinfo", true },
        { "/dinfo", false },
        { "/knob?3/127.5/2/64", true },
        { "/knob?1/63.75/3/63.75/5/63.75/7/63.75/9/63.75/2/63.75/", true },
        { "/knob?13/80", true },
        { "/balance?-0.25", true },
        { "/path with blanks?%20&x=1", true },
    };

    for (const auto& c : cases)
    {
        unit->clearRequests();
        std::string reply;

        EXPECT_EQ (link.GetSite (c.path, c.singleReceive, reply), 1) << c.path;
        ASSERT_TRUE (unit->waitForRequests (1, waitMs)) << c.path;

        const auto requests = unit->getRequests();
        ASSERT_EQ (requests.size(), 1u) << c.path;
        EXPECT_EQ (requests[0], expectedRequest (c.path, unit->getAddress())) << c.path;
    }
}

// Catches an empty path that still opens a connection or wipes the kept reply.
TEST_F (TCPIPTest, EmptyPathSendsNothingAndKeepsTheReply)
{
    std::string reply;
    ASSERT_EQ (link.GetSite ("/dinfo", true, reply), 1);
    const auto kept = link.GetReply();

    EXPECT_EQ (link.GetSite ("", true, reply), -3);
    EXPECT_TRUE (reply.empty());
    EXPECT_EQ (link.GetReply(), kept);

    // A later request is the second connection the unit sees, so the empty one made none.
    ASSERT_EQ (link.GetSite ("/info", false, reply), 1);
    ASSERT_TRUE (unit->waitForRequests (2, waitMs));
    EXPECT_EQ (unit->getConnectionCount(), 2u);
    EXPECT_EQ (unit->getRequestPaths(), (std::vector<std::string> { "/dinfo", "/info" }));
    EXPECT_NE (
        home.logText ("Velmora").find ("202:::Es wurde keine aufzurufende Seite angegeben:::TCP & IP:::"),
        std::string::npos);
}

// Catches a single receive that waits for more than the first block, or a read-to-close that
// stops after the first block.
TEST_F (TCPIPTest, SingleReceiveKeepsFirstSegmentReadToCloseKeepsAll)
{
    unit->setHttpFault (UnitSim::HttpFault::twoSegments);

    for (const char* path : { "/info", "/dinfo" })
    {
        const auto whole = unit->replyFor (path);
        std::string reply;

        ASSERT_EQ (link.GetSite (path, true, reply), 1) << path;
        EXPECT_EQ (reply, whole.substr (0, whole.size() / 2)) << path;

        ASSERT_EQ (link.GetSite (path, false, reply), 1) << path;
        EXPECT_EQ (reply, whole) << path;
        EXPECT_EQ (link.GetReply(), whole) << path;
    }
}

// Catches a fault of the unit or the network that hangs the caller, is reported as success,
// or is reported with the wrong code.
TEST_F (TCPIPTest, EveryFaultEndsInItsResultCode)
{
    const struct
    {
        const char* name;
        UnitSim::HttpFault fault;
        bool singleReceive;
        int expected;
        std::function<bool (const std::string&)> replyIsRight;
    } cases[] = {
        { "never answer, single", UnitSim::HttpFault::neverAnswer, true, -8, nullptr },
        { "never answer, to close", UnitSim::HttpFault::neverAnswer, false, -8, nullptr },
        { "close, single", UnitSim::HttpFault::closeWithoutReply, true, -8, nullptr },
        { "close, to close", UnitSim::HttpFault::closeWithoutReply, false, 1,
          [] (const std::string& r) { return r.empty(); } },
        { "reset, single", UnitSim::HttpFault::resetConnection, true, -8, nullptr },
        { "reset, to close", UnitSim::HttpFault::resetConnection, false, -8, nullptr },
        { "too short, single", UnitSim::HttpFault::tooShort, true, 1,
          [] (const std::string& r) { return r == "HTTP"; } },
        { "too short, to close", UnitSim::HttpFault::tooShort, false, 1,
          [] (const std::string& r) { return r == "HTTP"; } },
        { "404, to close", UnitSim::HttpFault::error404, false, 1,
          [] (const std::string& r)
          { return r.find ("Error 404") != std::string::npos && r.find ("Error 404") > 0; } },
        { "no markers, to close", UnitSim::HttpFault::missingMarkers, false, 1,
          [] (const std::string& r) { return r.size() > 5 && r.find ("port") == std::string::npos; } },
        { "marker at end, to close", UnitSim::HttpFault::markersAtEnd, false, 1,
          [] (const std::string& r) { return r.size() > 4 && r.compare (r.size() - 4, 4, "port") == 0; } },
    };

    auto timeouts = shortTimeouts();
    timeouts.receiveMs = 300;
    link.setTimeouts (timeouts);

    for (const auto& c : cases)
    {
        unit->setHttpFault (c.fault);
        std::string reply = "stale";

        const auto result = boundedCall ([&] { return link.GetSite ("/info", c.singleReceive, reply); });

        ASSERT_TRUE (result.has_value()) << c.name << ": the request did not end";
        EXPECT_EQ (*result, c.expected) << c.name;

        if (c.expected == 1)
            EXPECT_TRUE (c.replyIsRight (reply)) << c.name << ": " << reply;
        else
            EXPECT_TRUE (reply.empty()) << c.name;
    }

    unit->setHttpFault (UnitSim::HttpFault::none);
    ASSERT_TRUE (unit->setRefusing (true));

    for (bool singleReceive : { true, false })
        EXPECT_EQ (link.GetSite ("/info", singleReceive), -6) << "refused, singleReceive " << singleReceive;

    const auto log = home.logText ("Velmora");
    EXPECT_NE (log.find ("205:::Fehler beim Verbinden auf den Socket:::TCP & IP:::"), std::string::npos);
    EXPECT_NE (
        log.find (
            "207:::Fehler in der GetLine Abfrage, für Details siehe bitte im GetLine Log:::TCP & IP:::"),
        std::string::npos);
    EXPECT_NE (log.find ("230:::Fehler beim Downloaden des Images:::TCP & IP:::"), std::string::npos);
}

// Catches a reply cut at the first NUL byte (C-string handling) in either receive mode.
TEST_F (TCPIPTest, ReplyWithNulBytesIsKeptWhole)
{
    unit->setHttpFault (UnitSim::HttpFault::nulBytes);
    std::string reply;

    ASSERT_EQ (link.GetSite ("/dinfo", false, reply), 1);
    EXPECT_NE (reply.find (std::string (3, '\0') + "{SNR: "), std::string::npos);
    EXPECT_EQ (reply.back(), '\0');
    EXPECT_EQ (link.GetReply(), reply);

    ASSERT_EQ (link.GetSite ("/dinfo", true, reply), 1);
    EXPECT_NE (reply.find ('\0'), std::string::npos);
    EXPECT_EQ (unit->getRequestCount(), 2u);
}

// Catches a read-to-close that grows without a bound, and a cap that is off by one.
TEST_F (TCPIPTest, ReadToCloseIsCappedInSize)
{
    const int cap = link.getTimeouts().maxReplyBytes;

    const struct
    {
        int size;
        bool singleReceive;
        int expected;
    } cases[] = {
        { cap, false, 1 },
        { cap + 1, false, -8 },
        { 4 * cap, false, -8 },
        { 4 * cap, true, 1 },
    };

    for (const auto& c : cases)
    {
        unit->setRawReply (std::string ((size_t) c.size, 'x'));
        std::string reply;

        EXPECT_EQ (link.GetSite ("/info", c.singleReceive, reply), c.expected) << c.size;

        if (c.singleReceive)
        {
            EXPECT_LE ((int) reply.size(), TCPIP::singleReceiveBytes);
        }
        else if (c.expected == 1)
        {
            EXPECT_EQ ((int) reply.size(), c.size);
        }
    }
}

// Catches a failed request that leaves a reply behind for its caller, or replaces the reply
// of the last request that succeeded.
TEST_F (TCPIPTest, FailedRequestKeepsLastGoodReplyAndGivesNone)
{
    std::string reply;
    ASSERT_EQ (link.GetSite ("/dinfo", true, reply), 1);
    const auto good = reply;

    ASSERT_TRUE (unit->setRefusing (true));
    EXPECT_EQ (link.GetSite ("/info", true, reply), -6);
    EXPECT_TRUE (reply.empty());
    EXPECT_EQ (link.GetReply(), good);
}

// Catches a probe that takes a refused connect (which polls writable) for a reachable unit.
TEST_F (TCPIPTest, RefusedConnectIsNotReachable)
{
    EXPECT_EQ (link.IsReachable(), 1);

    ASSERT_TRUE (unit->setRefusing (true));
    EXPECT_EQ (link.IsReachable(), 0);
    EXPECT_EQ (link.GetSite ("/info", true), -6);

    ASSERT_TRUE (unit->setRefusing (false));
    EXPECT_EQ (link.IsReachable(), 1);
    EXPECT_EQ (link.GetSite ("/info", true), 1);
}

// Catches a connect or probe without a time-out of its own, which waits for the system's
// connect time-out (minutes) when no host answers.
TEST_F (TCPIPTest, UnansweredConnectEndsAtItsTimeout)
{
    ASSERT_TRUE (unit->setRefusing (true));
    SilentListener silent (unit->getAddress());
    ASSERT_TRUE (silent.isSilent()) << "could not make a silent listener";

    auto timeouts = shortTimeouts();
    timeouts.connectMs = 300;
    timeouts.probeMs = 300;
    link.setTimeouts (timeouts);

    EXPECT_EQ (boundedCall ([&] { return link.GetSite ("/info", true); }), std::optional<int> (-6));
    EXPECT_EQ (boundedCall ([&] { return link.IsReachable(); }), std::optional<int> (0));
}

// Catches waits that shut-down cannot end: the host would hang in the processor's destructor
// until a long network time-out passed.
TEST_F (TCPIPTest, PleaseExitEndsWaitsEarly)
{
    TCPIP::Timeouts longTimeouts;
    longTimeouts.connectMs = longTimeouts.sendMs = longTimeouts.receiveMs = longTimeouts.probeMs = 600000;
    link.setTimeouts (longTimeouts);

    auto setExitSoon = [this]
    {
        return std::thread (
            [this]
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
                globalData.pleaseExit = 1;
            });
    };

    // A unit that takes the request and never answers: the flag is raised once the request
    // has arrived, while the caller waits for the reply.
    unit->setHttpFault (UnitSim::HttpFault::neverAnswer);
    size_t requestsSoFar = 0;

    for (bool singleReceive : { true, false })
    {
        globalData.pleaseExit = 0;
        ++requestsSoFar;

        std::thread exiter (
            [&]
            {
                unit->waitForRequests (requestsSoFar, waitMs);
                globalData.pleaseExit = 1;
            });

        const auto result = boundedCall ([&] { return link.GetSite ("/info", singleReceive); });
        exiter.join();
        EXPECT_EQ (result, std::optional<int> (-8)) << "singleReceive " << singleReceive;
    }

    // The read-to-close step says why it ended.
    {
        globalData.pleaseExit = 0;
        TcpSocket socket;
        ASSERT_EQ (
            socket.connect (*Ipv4Address::parse (unit->getAddress()), TCPIP::unitPort, waitMs, nullptr),
            TcpSocket::ConnectResult::connected);
        const auto request = expectedRequest ("/info", unit->getAddress());
        ASSERT_EQ (link.SendAll (socket, request.data(), (int) request.size()), 1);

        auto exiter = setExitSoon();
        std::string reply;
        const auto result = boundedCall ([&] { return link.GetLine (socket, reply); });
        exiter.join();
        EXPECT_EQ (result, std::optional<int> (-99));
    }

    // A host that never answers the connect.
    ASSERT_TRUE (unit->setRefusing (true));
    SilentListener silent (unit->getAddress());
    ASSERT_TRUE (silent.isSilent()) << "could not make a silent listener";

    for (int call = 0; call < 2; ++call)
    {
        globalData.pleaseExit = 0;
        auto exiter = setExitSoon();
        const auto result =
            boundedCall ([&] { return call == 0 ? link.GetSite ("/info", true) : link.IsReachable(); });
        exiter.join();
        EXPECT_EQ (result, std::optional<int> (call == 0 ? -6 : 0))
            << (call == 0 ? "GetSite" : "IsReachable");
    }
}

// Catches an address read loosely (inet_addr and friends turn such text into some other
// address, 255.255.255.255 included) instead of failing at connect without any traffic.
TEST_F (TCPIPTest, AddressesAreParsedStrictly)
{
    const auto good = unit->getAddress();

    const std::string cases[] = {
        good + "\r\n", // "IP.txt" written with a line end
        " " + good,    good + " ",    good + ".1", "127.1", "0x7f.0.0.1",
        "127.0.0.010", "127.0.0.256", "localhost", "",      std::string ("127.0.0.1\0junk", 14),
    };

    for (const auto& c : cases)
    {
        link.SetIP (c);
        EXPECT_EQ (link.GetSite ("/info", true), -6) << c;
        EXPECT_EQ (link.IsReachable(), 0) << c;
    }

    link.SetIP (good);
    EXPECT_EQ (link.GetSite ("/info", true), 1);
    ASSERT_TRUE (unit->waitForRequests (1, waitMs));
    EXPECT_EQ (unit->getConnectionCount(), 1u);
}

// Catches a reply taken from the shared "last reply" after another thread's request replaced
// it, and unguarded sharing of the address and reply between threads.
TEST_F (TCPIPTest, ConcurrentCallersEachGetTheirOwnReply)
{
    auto caller = [this] (const std::string& path, const std::string& marker)
    {
        int wrong = 0;

        for (int i = 0; i < 25; ++i)
        {
            std::string reply;

            if (link.GetSite (path, false, reply) != 1 || reply.find (marker) == std::string::npos)
                ++wrong;

            (void) link.GetReply();
            (void) link.GetIP();
        }

        return wrong;
    };

    auto info = std::async (std::launch::async, caller, "/info", "\"port\": ");
    auto dinfo = std::async (std::launch::async, caller, "/dinfo", "{SNR: ");

    for (int i = 0; i < 25; ++i)
        link.SetIP (unit->getAddress());

    EXPECT_EQ (info.get(), 0);
    EXPECT_EQ (dinfo.get(), 0);
}

// Catches an address that is not saved as the whole of "IP.txt", not recorded as this
// instance's address, or changed after shut-down has begun.
TEST_F (TCPIPTest, SetIPSavesRecordsAndStopsAtShutdown)
{
    auto fileText = [this] { return ipFileText(); };

    link.SetIP ("10.1.2.3");
    EXPECT_EQ (fileText(), "10.1.2.3");
    EXPECT_EQ (globalData.getInstanceIp (1), "10.1.2.3");
    EXPECT_EQ (link.GetIP(), "10.1.2.3");

    globalData.pleaseExit = 1;
    link.SetIP ("10.9.9.9");
    EXPECT_EQ (fileText(), "10.1.2.3");
    EXPECT_EQ (globalData.getInstanceIp (1), "10.1.2.3");
    EXPECT_EQ (link.GetIP(), "10.1.2.3");
}

// Catches "IP.txt", the instance table and the unit address left naming different units when
// two threads change the address at the same time.
TEST_F (TCPIPTest, ConcurrentSetIPLeavesOneAddressEverywhere)
{
    for (int round = 0; round < 100; ++round)
    {
        std::atomic<int> waiting { 2 };
        auto change = [&] (const std::string& address)
        {
            for (--waiting; waiting > 0;)
                std::this_thread::yield();

            link.SetIP (address);
        };

        const auto suffix = std::to_string (round % 250 + 1);
        std::thread first (change, "10.0.1." + suffix), second (change, "10.0.2." + suffix);
        first.join();
        second.join();

        const auto address = link.GetIP();
        ASSERT_EQ (ipFileText(), address) << "round " << round;
        ASSERT_EQ (globalData.getInstanceIp (1), address) << "round " << round;
    }
}

// Catches SendAll sending on after its guards (an empty text or a negative length), taking a
// length of 0 for an empty text, or checking the length before the text.
TEST_F (TCPIPTest, SendAllRefusesEmptyTextAndNegativeLength)
{
    TcpSocket unconnected;
    const std::string empty = "240:::Send String ist leer:::TCP & IP:::";
    const std::string noLength = "241:::Keine groeßen Angabe vom Send String:::TCP & IP:::";

    const struct
    {
        const char* text;
        int length;
        int expected;
        const std::string* logged; // the one line this call writes, nullptr: none
    } cases[] = {
        { nullptr, 5, -1, &empty },   { "", 0, -1, &empty },
        { "", 5, -1, &empty },        { "", -1, -1, &empty },   // the text is judged first
        { "GET", -1, -2, &noLength }, { "GET", 0, 1, nullptr }, // nothing to send: no send call, no failure
        { "GET", 3, -3, nullptr },                              // no connection: the send itself fails
    };

    auto occurrences = [] (const std::string& text, const std::string& part)
    {
        size_t n = 0;

        for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
            ++n;

        return n;
    };

    for (const auto& c : cases)
    {
        const auto before = home.logText ("Velmora");

        EXPECT_EQ (link.SendAll (unconnected, c.text, c.length), c.expected)
            << (c.text ? c.text : "null") << c.length;

        const auto after = home.logText ("Velmora");

        for (const auto* line : { &empty, &noLength })
            EXPECT_EQ (occurrences (after, *line) - occurrences (before, *line), line == c.logged ? 1u : 0u)
                << (c.text ? c.text : "null") << c.length << ": " << *line;
    }
}

//==============================================================================
// Catches a parser that accepts shortened, padded or out-of-range forms as some address.
TEST (Ipv4AddressTest, ParsesOnlyDottedQuads)
{
    const struct
    {
        const char* in;
        const char* expected; // nullptr: refused
    } cases[] = {
        { "127.0.0.1", "127.0.0.1" }, { "192.168.1.20", "192.168.1.20" },
        { "0.0.0.0", "0.0.0.0" },     { "255.255.255.255", "255.255.255.255" },
        { "127.1", nullptr },         { "127.0.0.1\n", nullptr },
        { " 127.0.0.1", nullptr },    { "010.0.0.1", nullptr },
        { "0x7f.0.0.1", nullptr },    { "1.2.3.256", nullptr },
        { "1.2.3.4.5", nullptr },     { "1.2.3.", nullptr },
        { "-1.2.3.4", nullptr },      { "", nullptr },
    };

    for (const auto& c : cases)
    {
        const auto parsed = Ipv4Address::parse (c.in);

        if (c.expected == nullptr)
            EXPECT_FALSE (parsed.has_value()) << c.in;
        else
            EXPECT_EQ (parsed.has_value() ? parsed->toString() : "(refused)", c.expected) << c.in;
    }

    EXPECT_EQ (Ipv4Address::parse ("192.168.1.20")->toHostOrder(), 0xc0a80114u);
}

// Catches a send without MSG_NOSIGNAL: the second send to a peer that reset the connection
// raises SIGPIPE, which ends the whole host process.
TEST (TcpSocketTest, SendToResetPeerFailsWithoutSigpipe)
{
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);
    unit->setHttpFault (UnitSim::HttpFault::resetConnection);

    TcpSocket socket;
    ASSERT_EQ (socket.connect (*Ipv4Address::parse (unit->getAddress()), TCPIP::unitPort, waitMs, nullptr),
               TcpSocket::ConnectResult::connected);

    const auto request = expectedRequest ("/info", unit->getAddress());
    const auto deadline = SocketWait::deadlineAfter (waitMs);
    ASSERT_EQ (socket.send (request.data(), (int) request.size(), deadline, nullptr).status,
               TcpSocket::Transfer::Status::ok);

    // The reset has arrived once the receive reports it.
    char byte;
    EXPECT_EQ (socket.receive (&byte, 1, deadline, nullptr).status, TcpSocket::Transfer::Status::failed);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (socket.send (request.data(), (int) request.size(), deadline, nullptr).status,
                   TcpSocket::Transfer::Status::failed);
}

// Catches a UDP receive that blocks past its time-out, or that shut-down cannot end.
TEST (UdpSocketTest, ReceiveEndsAtTimeoutOrAbortFlag)
{
    UdpSocket socket;
    ASSERT_TRUE (socket.open());
    ASSERT_TRUE (socket.bind (*Ipv4Address::parse ("127.0.0.1"), 0));

    char buffer[64];
    EXPECT_EQ (socket.receiveFrom (buffer, sizeof (buffer), 50, nullptr).status,
               UdpSocket::Received::Status::timedOut);

    std::atomic<uint8_t> exitFlag { 0 };
    auto received = std::async (std::launch::async, [&]
                                { return socket.receiveFrom (buffer, sizeof (buffer), 600000, &exitFlag); });
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    exitFlag = 1;

    ASSERT_EQ (received.wait_for (std::chrono::milliseconds (waitMs)), std::future_status::ready);
    EXPECT_EQ (received.get().status, UdpSocket::Received::Status::aborted);
}

// The simulated unit itself: its replies have the shapes and offsets the plug-in's readers
// expect, its status table follows the requests, its datagrams come from its own address, and
// it stops cleanly. Real sockets on a loopback address of each test's own, inside a private
// network namespace.

#include "Core/Conversions.h"
#include "Platform/Ipv4Address.h"
#include "Platform/TcpSocket.h"
#include "Platform/UdpSocket.h"

#include "UnitSim.h"
#include "support/LoopbackUnit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <vector>

namespace
{
constexpr int waitMs = 10000;

/** One GET read until the unit closes; "" when anything fails. */
std::string fetch (const UnitSim& unit, const std::string& path)
{
    TcpSocket socket;

    if (socket.connect (*Ipv4Address::parse (unit.getAddress()), unit.getHttpPort(), waitMs, nullptr)
        != TcpSocket::ConnectResult::connected)
        return {};

    const auto request = "GET " + path + " HTTP/1.1\r\nHost:" + unit.getAddress()
                         + "\r\nContent-Length:0\r\nConnection: close\r\n\r\n";
    const auto deadline = SocketWait::deadlineAfter (waitMs);

    if (socket.send (request.data(), (int) request.size(), deadline, nullptr).bytes != (int) request.size())
        return {};

    std::string reply;
    char buffer[4096];

    for (;;)
    {
        const auto got = socket.receive (buffer, sizeof (buffer), deadline, nullptr);

        if (got.status == TcpSocket::Transfer::Status::closed)
            return reply;

        if (got.status != TcpSocket::Transfer::Status::ok)
            return {};

        reply.append (buffer, (size_t) got.bytes);
    }
}

/** The field that starts offset characters after a marker's first character, as the
        plug-in cuts it; nullopt when the marker is missing or the field would start past the end. */
std::optional<std::string> fieldAfter (const std::string& reply, const std::string& marker, size_t offset,
                                       size_t length)
{
    const auto at = reply.find (marker);

    if (at == std::string::npos || at + offset > reply.size())
        return std::nullopt;

    return reply.substr (at + offset, length);
}

/** The status text read step by step as the processor reads it: ignore up to "{", skip the
        quoted key and one character, skip "[[", then 70 numbers each followed by a comma and one
        more character, then the meter index after the next ":" and one character. */
struct StatusRead
{
    std::vector<int> numbers;
    int meterIndex = -1;
};

StatusRead readStatusText (const std::string& text)
{
    StatusRead read;
    size_t p = text.find ('{');

    if (p == std::string::npos)
        return read;

    ++p;

    if (p < text.size() && text[p] == '"')
        p = text.find ('"', p + 1) + 2;

    if (text.compare (p, 2, "[[") == 0 || text.compare (p + 1, 2, "[[") == 0)
        p += 2;

    for (int i = 0; i < 70; ++i)
    {
        const auto comma = text.find (',', p);
        read.numbers.push_back (
            StringToInt (text.substr (p, comma == std::string::npos ? std::string::npos : comma - p)));
        p = comma == std::string::npos ? text.size() : comma + 2;
    }

    const auto colon = text.find (':', p);
    const auto start = colon + 2;
    read.meterIndex = StringToInt (text.substr (start, text.find ('}', start) - start));
    return read;
}

std::vector<int> flatten (const UnitSim::StatusTable& table)
{
    std::vector<int> numbers;

    for (const auto& r : table)
        numbers.insert (numbers.end(), { r.value, r.maximum, r.minimum, r.fourth, r.changedOnUnit });

    return numbers;
}

std::optional<std::string> receiveText (UdpSocket& socket, const std::string& expectedSender, int timeoutMs)
{
    char buffer[4096];
    const auto got = socket.receiveFrom (buffer, sizeof (buffer), timeoutMs, nullptr);

    if (got.status != UdpSocket::Received::Status::ok)
        return std::nullopt;

    EXPECT_EQ (got.sender.toString(), expectedSender);
    return std::string (buffer, (size_t) got.bytes);
}
} // namespace

// Catches an "/info" reply whose port or status text is not where the processor reads them.
TEST (UnitSimTest, InfoReplyCarriesPortAndStatusTextWhereTheyAreRead)
{
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);
    unit->setMeterIndex (211);
    unit->turnKnobOnUnit (7, 99);

    const auto reply = fetch (*unit, "/info");
    ASSERT_FALSE (reply.empty());

    const auto port = reply.find ("port");
    ASSERT_NE (port, std::string::npos);
    EXPECT_GT (port, 0u);
    EXPECT_EQ (StringToInt (reply.substr (port + 7, 5)), (int) unit->getStatusPort());
    EXPECT_EQ (reply.find ("Error 404"), std::string::npos);

    const auto read = readStatusText (reply);
    EXPECT_EQ (read.numbers, flatten (unit->getStatusTable()));
    EXPECT_EQ (read.meterIndex, 211);
    EXPECT_EQ (read.numbers[7 * 5 + 0], 99);
    EXPECT_EQ (read.numbers[7 * 5 + 4], 1);
    EXPECT_GE (read.numbers[0 * 5 + 1], 1) << "row 0's maximum marks the unit as ready";
}

// Catches a "/dinfo" reply that is too short or whose identity fields sit at other offsets.
TEST (UnitSimTest, DinfoReplyCarriesIdentityFieldsAtTheirOffsets)
{
    UnitSim::Config config;
    config.serial = "AB12345678";
    config.name = "Studio left";
    config.firmware = "1.4.016";
    config.mac = "0A:1B:2C:3D:4E:5F";
    auto unit = startTestUnit (config);
    ASSERT_NE (unit, nullptr);

    const auto reply = fetch (*unit, "/dinfo");
    EXPECT_GE (reply.size(), 200u);
    EXPECT_EQ (reply.find ("Error 404"), std::string::npos);
    EXPECT_NE (reply.find ("VELMORA"), std::string::npos);

    EXPECT_EQ (fieldAfter (reply, "{SNR: ", 7, 10), std::optional<std::string> ("AB12345678"));

    const auto name = fieldAfter (reply, "dname:", 8, 30);
    ASSERT_TRUE (name.has_value());
    EXPECT_EQ (name->substr (0, name->find ('"')), "Studio left");

    const auto version = fieldAfter (reply, "FWVer: ", 8, 7);
    ASSERT_TRUE (version.has_value());
    const std::string digits = { (*version)[0], (*version)[2], (*version)[4], (*version)[5], (*version)[6] };
    EXPECT_EQ (std::atoi (digits.c_str()), 14016);

    EXPECT_EQ (fieldAfter (reply, "mac:", 6, 17), std::optional<std::string> ("0A:1B:2C:3D:4E:5F"));
}

// Catches a status table that does not follow "/knob?" requests the way a unit does, or a
// control turned on the unit that a request does not take back.
TEST (UnitSimTest, KnobRequestsChangeTheStatusTable)
{
    const struct
    {
        const char* path;
        std::vector<std::pair<int, int>> expected; // id, value
    } cases[] = {
        { "/knob?3/127.5/2/64", { { 3, 127 }, { 2, 64 } } },
        { "/knob?1/63.75/3/63.75/5/63.75/7/63.75/9/63.75/2/63.75/",
          { { 1, 63 }, { 3, 63 }, { 5, 63 }, { 7, 63 }, { 9, 63 }, { 2, 63 } } },
        { "/knob?0/1", { { 0, 1 } } },
        { "/knob?13/55", { { 13, 55 } } },
        { "/knob?12/1/99/5/x/3", { { 12, 1 } } },
    };

    for (const auto& c : cases)
    {
        auto unit = startTestUnit();
        ASSERT_NE (unit, nullptr);

        for (const auto& [id, value] : c.expected)
            unit->turnKnobOnUnit (id, -1);

        const auto before = unit->getStatusTable();
        ASSERT_FALSE (fetch (*unit, c.path).empty()) << c.path;

        auto expected = before;

        for (const auto& [id, value] : c.expected)
            expected[(size_t) id].value = value, expected[(size_t) id].changedOnUnit = 0;

        EXPECT_EQ (flatten (unit->getStatusTable()), flatten (expected)) << c.path;
    }

    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);
    ASSERT_FALSE (fetch (*unit, "/balance?-0.25").empty());
    EXPECT_EQ (unit->getBalance(), "-0.25");
}

// Catches status datagrams sent from another address than the unit's (the plug-in drops them)
// or to another port than the one "/info" announces.
TEST (UnitSimTest, StatusDatagramsComeFromTheUnitToTheAnnouncedPort)
{
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);

    UdpSocket receiver;
    ASSERT_TRUE (receiver.open());
    ASSERT_TRUE (receiver.bind (Ipv4Address(), unit->getStatusPort()));

    unit->turnKnobOnUnit (5, 42);
    unit->setMeterIndex (17);
    ASSERT_TRUE (unit->sendStatusDatagram());

    const auto text = receiveText (receiver, unit->getAddress(), waitMs);
    ASSERT_TRUE (text.has_value());
    EXPECT_EQ (*text, unit->getStatusText());

    const auto read = readStatusText (*text);
    EXPECT_EQ (read.numbers, flatten (unit->getStatusTable()));
    EXPECT_EQ (read.meterIndex, 17);

    unit->setStatusInterval (20);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (receiveText (receiver, unit->getAddress(), waitMs).has_value())
            << "periodic datagram " << i;
}

// Catches discovery answers that leave from another address, go to another port, or differ
// from the variant asked for.
TEST (UnitSimTest, DiscoveryAnswersFromTheUnitToTheReplyPort)
{
    UdpSocket plugin;
    ASSERT_TRUE (plugin.open());
    ASSERT_TRUE (plugin.bind (*Ipv4Address::parse ("127.0.0.1"), 0));

    UnitSim::Config config;
    config.serial = "VM20000002";
    config.discoveryReplyPort = plugin.getBoundPort();
    auto unit = startTestUnit (config);
    ASSERT_NE (unit, nullptr);

    const struct
    {
        UnitSim::DiscoveryReply variant;
        const char* expected; // nullptr: no answer
    } cases[] = {
        { UnitSim::DiscoveryReply::normal, "{SNR:\"VM20000002\", type:\"VELMORA\"}" },
        { UnitSim::DiscoveryReply::wrongType, "{SNR:\"VM20000002\", type:\"VELMORX\"}" },
        { UnitSim::DiscoveryReply::typeBeforeColon, "VELMORA SNR:\"VM20000002\"" },
        { UnitSim::DiscoveryReply::noColon, "SNR \"VM20000002\" type VELMORA" },
        { UnitSim::DiscoveryReply::noQuotes, "{SNR:VM20000002, type:VELMORA}" },
        { UnitSim::DiscoveryReply::empty, "" },
        { UnitSim::DiscoveryReply::silent, nullptr },
    };

    const std::string request = "Ciao Mac ist hier";
    const auto unitAddress = *Ipv4Address::parse (unit->getAddress());
    size_t sent = 0;

    for (const auto& c : cases)
    {
        unit->setDiscoveryReply (c.variant);
        ASSERT_EQ (
            plugin.sendTo (request.data(), (int) request.size(), unitAddress, unit->getDiscoveryPort()),
            (int) request.size());
        ASSERT_TRUE (unit->waitForDiscoveryRequests (++sent, waitMs));

        // The unit records a request after its answer has left, so none can still be on its way.
        const auto answer = receiveText (plugin, unit->getAddress(), c.expected != nullptr ? waitMs : 0);
        EXPECT_EQ (answer, c.expected != nullptr ? std::optional<std::string> (c.expected) : std::nullopt)
            << (c.expected != nullptr ? c.expected : "(silent)");
    }

    // Anything else is heard but not answered.
    ASSERT_EQ (plugin.sendTo ("hello", 5, unitAddress, unit->getDiscoveryPort()), 5);
    ASSERT_TRUE (unit->waitForDiscoveryRequests (++sent, waitMs));
    EXPECT_FALSE (receiveText (plugin, unit->getAddress(), 0).has_value());
    EXPECT_EQ (unit->getDiscoveryDatagrams().back(),
               std::make_pair (std::string ("hello"), std::string ("127.0.0.1")));
}

// Catches fault modes whose replies are not the shapes the tests of the readers rely on.
TEST (UnitSimTest, FaultRepliesHaveTheirShapes)
{
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);

    const auto endsWith = [] (const std::string& s, const std::string& end)
    { return s.size() >= end.size() && s.compare (s.size() - end.size(), end.size(), end) == 0; };

    unit->setHttpFaultFor ("/dinfo", UnitSim::HttpFault::tooShort);
    unit->setTooShortLength (199);
    EXPECT_EQ (fetch (*unit, "/dinfo").size(), 199u);

    unit->setHttpFault (UnitSim::HttpFault::missingMarkers);
    unit->setHttpFaultFor ("/dinfo", UnitSim::HttpFault::missingMarkers);
    const auto noMarkers = fetch (*unit, "/dinfo");
    EXPECT_GE (noMarkers.size(), 200u);
    EXPECT_NE (noMarkers.find ("VELMORA"), std::string::npos);

    for (const char* marker : { "{SNR: ", "dname:", "FWVer: ", "mac:", "port" })
        EXPECT_EQ (noMarkers.find (marker), std::string::npos) << marker;

    const auto infoWithoutPort = fetch (*unit, "/info");
    EXPECT_EQ (infoWithoutPort.find ("port"), std::string::npos);
    EXPECT_EQ (readStatusText (infoWithoutPort).numbers, flatten (unit->getStatusTable()));

    unit->clearHttpFaults();
    unit->setHttpFault (UnitSim::HttpFault::markersAtEnd);

    for (const char* marker : { "{SNR: ", "dname:", "FWVer: ", "mac:" })
    {
        unit->setEndMarker (marker);
        const auto reply = fetch (*unit, "/dinfo");
        EXPECT_GE (reply.size(), 200u) << marker;
        EXPECT_TRUE (endsWith (reply, marker)) << marker;
        EXPECT_EQ (reply.find (marker), reply.size() - std::string (marker).size()) << marker;
    }

    EXPECT_TRUE (endsWith (fetch (*unit, "/info"), "port"));

    unit->setHttpFault (UnitSim::HttpFault::error404);
    const auto notFound = fetch (*unit, "/dinfo");
    EXPECT_NE (notFound.find ("Error 404"), std::string::npos);
    EXPECT_GT (notFound.find ("Error 404"), 0u);

    unit->setHttpFault (UnitSim::HttpFault::nulBytes);
    const auto withNul = fetch (*unit, "/dinfo");
    EXPECT_NE (withNul.find ('\0'), std::string::npos);
    EXPECT_EQ (fieldAfter (withNul, "{SNR: ", 7, 10), std::optional<std::string> (unit->getSerial()));

    unit->clearHttpFaults();
    unit->setRawReply (std::string ("Error 404 at the start"));
    EXPECT_EQ (fetch (*unit, "/dinfo"), "Error 404 at the start");
}

// Catches a stop() that waits for a client which never closes, or leaves a thread running.
TEST (UnitSimTest, StopEndsHeldConnections)
{
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);
    unit->setHttpFault (UnitSim::HttpFault::neverAnswer);

    TcpSocket client;
    ASSERT_EQ (
        client.connect (*Ipv4Address::parse (unit->getAddress()), unit->getHttpPort(), waitMs, nullptr),
        TcpSocket::ConnectResult::connected);
    const std::string request = "GET /info HTTP/1.1\r\n\r\n";
    const auto deadline = SocketWait::deadlineAfter (waitMs);
    ASSERT_EQ (client.send (request.data(), (int) request.size(), deadline, nullptr).bytes,
               (int) request.size());
    ASSERT_TRUE (unit->waitForRequests (1, waitMs));

    auto stopped = std::async (std::launch::async, [&] { unit->stop(); });
    ASSERT_EQ (stopped.wait_for (std::chrono::milliseconds (waitMs)), std::future_status::ready);

    char byte;
    EXPECT_EQ (client.receive (&byte, 1, deadline, nullptr).status, TcpSocket::Transfer::Status::closed);
    EXPECT_FALSE (unit->isListening());
}

// Catches two simulated units of parallel tests sharing one address (and so its ports).
TEST (UnitSimTest, AnAddressBelongsToOneUnit)
{
    auto first = startTestUnit();
    ASSERT_NE (first, nullptr);

    UnitSim::Config same;
    same.address = first->getAddress();
    UnitSim second (same);
    std::string error;
    EXPECT_FALSE (second.start (&error));
    EXPECT_FALSE (error.empty());

    auto third = startTestUnit();
    ASSERT_NE (third, nullptr);
    EXPECT_NE (third->getAddress(), first->getAddress());
    EXPECT_NE (third->getStatusPort(), first->getStatusPort());

    // A refusing unit keeps its address.
    ASSERT_TRUE (first->setRefusing (true));
    auto fourth = startTestUnit();
    ASSERT_NE (fourth, nullptr);
    EXPECT_NE (fourth->getAddress(), first->getAddress());
}

// Catches a unit "switched off" that still answers discovery or sends status datagrams (a
// walk would then never meet a unit that is really gone), or that does not come back whole.
TEST (UnitSimTest, ASwitchedOffUnitAnswersNothing)
{
    UdpSocket plugin;
    ASSERT_TRUE (plugin.open());
    ASSERT_TRUE (plugin.bind (*Ipv4Address::parse ("127.0.0.1"), 0));

    UnitSim::Config config;
    config.discoveryReplyPort = plugin.getBoundPort();
    auto unit = startTestUnit (config);
    ASSERT_NE (unit, nullptr);
    unit->setStatusTarget ("127.0.0.1", plugin.getBoundPort());

    const std::string request = "Ciao Mac ist hier";
    const auto address = *Ipv4Address::parse (unit->getAddress());
    const auto heard = [&] (int timeoutMs)
    {
        // Whatever reaches the plug-in's socket: a discovery answer or a status datagram.
        char buffer[4096];
        return plugin.receiveFrom (buffer, sizeof (buffer), timeoutMs, nullptr).status
               == UdpSocket::Received::Status::ok;
    };

    for (const bool off : { true, false })
    {
        SCOPED_TRACE (off ? "switched off" : "switched on again");
        ASSERT_TRUE (unit->setSwitchedOff (off));
        EXPECT_EQ (unit->isSwitchedOff(), off);

        ASSERT_EQ (plugin.sendTo (request.data(), (int) request.size(), address, unit->getDiscoveryPort()),
                   (int) request.size());
        EXPECT_EQ (heard (off ? 500 : waitMs), ! off) << "the discovery answer";

        EXPECT_EQ (unit->sendStatusDatagram(), ! off);
        EXPECT_EQ (heard (off ? 500 : waitMs), ! off) << "a status datagram";

        TcpSocket client;
        const auto connected = client.connect (address, unit->getHttpPort(), off ? 500 : waitMs, nullptr);
        EXPECT_EQ (connected, off ? TcpSocket::ConnectResult::timedOut : TcpSocket::ConnectResult::connected);
    }

    // The unit records a request after its answer has left.
    EXPECT_TRUE (unit->waitForDiscoveryRequests (1, waitMs));
    EXPECT_EQ (unit->getDiscoveryRequestCount(), 1u) << "only the unit that was on heard its discovery";
}

#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

/** A stand-in for the unit, on real sockets of one loopback (or test-network) address.

    It offers what the plug-in relies on: an HTTP/1.1 server on TCP port 80 of its own address
    that answers "/info", "/dinfo", "/knob?...", "/knob?13/..." and "/balance?..." and then
    closes the connection; a discovery responder on UDP port 4029; and status datagrams sent
    from its own address to the port that its "/info" reply announces. It keeps the unit's
    14 x 5 status table, which "/knob?" requests change.

    For tests it records every HTTP request byte for byte, can be told to misbehave in the ways
    a unit or a network does (see HttpFault, DiscoveryReply), and lets a test turn a control
    "on the unit" (turnKnobOnUnit).

    Threads: start() binds every socket on the calling thread before it returns, so the unit is
    listening once start() has returned true. The server threads belong to the object; stop()
    (also run by the destructor) wakes them, joins them and closes every socket. Every other
    method may be called from any thread.

    Plain C++17 and POSIX; no JUCE.
*/
class UnitSim
{
public:
    static constexpr int rowCount = 14;

    /** One row of the status table, in the unit's own whole-number units. */
    struct Row
    {
        int value = 0;
        int maximum = 0;
        int minimum = 0;
        int fourth = 0;        ///< carried in the table; the plug-in does not read it
        int changedOnUnit = 0; ///< non-zero while the control was last set on the unit itself

        bool operator== (const Row& o) const noexcept
        {
            return value == o.value && maximum == o.maximum && minimum == o.minimum && fourth == o.fourth
                   && changedOnUnit == o.changedOnUnit;
        }
    };

    using StatusTable = std::array<Row, rowCount>;

    /** How the HTTP server answers. */
    enum class HttpFault
    {
        none,              ///< the normal reply
        neverAnswer,       ///< read the request, then say nothing until the client gives up
        closeWithoutReply, ///< read the request, then close (FIN) without a byte
        resetConnection,   ///< read the request, then reset (RST) without a byte
        twoSegments,       ///< the normal reply in two sends, apart by the segment gap
        nulBytes,          ///< the normal reply with NUL bytes before and after its body
        tooShort,          ///< the first setTooShortLength() bytes of the normal reply
        missingMarkers,    ///< full length, but without "port", "{SNR: ", "dname:", "FWVer: ", "mac:"
        markersAtEnd,      ///< the reply ends right after its marker ("port", or setEndMarker() for "/dinfo")
        error404,          ///< "HTTP/1.1 404 Not Found" with "Error 404" in the body
        slowReply          ///< the normal reply, but only after setSlowReplyMs() (default 3000)
    };

    /** How the discovery responder answers "Ciao Mac ist hier". */
    enum class DiscoveryReply
    {
        normal,          ///< {SNR:"<serial>", type:"<type>"}
        silent,          ///< no answer
        wrongType,       ///< another device-type word after the serial
        typeBeforeColon, ///< the type word only before the first ":"
        noColon,         ///< serial and type word, but no ":"
        noQuotes,        ///< ":" then serial and type word without double quotes
        empty            ///< a datagram of zero bytes
    };

    struct Config
    {
        std::string address = "127.0.0.2";  ///< the unit's own address, dotted IPv4
        uint16_t httpPort = 80;             ///< 0: any free port (getHttpPort)
        bool discovery = true;              ///< run the discovery responder
        uint16_t discoveryPort = 4029;      ///< 0: any free port (getDiscoveryPort)
        std::string discoveryBindAddress;   ///< empty: the unit's address; "0.0.0.0" hears subnet broadcasts
        uint16_t discoveryReplyPort = 4028; ///< replies go to the sender's address at this port
        uint16_t statusPort = 0;            ///< announced after "port"; 0: 40000 + the address's last octet
        std::string statusTarget = "127.0.0.1"; ///< where status datagrams go
        int statusIntervalMs = 0;               ///< 0: only on sendStatusDatagram()
        std::string serial = "VM10000001";
        std::string deviceType = "VELMORA";
        std::string name = "Velmora";
        std::string firmware = "1.4.017"; ///< read by the plug-in from characters 0, 2 and 4-6
        std::string mac = "00:1A:2B:3C:4D:5E";
        int segmentGapMs = 1000;     ///< twoSegments: longest wait before the second part
        int requestTimeoutMs = 3000; ///< how long to wait for a whole request

        /** Called with one human-readable line per event (requests, discovery, datagrams), on
            the server's threads. For the program's console output; tests read the recordings.
        */
        std::function<void (const std::string&)> onEvent;
    };

    explicit UnitSim (Config config);
    ~UnitSim();

    /** Binds the HTTP listener, the discovery socket and the status socket, then starts the
        server threads. Calling thread.
        @returns true once everything listens; false (with a reason in error) otherwise, with
                 nothing left open.
    */
    bool start (std::string* error = nullptr);

    /** Stops the threads, joins them and closes every socket. Safe to call more than once. */
    void stop();

    /** Starts a unit on the first free address of 127.0.0.2 to 127.0.0.250, beginning at one
        picked by seed (for example a hash of the test's name), so that tests running in
        parallel in one network namespace never share an address, HTTP port or status port.
        config.address is replaced; a statusPort of 0 follows the address chosen.
        @returns the running unit, or nullptr when no address could be bound.
    */
    static std::unique_ptr<UnitSim> startOnFreeLoopback (Config config, unsigned seed,
                                                         std::string* error = nullptr);

    //==============================================================================
    std::string getAddress() const;
    uint16_t getHttpPort() const;      ///< the bound port, valid after start()
    uint16_t getDiscoveryPort() const; ///< the bound port, valid after start(); 0 without discovery
    uint16_t getStatusPort() const;    ///< the port announced after "port" in "/info"
    std::string getSerial() const;
    bool isListening() const;
    bool isSwitchedOff() const; ///< see setSwitchedOff

    //==============================================================================
    /** Refuse: while set, nothing listens on the HTTP port, so connects are refused. The
        address stays reserved for this unit, so no other simulated unit takes it meanwhile.
        Waits (at most 2 s) until the server thread has switched.
        @returns false when the switch failed or timed out.
    */
    bool setRefusing (bool shouldRefuse);

    /** Silent: while set, connects are neither accepted nor refused; they time out, as with a
        unit that is switched off or gone from the network. The port stays bound by a listener
        whose queue is kept full and never served. Waits (at most 2 s) for the switch.
        @returns false when the switch failed or timed out.
    */
    bool setSilent (bool shouldBeSilent);

    /** Switched off: silent (see setSilent), and besides it hears no discovery and sends no
        status datagrams, as a unit that is powered down or unplugged. Switching on again
        brings all three back. Waits (at most 2 s) for the switch.
        @returns false when the switch failed or timed out.
    */
    bool setSwitchedOff (bool shouldBeOff);

    /** The fault for every path that has no fault of its own. */
    void setHttpFault (HttpFault fault);

    /** A fault for the requests whose path starts with pathPrefix ("/dinfo", "/knob?", ...). */
    void setHttpFaultFor (const std::string& pathPrefix, HttpFault fault);

    /** Back to normal replies on every path. */
    void clearHttpFaults();

    void setTooShortLength (int bytes);            ///< tooShort: how many bytes to send (default 4)
    void setEndMarker (const std::string& marker); ///< markersAtEnd for "/dinfo" (default "{SNR: ")
    void setSegmentGapMs (int ms);
    void setSlowReplyMs (int ms);                   ///< slowReply: how long the unit waits before it answers
    void setFirmware (const std::string& firmware); ///< the version text after "FWVer: \"" from now on

    /** While set, every HTTP request is answered with exactly these bytes (then a close),
        whatever the path; faults are not applied. std::nullopt goes back to normal replies.
    */
    void setRawReply (std::optional<std::string> rawReply);

    /** The reply this unit gives now to a path without any fault, and without applying it. */
    std::string replyFor (const std::string& path) const;

    //==============================================================================
    StatusTable getStatusTable() const;
    Row getRow (int id) const;
    void setRow (int id, const Row& row);

    /** Simulates turning control id on the unit's own panel: sets its value and marks it as
        changed on the unit (column 4), until a "/knob?" request sets it again or
        clearChangedOnUnit is called.
    */
    void turnKnobOnUnit (int id, int value);
    void clearChangedOnUnit (int id);

    void setMeterIndex (int meterIndex);
    int getMeterIndex() const;

    /** The text after "/balance?" of the last balance request ("" before the first one). */
    std::string getBalance() const;

    /** The status text as the "/info" body and the datagrams carry it:
        {"data":[[v, max, min, x, c],[...],...]], "meter": n}
    */
    std::string getStatusText() const;

    //==============================================================================
    /** Sends one status datagram (the status text) from the unit's address to the status
        target and port. @returns false when the send failed.
    */
    bool sendStatusDatagram();

    /** Sends status datagrams every intervalMs from now on; 0 stops them. */
    void setStatusInterval (int intervalMs);

    /** Changes where status datagrams go (address and port). */
    void setStatusTarget (const std::string& address, uint16_t port);

    size_t getStatusDatagramCount() const;

    //==============================================================================
    void setDiscoveryReply (DiscoveryReply variant);

    /** While set, discovery is answered with exactly these bytes. */
    void setRawDiscoveryReply (std::optional<std::string> rawReply);

    size_t getDiscoveryRequestCount() const;
    bool waitForDiscoveryRequests (size_t count, int timeoutMs) const;

    /** Every datagram received on the discovery port, byte for byte, with its sender. */
    std::vector<std::pair<std::string, std::string>> getDiscoveryDatagrams() const;

    //==============================================================================
    /** Every HTTP request received, byte for byte, in the order of arrival. */
    std::vector<std::string> getRequests() const;

    /** The request target of each request (between "GET " and " HTTP/1.1"). */
    std::vector<std::string> getRequestPaths() const;

    size_t getRequestCount() const;

    /** Waits until at least count requests have arrived. @returns false at the time-out. */
    bool waitForRequests (size_t count, int timeoutMs) const;

    void clearRequests();

    /** Connections accepted so far (a request that never completes counts here only). */
    size_t getConnectionCount() const;

    /** Connections whose handling has ended (the reply sent, or the client gone). */
    size_t getFinishedConnectionCount() const;
    bool waitForFinishedConnections (size_t count, int timeoutMs) const;

    /** The path between the first and the last blank of a request's first line. */
    static std::string pathOfRequest (const std::string& rawRequest);

private:
    struct Connection
    {
        std::thread thread;
        std::atomic<bool> done { false };
    };

    void acceptLoop();
    void serveConnection (int socketHandle, std::string peer);
    void discoveryLoop();
    void statusLoop();

    HttpFault faultFor (const std::string& path) const;
    std::string buildReply (const std::string& path, HttpFault fault) const;
    std::string buildDiscoveryReply() const;
    void applyRequest (const std::string& path);
    std::string statusTextLocked() const;
    std::string dinfoBodyLocked (bool withMarkers) const;
    void emit (const std::string& line) const;

    bool applyListenerState (bool shouldRefuse, std::string* error);
    bool applySilence (bool shouldBeSilent);
    void reapConnections (bool all);
    bool waitOnSocket (int socketHandle, short events, int timeoutMs) const;

    static std::string httpReply (const std::string& statusLine, const std::string& body);

    Config config;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    StatusTable table {};
    int meterIndex = 0;
    std::string balance;
    HttpFault defaultFault = HttpFault::none;
    std::map<std::string, HttpFault> pathFaults;
    int tooShortLength = 4;
    int slowReplyMs = 3000;
    std::string endMarker = "{SNR: ";
    std::optional<std::string> rawReply;
    DiscoveryReply discoveryVariant = DiscoveryReply::normal;
    std::optional<std::string> rawDiscoveryReply;
    std::vector<std::string> requests;
    std::vector<std::pair<std::string, std::string>> discoveryDatagrams;
    size_t connectionCount = 0;
    size_t finishedConnections = 0;
    size_t statusDatagramCount = 0;
    int statusIntervalMs = 0;
    std::string statusTargetAddress;
    uint16_t statusTargetPort = 0;

    bool wantRefusing = false;
    bool isRefusing = false;
    bool listenerSwitchFailed = false;
    bool wantSilent = false;
    bool isSilent = false;
    bool switchedOff = false;

    int claimHandle = -1;            // abstract Unix name that reserves the address in this namespace
    int listenHandle = -1;           // owned by the accept thread while it runs; -1 while refusing
    int silentHandle = -1;           // the never-served listener while silent; accept thread only
    int fillerHandles[2] { -1, -1 }; // our own connects that keep its queue full
    int discoveryHandle = -1;
    int discoveryReplyHandle = -1;
    int statusHandle = -1;
    int stopPipe[2] { -1, -1 };    // written once by stop(); never read, so it stays readable
    int controlPipe[2] { -1, -1 }; // wakes the accept thread for a listener switch
    uint16_t boundHttpPort = 0;
    uint16_t boundDiscoveryPort = 0;
    uint16_t announcedStatusPort = 0;

    std::atomic<bool> running { false };
    std::atomic<bool> stopping { false };
    std::list<Connection> connections; // accept thread only, and stop() after it is joined
    std::thread acceptThread;
    std::thread discoveryThread;
    std::thread statusThread;

    UnitSim (const UnitSim&) = delete;
    UnitSim& operator= (const UnitSim&) = delete;
};

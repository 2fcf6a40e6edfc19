#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class DeviceDefinition;
class GlobalData;
class SafeAndLoad;
class TcpSocket;

/** The plug-in's HTTP client for the unit.

    Every GetSite call opens a new TCP connection to port 80 of the unit address, sends one
    HTTP/1.1 GET, receives the reply (one receive, or everything until the unit closes), closes
    the connection and hands back the whole raw reply (status line, headers, body, any byte
    value including NUL). One object per plug-in instance, owned by the processor; the polling
    loop, the device search, the firmware check, the mailbox and the editor borrow it.

    Every call blocks its calling thread, but never for long: the connect, each send and the
    receive have time-outs, a read-to-close reply is capped in size, and GlobalData::pleaseExit
    ends any wait within a few tens of milliseconds.

    Threads: all methods may be called from any thread, also at the same time. The unit address
    and the last reply are guarded by a lock; each call uses its own socket and buffer. A caller
    that needs the reply of its own request takes it from GetSite's reply argument: GetReply()
    returns the reply of whichever request succeeded last, possibly one from another thread.
*/
class TCPIP
{
public:
    /** Bounds of the network steps. The defaults suit a unit on the local network; tests may
        shorten them.
    */
    struct Timeouts
    {
        int connectMs = 5000;       ///< GetSite's connect
        int sendMs = 5000;          ///< the whole request
        int receiveMs = 5000;       ///< the whole reply, from the end of the request
        int probeMs = 5000;         ///< IsReachable's wait for the connect
        int maxReplyBytes = 524288; ///< read-to-close: a longer reply fails the request
    };

    /** The port every request and probe goes to. */
    static constexpr uint16_t unitPort = 80;

    /** Bytes that a single receive takes at most. */
    static constexpr int singleReceiveBytes = 524287;

    /** Borrows the instance's file store, shared record and product definition; none may be
        nullptr, and all must outlive this object. Both strings start empty.
    */
    TCPIP (SafeAndLoad* safeAndLoad, GlobalData* globalData, DeviceDefinition* definition);

    //==============================================================================
    /** Sends "GET <path> HTTP/1.1" to the unit address and receives the reply.

        @param path           the request target, sent as it is (no escaping); callers pass a
                              path that starts with "/"
        @param singleReceive  true: the reply is what one receive delivers (at most
                              524,287 bytes; what the unit sends after it is not read);
                              false: everything until the unit closes the connection
        @param ownReply       receives the raw reply of this request when the result is 1;
                              emptied otherwise
        @returns 1 success; -3 empty path (nothing is sent); -5 no socket; -6 connect failed
                 (refused, timed out, not a dotted IPv4 address, or pleaseExit set);
                 -7 send failed; -8 receive failed (nothing received in single-receive mode,
                 an error, the time-out, a reply over the size cap, or pleaseExit set).
                 Every failure writes its log line; TCPIP::reply then keeps the reply of the
                 last request that succeeded.

        The unit answers and then closes, so read-to-close gets the whole reply. It is used for
        the "/info" requests that read the status port (VelmoraProcessor::GetDevicePort,
        DeviceFinder::GetDevicePort) and the firmware check's "/dinfo"; every other caller
        (knob, brightness and balance requests, the processor's status reads, the serial and
        device checks, the editor's MAC read) takes a single receive.
    */
    int GetSite (const std::string& path, bool singleReceive, std::string& ownReply);

    /** The same, for callers that do not need the reply. */
    int GetSite (const std::string& path, bool singleReceive);

    /** Sends length bytes of text on a connected socket, as many sends as it takes.
        @param text    the bytes to send; nullptr or a text whose first byte is NUL is empty
        @param length  how many bytes of text to send; 0 sends nothing
        @returns 1 sent (also for a length of 0); -1 empty text (whatever the length);
                 -2 negative length; -3 the socket reported an error, the send time-out
                 passed or pleaseExit was set.
    */
    int SendAll (TcpSocket& socket, const char* text, int length);

    /** The read-to-close receive: appends everything until the unit closes the connection.
        @returns 0 the unit closed the connection; -10 a receive error, the time-out or a reply
                 over the size cap; -99 the wait ended because pleaseExit was set.
    */
    int GetLine (TcpSocket& socket, std::string& replyBeingBuilt);

    /** The single receive: appends what one receive delivers.
        @returns 1 when bytes were received; -1 otherwise (closed, error, time-out, pleaseExit).
    */
    int ReceiveOnce (TcpSocket& socket, std::string& replyBeingBuilt);

    /** Makes an address the unit address of this instance: saves it as the whole content of
        "IP.txt", records it as entry 1 of GlobalData::instanceIps, and sets TCPIP::ip. Each
        step is skipped, with the rest, once GlobalData::pleaseExit is set. The address is
        stored as given; a request to text that is not a dotted IPv4 address fails at connect.
        Calls from several threads take turns, so the three always name the same address.
    */
    void SetIP (const std::string& address);

    /** Points the link at an address for a probe or a look, without saving it or recording
        it as the instance's unit: a search tries candidates this way and calls SetIP only for
        the one it takes. Any thread.
    */
    void useAddress (const std::string& address);

    /** A short TCP probe of port 80 of the unit address.
        @returns 1 a connection was accepted; 0 refused, timed out (see Timeouts::probeMs),
                 not a dotted IPv4 address, or pleaseExit set; -1 or -2 when switching the
                 socket's blocking mode failed. Callers treat 0 and below as not reachable.
    */
    int IsReachable();

    /** The same probe with a wait of its own, for callers that keep their own timing (the
        device search tries several times). Returns as IsReachable does.
    */
    int Probe (int timeoutMs);

    /** A copy of the unit address. */
    std::string GetIP() const;

    /** A copy of the reply of the last request that succeeded, from any thread. */
    std::string GetReply() const;

    //==============================================================================
    void setTimeouts (const Timeouts& newTimeouts);
    Timeouts getTimeouts() const;

private:
    const std::atomic<uint8_t>* exitFlag() const;
    void log (int code, const char* message, int line) const;

    SafeAndLoad* safeAndLoad;
    GlobalData* globalData;
    DeviceDefinition* definition;

    std::mutex setIpLock;    // held for the whole of SetIP
    mutable std::mutex lock; // guards ip, reply and timeouts
    std::string ip;
    std::string reply;
    Timeouts timeouts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TCPIP)
};

#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class GlobalData;

/** The UDP side of the link to the unit: discovery of the units on the local network, and the
    receive of one status datagram from the unit in use.

    Discovery sends "Ciao Mac ist hier" from port 4028 to port 4029 at the broadcast address
    of every IPv4 interface (loopback aside) and keeps the units of the right device type that
    answer: their serials and sender addresses, 1-based, in lists of fixed size. A unit heard
    on several interfaces (same serial) is kept once, with the first address it answered from.
    The same units go to GlobalData::choiceIps / choiceCount for the editor's choice alerts.

    One object per plug-in instance, owned by the processor; the device search, the master's
    re-discovery, the polling loop and the editor borrow it. Every method may be called from
    any thread: the lists sit behind a lock, two runs on one object take turns, and port 4028
    is held by one pass at a time in the whole process, so a run of another instance waits for
    it (bounded, see Timing::lockWaitMs) instead of finding the port taken.

    Every wait is bounded and GlobalData::pleaseExit ends it within a few tens of milliseconds;
    a run also stops between interfaces once pleaseExit is set.
*/
class Broadcast
{
public:
    /** Bounds of the network waits. The defaults are the unit's; tests may shorten them. */
    struct Timing
    {
        int firstReplyMs = 1000;  ///< how long a pass waits for its first reply
        int nextReplyMs = 1000;   ///< how long it waits for each further reply
        int passLimitMs = 5000;   ///< a pass ends at this age, however many replies still come
        int lockWaitMs = 30000;   ///< longest wait for another run or pass to finish
        int statusReceiveMs = 50; ///< ReceiveDatagram's window
    };

    /** The most units one run keeps, as many as GlobalData's 1-based address tables take
        (entries 1 to 98); a further distinct unit is left out, so that entries 1 to count
        are valid in both lists.
    */
    static constexpr int maxUnits = 98;

    /** Lists of the units found: entries 1 to count are valid, entry 0 is never used. */
    static constexpr int nameSlots = maxUnits + 1;
    static constexpr int ipSlots = maxUnits + 1;

    static constexpr uint16_t discoveryPort = 4029; ///< where units listen
    static constexpr uint16_t replyPort = 4028;     ///< where their replies come to
    static constexpr int replyBytes = 512;          ///< a reply is read up to this many bytes
    static constexpr int statusBytes = 2047;        ///< a status datagram likewise

    /** The 17 bytes sent, without a terminating NUL. */
    static constexpr const char* discoveryRequest = "Ciao Mac ist hier";

    /** What a run found, copied out together so that it stays consistent. */
    struct Found
    {
        int count = 0;
        std::array<std::string, nameSlots> names;
        std::array<std::string, ipSlots> ips;
        std::string lastSenderIp;
    };

    /** What a discovery reply says. */
    struct ParsedReply
    {
        bool accepted = false; ///< the text after the serial holds the device-type word
        std::string serial;
    };

    //==============================================================================
    /** @param expectedType      the device-type word a reply must contain ("VELMORA")
        @param globalDataToUse   the instance's record; borrowed, must outlive this object
    */
    Broadcast (const std::string& expectedType, GlobalData* globalDataToUse);

    /** Logs 99 "Broadcast ende". The owner deletes it only once no run and no receive is
        going on (GlobalData::broadcastRunning is 0 and the threads that use it have ended).
    */
    ~Broadcast();

    //==============================================================================
    /** One discovery run over every interface: resets the count, then one pass per interface
        in the system's order. Raises GlobalData::broadcastRunning for as long as it runs or
        waits for its turn. Blocks the calling thread about one window per interface (more
        while units answer); never call it on the message thread.

        @param result  when not nullptr, receives what this run found, copied before another
                       run can start on this object
        @returns 1 (also when nothing answered or the interfaces could not be listed)
    */
    int BroadcastToAllInterfaces (Found* result = nullptr);

    /** One discovery pass: sends the request to broadcastAddress (host byte order) and
        collects replies until a window passes without one.

        @returns 1 when the run so far has accepted a unit; -6 when nothing answered within the
                 first window, or nothing acceptable answered so far in the run; -5 on a
                 receive error; 10 when the socket could not be set up or port 4028 could not
                 be had (nothing is sent then)
    */
    int BroadcastOnInterface (uint32_t broadcastAddress);

    /** Receives one status datagram on port GlobalData::udpPort, waiting at most
        Timing::statusReceiveMs.

        @param deviceIp  the unit's address; only a datagram whose sender, written as dotted
                         text, equals it exactly counts
        @returns the datagram's text up to its first NUL byte (at most 2047 bytes), or an
                 empty text for a time-out (port 0, still to be asked for, always ends so), an
                 error, a port held by another receive, or a datagram from any other sender; a
                 number outside 0..65535 gives the empty text at once
    */
    std::string ReceiveDatagram (const std::string& deviceIp);

    /** Makes an address the last sender (the editor, when the user picks a unit). */
    void SetLastSenderIp (const std::string& address);

    /** Dotted text to a 32-bit address in host byte order, leniently: each of the first four
        parts is read as a decimal number (no digits read as 0) and its low 8 bits are kept,
        so "10.0.0.300" gives 10.0.0.44. Any thread.
    */
    static uint32_t TextToAddress (const std::string& text);

    /** Reads a discovery reply: from its first ":", past the first double quote after it, the
        serial runs to the next double quote; the reply is accepted when the text from the
        serial on contains expectedType (an empty word always matches). A reply without ":"
        has no text left and is accepted only for an empty word. Any thread.
    */
    static ParsedReply parseReply (const std::string& text, const std::string& expectedType);

    //==============================================================================
    /** The results of the last run (or of the one running now). Indices outside the lists
        give an empty text.
    */
    int getCount() const;
    std::string getName (int i) const;
    std::string getIp (int i) const;
    std::string getLastSenderIp() const;
    Found getFound() const;

    void setTiming (const Timing& newTiming);
    Timing getTiming() const;

private:
    void acceptReply (const std::string& serial, const std::string& sender);
    void enterRun();
    void leaveRun();
    void log (int code, const juce::String& message, int line, const std::string& tag) const;

    GlobalData* globalData;
    const std::string expectedType;
    const std::string productTag;

    mutable std::mutex listLock; // guards names, ips, count, lastSenderIp and timing
    std::array<std::string, nameSlots> names;
    std::string lastSenderIp;
    std::array<std::string, ipSlots> ips;
    int count = 0;
    Timing timing;

    std::mutex runLock; // one run at a time on this object
    int activeRuns = 0; // runs started or waiting; guarded by a process-wide lock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Broadcast)
};

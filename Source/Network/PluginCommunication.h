#pragma once

#include "Core/InstanceWorkers.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class DeviceDefinition;
class GlobalData;
class SafeAndLoad;
class TCPIP;

/** The instance mailbox: lets the plug-in instances of one host process share out the units
    that the master finds.

    Every instance takes a number (1 to 98) in process-wide tables. The first instance of the
    process is the master: only it searches the network. Every other instance is a slave: it
    registers with the master, asks it for unit addresses and takes one, through one mailbox
    slot per number and the master's inbox (slot 0), which belongs to whichever instance is
    the master. The master also publishes its list of known units, which every slave copies
    into its own GlobalData.

    One table, under the one process-wide lock, says which unit each instance drives or has
    claimed. Every decision that leads to driving a unit reads and changes it in one step
    (claimUnit): the device search when it takes a unit, an alert's pick, the master when it
    records a slave's answer. A unit another instance holds is never taken, except where the
    user chose to share it.

    A message carries its code, its sender's number and its payload (the offered addresses
    with the offer's number, the address taken) together; it is posted only into an empty
    slot, in one step under the lock, and a handler never waits: a message whose answer cannot
    be posted yet stays in its slot for the next tick. Requests for units are queued by the
    master and answered in order, a request whose saved unit is free first. Every offer has a
    number; a slave answers an offer with its number, and the master records the unit only for
    the slave's newest offer and only while no other instance holds it; otherwise the slave
    gets a fresh offer. A slave takes an offered unit only once it has answered as a unit (the
    master's lists come from discovery alone); the units that did not are passed over, and the
    master offers that slave the free units it has not looked at yet before it leaves it
    without one. A slave holds one conversation at a time: an offer that comes while it
    runs waits for it, and supersedes the one it runs. When an instance goes, its slot, its
    claim and every message it sent are cleared; when the master goes, the oldest live
    instance becomes master, drops what it waited for as a slave and, without a unit,
    searches as a first master does.

    One object per plug-in instance, owned by the processor. Construction registers the
    instance and then starts the 20 ms timer; the timer serves the slots on the message thread.
    The longer steps of a slave run on worker threads that this object counts; every wait of
    theirs ends once GlobalData::pleaseExit is set or the object is being destroyed, and the
    destructor waits for them before it gives the number back.

    Numbers from 99 on do not fit the tables: such an instance runs without the mailbox, says
    so in its log and gets no unit.
*/
class PluginCommunication : private juce::Timer
{
public:
    /** Poll steps of the waits, in milliseconds. The defaults are the product's; tests may
        shorten them. Every wait also looks at its exit condition at least every 10 ms.
    */
    struct Timing
    {
        int tickMs = 20;          ///< the timer interval
        int registerStepMs = 10;  ///< a slave's wait to post its registration
        int requestStepMs = 1000; ///< a slave's wait to post its request for units
        int flagStepMs = 5;       ///< waits for awaitingDevice and for an alert's answer
        int takenStepMs = 1000;   ///< the wait to post the address taken from free units
        int occupiedStepMs = 10;  ///< the same after an offer of occupied units

        // The look at an offered unit before it is taken, as a search looks at a candidate.
        int probeMs = 5000; ///< one try's wait for the connect to stand
        int probeTries = 3; ///< tries before a unit counts as unreachable
    };

    /** Message codes. */
    enum Code
    {
        registerCode = 1,
        acceptedCode = 11,
        requestCode = 3,
        requestAgainCode = 4,
        freeOfferCode = 13,
        occupiedOfferCode = 23,
        takenCode = 5,
        recordedCode = 15
    };

    /** One mailbox slot's content. */
    struct Message
    {
        int code = 0; ///< 0: the slot is empty
        int sender = 0;
        std::vector<std::string> offer; ///< codes 13 and 23; code 5: the offered units that
                                        ///< did not answer as units
        std::string address;            ///< code 5: the address taken, empty when none;
                                        ///< codes 3 and 4: the address the slave saved;
                                        ///< code 15: the address recorded
        std::uint64_t offerNumber = 0;  ///< 13, 23: the offer's number (from 1); 5: the offer
                                        ///< answered; 15: the offer whose answer was recorded
    };

    static constexpr int tableSize = 99;
    static constexpr int highestNumber = 98;

    /** The master's inbox: slaves post here, whichever number the master has. */
    static constexpr int masterSlot = 0;

    /** Registers the instance (master or slave) and then starts serving its slot.
        The four objects are borrowed and must outlive this one.
        @param serveOnTimer  false: no timer is started; the owner calls tick() (tests)
    */
    PluginCommunication (GlobalData* globalData, TCPIP* tcpip, SafeAndLoad* safeAndLoad,
                         DeviceDefinition* definition, Timing timing, bool serveOnTimer = true);

    /** The same with the product's timing. */
    PluginCommunication (GlobalData* globalData, TCPIP* tcpip, SafeAndLoad* safeAndLoad,
                         DeviceDefinition* definition);

    /** Stops the timer, ends the waits of this object's threads and waits for them, then gives
        the number back (handing the master's role on if this was the master). Call on the
        message thread or with the message-manager lock held, or after stopServing() was
        called so.
    */
    ~PluginCommunication() override;

    //==============================================================================
    /** Stops the timer. Message thread, or any thread holding the message-manager lock: after
        it no tick of this object runs.
    */
    void stopServing();

    /** One timer tick now, on the calling thread (tests that drive the mailbox themselves). */
    void tick() { timerCallback(); }

    /** This instance's number; 0 when it runs without the mailbox. */
    int getInstanceNumber() const noexcept { return instanceNumber; }

    /** Worker threads of this object that have not ended yet. */
    int getRunningThreads() const noexcept { return threads.running(); }

    //==============================================================================
    // The process-wide tables, copied out under their lock (tests and tools).
    static int getInstanceCount();
    static int getMasterNumber();             ///< 0 when no instance lives
    static std::vector<int> getLiveNumbers(); ///< in ascending order
    static Message getMessage (int slot);     ///< an empty message outside 0 to 98
    static std::vector<std::string> getSharedDeviceIps();

    /** Whether a live instance of this process other than the one of self drives the unit
        at address (its own unit while connected, or the unit the master recorded for it).
        Searches pass over such units: only the user may choose to share one. Any thread.
    */
    static bool isDrivenByAnother (const std::string& address, const GlobalData* self);

    /** Whether another live instance saved the unit at address and waits for it, with no
        unit of its own yet (it is still being answered). Any thread.
    */
    static bool isWantedByAnother (const std::string& address, const GlobalData* self);

    /** Records, in one step with the check, that the instance of self drives the unit at
        address, in place of what it held before: refused while another live instance drives
        or has claimed it, unless share is set (the user chose that unit knowingly), and with
        leaveWanted also while another waits for it as its saved unit (a search by discovery,
        which has no claim of its own to it). An instance without a number is only checked.
        Any thread.
        @returns true when the unit is the instance's now
    */
    static bool claimUnit (const std::string& address, const GlobalData* self, bool share = false,
                           bool leaveWanted = false);

    /** The instance of self drives no unit any more (its search took none). Any thread. */
    static void releaseUnit (const GlobalData* self);

private:
    friend void delegatorSlaveRegister (PluginCommunication*);
    friend void delegatorAcceptRegister (PluginCommunication*);
    friend void delegatorReceiveIP (PluginCommunication*);

    enum class Answer
    {
        posted,
        busy, ///< the receiver's slot is full: try again on the next tick
        receiverGone
    };

    void timerCallback() override;
    void Register();
    void DispatchMessage (int slot, const Message& message);
    bool PostMessage (int code, int receiver, Message payload);
    bool PostMessage (int code, int receiver) { return PostMessage (code, receiver, Message()); }
    Answer answer (int slot, int receiver, Message reply);
    void AcceptRegister (int slot, int sender);
    void RequestedIp (int slot, int sender);
    void answerNextRequest();
    void IpSelected (int slot, const Message& message);
    std::vector<std::string> foundUnits() const;
    bool takeOwnMessage (int slot, int code);
    void becomeMaster();
    bool masterReady();
    void shareDeviceList();
    void takeAddress (const std::string& address);
    void converse (const Message& offer);
    bool newerOfferThan (std::uint64_t number);
    void reportOwnUnit();

    bool startThread (const char* name, std::function<void()> body);
    bool exiting() const;
    bool answersAsUnit (const std::string& address);
    bool waitUntil (const std::function<bool()>& condition, int stepMs) const;
    void log (int code, const juce::String& message, int line, const std::string& tag) const;

    //==============================================================================
    GlobalData* globalData;
    DeviceDefinition* definition;
    TCPIP* tcpip;
    SafeAndLoad* safeAndLoad;
    const Timing timing;
    int instanceNumber = 0;

    std::atomic<std::uint8_t> promoted { 0 };

    // A slave's one conversation with the master: the newest offer not taken up yet, and the
    // master's record of an answer, by offer number.
    std::mutex conversationLock;
    Message pendingOffer;            // code 0: none
    bool conversing = false;         // a delegatorReceiveIP thread runs
    std::uint64_t newestOffer = 0;   // the number of the last offer that came
    std::uint64_t recordedOffer = 0; // the offer whose answer the master recorded
    std::string recordedAddress;

    // What the search and check counters stood at when this instance last became master: its
    // lists are worth offering once its own search or check has ended since.
    std::atomic<int> searchesAtPromotion { 0 };
    std::atomic<int> checksAtPromotion { 0 };

    std::uint8_t ready = 0; // message thread only
    std::atomic<std::uint8_t> leaving { 0 };
    InstanceWorkers threads { "PluginCommunication", "Velmora" };

    // Held by a tick for its whole length, so the destructor knows when none runs any more.
    std::mutex tickLock;
    bool stopped = false; // guarded by tickLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCommunication)
};

/** Thread bodies of a slave; each runs on a worker thread that its PluginCommunication counts. */
void delegatorSlaveRegister (PluginCommunication* communication);
void delegatorAcceptRegister (PluginCommunication* communication);
void delegatorReceiveIP (PluginCommunication* communication);

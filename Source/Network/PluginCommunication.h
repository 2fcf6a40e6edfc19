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

    A message carries its code, its sender's number and its payload (the offered addresses,
    the address taken) together; it is posted only into an empty slot, in one step under the
    one process-wide lock, and a handler never waits: a message whose answer cannot be posted
    yet stays in its slot for the next tick. Requests for units are queued by the master and
    answered in order, a request whose saved unit is free first; no request waits for another
    instance's answer. The units offered leave the free list until the slave says what it
    took; with no other unit left they are offered to the next slave as well, and a unit
    chosen that was taken meanwhile is not recorded: that slave gets a new offer instead. A
    slave takes a unit once the master has recorded it, and reports every later change of its
    unit (device menu, address page, unit lost) with the same message. When an instance goes,
    its slot and every message it sent are cleared; when the master goes, the oldest live
    instance becomes master and drops what it waited for as a slave.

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
        std::vector<std::string> offer; ///< codes 13 and 23
        std::string address;            ///< code 5: the address taken, empty when none;
                                        ///< code 3: the address the slave saved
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

    /** Set when the last offer came with code 13 (free units), cleared for code 23. */
    std::atomic<std::uint8_t> offerIsFree { 0 };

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

private:
    friend void delegatorSlaveRegister (PluginCommunication*);
    friend void delegatorAcceptRegister (PluginCommunication*);
    friend void delegatorReceiveIP (PluginCommunication*, std::vector<std::string> offer, bool free);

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
    bool takeOwnMessage (int slot, int code);
    void becomeMaster();
    bool masterReady();
    void shareDeviceList();
    void takeAddress (const std::string& address);
    void reportOwnUnit();
    void setReportedUnit (const std::string& address);

    bool startThread (const char* name, std::function<void()> body);
    bool exiting() const;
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

    // The master's answer to the unit a slave's conversation chose.
    enum Verdict
    {
        noVerdict,
        recorded,  ///< code 15: the unit is the slave's
        askedAgain ///< a new offer: the unit was taken meanwhile
    };
    std::atomic<int> verdict { noVerdict };

    // The unit the master last heard this slave drives, once its first conversation ended.
    std::mutex reportedLock;
    std::string reportedUnit;
    bool conversed = false;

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
void delegatorReceiveIP (PluginCommunication* communication, std::vector<std::string> offer, bool free);

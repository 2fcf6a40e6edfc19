#include "PluginCommunication.h"

#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/SafeAndLoad.h"
#include "Network/DeviceFinder.h"
#include "Network/TCPIP.h"
#include "Platform/SystemClock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

namespace
{
constexpr const char* sourceFile = "PluginCommunication";
constexpr const char* threadTag = "Lorventhal";
constexpr const char* mailboxTag = "PluginCommunication";

// Longest sleep between two looks at the exit condition, whatever a wait's step.
constexpr int exitSliceMs = 10;

struct Entry
{
    PluginCommunication* instance = nullptr;
    GlobalData* globalData = nullptr;
    std::uint64_t age = 0;
    std::string drives;                  // the unit this instance drives or has claimed: the one table
    std::uint64_t requestOrder = 0;      // a request for units waiting for its answer; 0: none
    std::string savedIp;                 // the address the request says the instance saved
    std::string wants;                   // the unit it saved, which it waits to take while it has none
    std::vector<std::string> passedOver; // offered units it found not to answer as units; until
                                         // it takes one or asks again

    // The open offer to this instance (number 0: none). Its free units are reserved for it
    // until it says what it took; an offer of occupied units reserves nothing.
    std::uint64_t offerNumber = 0;
    std::vector<std::string> offered;
    bool offerFree = false;
    bool offerAsksUser = false; // the slave shows its user a choice for it
};

/** Everything the instances of one process share. Every field is guarded by lock, which is
    never held across a sleep, a network call, a file operation or the message-manager lock.
*/
struct Tables
{
    std::mutex lock;
    int instanceCount = 0;
    int masterNumber = 0;
    std::uint64_t nextAge = 0;
    std::uint64_t nextRequest = 0;
    std::uint64_t nextOffer = 0;
    std::array<Entry, PluginCommunication::tableSize> entries;
    std::array<PluginCommunication::Message, PluginCommunication::tableSize> mailbox;
    std::vector<std::string> sharedDeviceIps;

    void reset()
    {
        masterNumber = 0;
        entries.fill ({});
        mailbox.fill ({});
        sharedDeviceIps.clear();
    }

    bool isLive (int n) const
    {
        return n >= 1 && n <= PluginCommunication::highestNumber && entries[(size_t) n].instance != nullptr;
    }

    /** The master's inbox is a slot of its own, whichever number the master has. */
    bool canReceive (int slot) const
    {
        return slot == PluginCommunication::masterSlot ? masterNumber != 0 : isLive (slot);
    }

    /** Where the master records instance n's address: entry 1 of instanceIps is always the
        master's own unit, so a slave numbered 1 (the first instance went, another is master)
        is recorded in the otherwise unused entry 0.
    */
    static int recordIndex (int n) { return n == 1 ? 0 : n; }

    int numberOf (const GlobalData* g) const
    {
        for (int k = 1; k <= PluginCommunication::highestNumber; ++k)
            if (isLive (k) && entries[(size_t) k].globalData == g)
                return k;

        return 0;
    }

    /** The units the live instances other than self drive: each one's claim in the table, and
        its own unit while it is connected (a unit it reached without a claim still counts).
    */
    std::vector<std::string> drivenByOthers (const GlobalData* self) const
    {
        std::vector<std::string> driven;

        for (int k = 1; k <= PluginCommunication::highestNumber; ++k)
        {
            const auto& entry = entries[(size_t) k];

            if (! isLive (k) || entry.globalData == self)
                continue;

            driven.push_back (entry.drives);

            if (entry.globalData->deviceConnected != 0)
                driven.push_back (entry.globalData->getInstanceIp (1));
        }

        driven.erase (std::remove (driven.begin(), driven.end(), std::string()), driven.end());
        return driven;
    }

    /** The units that live instances other than self saved and wait for: still on their
        connecting page, with no unit of their own. A search by discovery leaves them to them.
    */
    std::vector<std::string> wantedByOthers (const GlobalData* self) const
    {
        std::vector<std::string> wanted;

        for (int k = 1; k <= PluginCommunication::highestNumber; ++k)
        {
            const auto& entry = entries[(size_t) k];

            if (isLive (k) && entry.globalData != self && entry.drives.empty() && ! entry.wants.empty()
                && entry.globalData->awaitingDevice != 0 && entry.globalData->deviceConnected == 0)
                wanted.push_back (entry.wants);
        }

        return wanted;
    }

    /** The free units that open offers to instances other than n hold for them; with
        settledOnly, only those of offers that their instances settle without asking their user.
    */
    std::vector<std::string> reservedForOthers (int n, bool settledOnly = false) const
    {
        std::vector<std::string> reserved;

        for (int k = 1; k <= PluginCommunication::highestNumber; ++k)
            if (k != n && isLive (k) && entries[(size_t) k].offerNumber != 0 && entries[(size_t) k].offerFree
                && ! (settledOnly && entries[(size_t) k].offerAsksUser))
                reserved.insert (reserved.end(), entries[(size_t) k].offered.begin(),
                                 entries[(size_t) k].offered.end());

        return reserved;
    }

    /** Instance n drives address now (empty: nothing); the master's records follow. */
    void record (int n, const std::string& address)
    {
        entries[(size_t) n].drives = address;

        if (masterNumber != 0 && masterNumber != n && isLive (masterNumber))
        {
            auto* masterData = entries[(size_t) masterNumber].globalData;

            if (! address.empty() && masterData->knownInstanceCount < n)
                masterData->knownInstanceCount = n;

            masterData->SetInstanceIp (recordIndex (n), address);
            masterData->updateFreeIps();
        }
    }

    /** Closes instance n's open offer; the master's reservation for it goes. */
    void closeOffer (int n)
    {
        auto& entry = entries[(size_t) n];
        entry.offerNumber = 0;
        entry.offered.clear();
        entry.offerFree = false;
        entry.offerAsksUser = false;

        if (masterNumber != 0 && isLive (masterNumber))
            entries[(size_t) masterNumber].globalData->releaseReservedIps (n);
    }
};

Tables& tables()
{
    static Tables t;
    return t;
}

std::vector<std::string> withoutEmpty (std::vector<std::string> list)
{
    list.erase (std::remove (list.begin(), list.end(), std::string()), list.end());
    return list;
}

bool contains (const std::vector<std::string>& list, const std::string& text)
{
    return ! text.empty() && std::find (list.begin(), list.end(), text) != list.end();
}

std::vector<std::string> without (const std::vector<std::string>& list, const std::vector<std::string>& left)
{
    std::vector<std::string> kept;

    for (const auto& item : list)
        if (! contains (left, item))
            kept.push_back (item);

    return kept;
}
} // namespace

//==============================================================================
PluginCommunication::PluginCommunication (GlobalData* globalDataToUse, TCPIP* tcpipToUse,
                                          SafeAndLoad* safeAndLoadToUse, DeviceDefinition* definitionToUse,
                                          Timing timingToUse, bool serveOnTimer)
    : globalData (globalDataToUse),
      definition (definitionToUse),
      tcpip (tcpipToUse),
      safeAndLoad (safeAndLoadToUse),
      timing (timingToUse)
{
    Register();

    // Only now: a tick before the number and the role are settled would serve a slot that
    // is not ours yet.
    if (serveOnTimer)
        startTimer (juce::jmax (1, timing.tickMs));
}

PluginCommunication::PluginCommunication (GlobalData* globalDataToUse, TCPIP* tcpipToUse,
                                          SafeAndLoad* safeAndLoadToUse, DeviceDefinition* definitionToUse)
    : PluginCommunication (globalDataToUse, tcpipToUse, safeAndLoadToUse, definitionToUse, Timing(), true)
{
}

PluginCommunication::~PluginCommunication()
{
    stopTimer();

    {
        const std::lock_guard<std::mutex> guard (tickLock);
        stopped = true;
    }

    leaving = 1;

    // A mailbox thread that has not begun has nothing left to do: only those that run are
    // waited for.
    threads.close();
    threads.waitForAll();

    if (instanceNumber == 0)
        return;

    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);
    const int n = instanceNumber;
    const bool wasMaster = t.masterNumber == n;

    // Its unit is free again, and so is what it was offered and never answered.
    if (! wasMaster)
    {
        t.record (n, {});
        t.closeOffer (n);
    }

    t.entries[(size_t) n] = {};
    --t.instanceCount;

    if (t.instanceCount <= 0)
    {
        t.instanceCount = 0;
        t.reset();
        return;
    }

    int newMaster = 0;

    if (wasMaster)
    {
        std::uint64_t oldest = UINT64_MAX;

        for (int k = 1; k <= highestNumber; ++k)
            if (t.isLive (k) && t.entries[(size_t) k].age < oldest)
            {
                oldest = t.entries[(size_t) k].age;
                newMaster = k;
            }

        t.masterNumber = newMaster;

        // An offer held by the new master is void: it needs no unit from the mailbox now.
        t.closeOffer (newMaster);
        // Its lists count from now on: its own search (without a unit) or check (with one).
        auto& promotedEntry = t.entries[(size_t) newMaster];
        promotedEntry.instance->searchesAtPromotion = promotedEntry.globalData->searchesEnded.load();
        promotedEntry.instance->checksAtPromotion = promotedEntry.globalData->checksEnded.load();
        promotedEntry.globalData->isMaster = 1;
        promotedEntry.instance->promoted = 1;
    }

    // The master's inbox stays: what the slaves sent there waits for the new master.
    t.mailbox[(size_t) n] = {};

    for (auto& message : t.mailbox)
    {
        if (message.code == 0 || message.sender != n)
            continue;

        // The master's answers stand for the master's role, so the new master takes them
        // over; anything else from this instance goes with it.
        const bool masterAnswer = message.code == acceptedCode || message.code == freeOfferCode
                                  || message.code == occupiedOfferCode || message.code == recordedCode;

        if (wasMaster && masterAnswer)
            message.sender = newMaster;
        else
            message = {};
    }
}

void PluginCommunication::stopServing()
{
    stopTimer();
}

//==============================================================================
void PluginCommunication::Register()
{
    auto& t = tables();
    bool master = false;
    int count = 0;

    {
        // Numbering, the master decision and the table reset in one step: hosts create and
        // destroy instances on threads of their own.
        const std::lock_guard<std::mutex> guard (t.lock);

        if (t.instanceCount == 0)
        {
            t.reset();
            instanceNumber = 1;
            master = true;
            t.masterNumber = 1;
        }
        else
        {
            // The lowest free number, so that no two live instances share a slot or a
            // settings folder; 1 as well, once the first instance has gone.
            for (int k = 1; k <= highestNumber && instanceNumber == 0; ++k)
                if (! t.isLive (k))
                    instanceNumber = k;
        }

        if (instanceNumber != 0)
        {
            t.entries[(size_t) instanceNumber] = {};
            t.entries[(size_t) instanceNumber].instance = this;
            t.entries[(size_t) instanceNumber].globalData = globalData;
            t.entries[(size_t) instanceNumber].age = ++t.nextAge;
            ++t.instanceCount;
        }

        count = t.instanceCount;
        globalData->isMaster = master ? 1 : 0;
        globalData->slaveNumber = instanceNumber != 0 ? instanceNumber : tableSize;
        globalData->knownInstanceCount = instanceNumber;
    }

    log (0, "Register me as: " + juce::String (instanceNumber), __LINE__, mailboxTag);
    log (35, "Plugin Count ist : " + juce::String (count), __LINE__, {});

    if (master)
    {
        log (35, "Me is master", __LINE__, {});
        globalData->masterSearchDue = 1;
        return;
    }

    if (instanceNumber == 0)
    {
        log (35,
             "No instance number left: running without the mailbox, with settings folder "
                 + juce::String (tableSize) + ", which every instance without a number shares",
             __LINE__, {});
        globalData->SetDeviceFinderDone();
        return;
    }

    safeAndLoad->LoadFiles();

    {
        // Its saved unit is its own to take first: a search by discovery passes over it.
        const std::lock_guard<std::mutex> guard (t.lock);

        if (t.isLive (instanceNumber) && t.entries[(size_t) instanceNumber].instance == this)
            t.entries[(size_t) instanceNumber].wants = globalData->getDeviceIp();
    }

    if (! startThread ("delegatorSlaveRegister", [this] { delegatorSlaveRegister (this); }))
        globalData->SetDeviceFinderDone();
}

//==============================================================================
void PluginCommunication::timerCallback()
{
    const std::lock_guard<std::mutex> guard (tickLock);

    if (stopped || instanceNumber == 0)
        return;

    if (promoted.exchange (0) != 0)
        becomeMaster();

    Message own, inbox;
    bool master = false;

    {
        auto& t = tables();
        const std::lock_guard<std::mutex> tablesGuard (t.lock);
        master = t.masterNumber == instanceNumber;
        own = t.mailbox[(size_t) instanceNumber];

        if (master)
            inbox = t.mailbox[(size_t) masterSlot];
    }

    if (own.code != 0)
        DispatchMessage (instanceNumber, own);

    if (inbox.code != 0)
        DispatchMessage (masterSlot, inbox);

    reportOwnUnit();

    if (master)
        answerNextRequest();

    shareDeviceList();

    if (GlobalData::testAndClear (globalData->requestIpsAgain) && ! master)
    {
        // It names the saved unit, which the master offers first while it is free.
        Message request;
        request.address = globalData->getDeviceIp();

        // The inbox is full: ask again on the next tick instead of overwriting another message.
        if (! PostMessage (requestAgainCode, masterSlot, request))
            globalData->requestIpsAgain = 1;
    }
}

void PluginCommunication::DispatchMessage (int slot, const Message& message)
{
    switch (message.code)
    {
        case registerCode: AcceptRegister (slot, message.sender); break;
        case requestCode:
        case requestAgainCode: RequestedIp (slot, message.sender); break;
        case takenCode: IpSelected (slot, message); break;

        case acceptedCode:
            if (takeOwnMessage (slot, acceptedCode))
                startThread ("delegatorAcceptRegister", [this] { delegatorAcceptRegister (this); });
            break;

        case freeOfferCode:
        case occupiedOfferCode:
            if (takeOwnMessage (slot, message.code))
            {
                // One conversation at a time: an offer that comes while one runs supersedes
                // the offer it runs, which it then drops without taking anything.
                {
                    const std::lock_guard<std::mutex> guard (conversationLock);
                    pendingOffer = message;
                    newestOffer = message.offerNumber;

                    if (conversing)
                        break;

                    conversing = true;
                }

                if (! startThread ("delegatorReceiveIP", [this] { delegatorReceiveIP (this); }))
                {
                    {
                        const std::lock_guard<std::mutex> guard (conversationLock);
                        conversing = false;
                        pendingOffer = {};
                    }

                    globalData->SetDeviceFinderDone();
                }
            }
            break;

        case recordedCode:
            if (takeOwnMessage (slot, recordedCode))
            {
                const std::lock_guard<std::mutex> guard (conversationLock);
                recordedOffer = message.offerNumber;
                recordedAddress = message.address;
            }
            break;

        default: takeOwnMessage (slot, message.code); break;
    }
}

bool PluginCommunication::PostMessage (int code, int receiver, Message payload)
{
    if (receiver < masterSlot || receiver > highestNumber)
        return false;

    payload.code = code;
    payload.sender = instanceNumber;

    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);

    if (! t.isLive (instanceNumber) || ! t.canReceive (receiver) || t.mailbox[(size_t) receiver].code != 0)
        return false;

    t.mailbox[(size_t) receiver] = std::move (payload);
    return true;
}

PluginCommunication::Answer PluginCommunication::answer (int slot, int receiver, Message reply)
{
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);

    if (! t.isLive (receiver))
    {
        t.mailbox[(size_t) slot] = {};
        return Answer::receiverGone;
    }

    if (t.mailbox[(size_t) receiver].code != 0)
        return Answer::busy;

    reply.sender = instanceNumber;
    t.mailbox[(size_t) receiver] = std::move (reply);
    t.mailbox[(size_t) slot] = {};
    return Answer::posted;
}

bool PluginCommunication::takeOwnMessage (int slot, int code)
{
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);

    if (t.mailbox[(size_t) slot].code != code)
        return false;

    t.mailbox[(size_t) slot] = {};
    return true;
}

//==============================================================================
void PluginCommunication::AcceptRegister (int slot, int sender)
{
    Message reply;
    reply.code = acceptedCode;

    if (answer (slot, sender, std::move (reply)) == Answer::posted)
        log (instanceNumber, "Accept Register", __LINE__, {});
}

bool PluginCommunication::masterReady()
{
    // Sticky: once its first search as master has ended (found, not found or with an alert
    // that waits for this master's own user) and, with a unit, its first check, the lists are
    // worth offering. A master's unanswered alert must not hold up every slave, and neither
    // may a search that will not come: one that had a unit when it became master and lost it
    // before its first check answers with what it knows.
    if (ready == 0)
    {
        const bool connected = globalData->deviceConnected != 0;
        const bool searched =
            globalData->searchesEnded > searchesAtPromotion || globalData->masterSearchDue == 0;
        ready = (globalData->finderRunning == 0
                 && (connected ? globalData->checksEnded > checksAtPromotion : searched))
                    ? 1
                    : 0;
    }

    return ready != 0;
}

void PluginCommunication::RequestedIp (int slot, int sender)
{
    // Queued, not kept in the inbox: a request that waits for the lists or for another
    // slave's answer must not stop the other messages (registrations, the address taken)
    // from coming in.
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);
    const auto& message = t.mailbox[(size_t) slot];

    if ((message.code != requestCode && message.code != requestAgainCode) || message.sender != sender)
        return;

    if (t.isLive (sender))
    {
        auto& entry = t.entries[(size_t) sender];

        // Asked again from its "not found" page: the unit it had is not its own any more, and
        // an offer still open to it is void.
        if (message.code == requestAgainCode)
        {
            t.record (sender, {});
            t.closeOffer (sender);

            // Its user asks to look again: what did not answer before may now.
            entry.passedOver.clear();
        }

        if (entry.requestOrder == 0)
            entry.requestOrder = ++t.nextRequest;

        entry.savedIp = message.address;
        entry.wants = message.address;
    }

    t.mailbox[(size_t) slot] = {};
}

void PluginCommunication::answerNextRequest()
{
    if (! masterReady() || globalData->checkIdle == 0)
        return;

    auto& t = tables();
    const auto found = foundUnits();

    Message reply;
    int sender = 0;

    {
        const std::lock_guard<std::mutex> guard (t.lock);

        if (t.masterNumber != instanceNumber)
            return;

        // What an instance found not to answer as a unit is not offered to it again.
        const auto usableFor = [&] (int k) { return without (found, t.entries[(size_t) k].passedOver); };

        const auto savedUnitFree = [&] (int k)
        {
            const auto& saved = t.entries[(size_t) k].savedIp;
            return contains (usableFor (k), saved)
                   && ! contains (t.drivenByOthers (t.entries[(size_t) k].globalData), saved);
        };

        // The oldest request, but first one whose saved unit is found and driven by nobody:
        // asking a little later must not cost an instance its own unit, and a unit that stands
        // in another instance's open offer is not taken by it yet.
        std::uint64_t oldest = UINT64_MAX;
        bool savedFree = false;

        for (int k = 1; k <= highestNumber; ++k)
        {
            const auto& entry = t.entries[(size_t) k];

            if (! t.isLive (k) || k == instanceNumber || entry.requestOrder == 0
                || t.mailbox[(size_t) k].code != 0)
                continue;

            const bool itsUnitFree = savedUnitFree (k);

            if ((itsUnitFree && ! savedFree) || (itsUnitFree == savedFree && entry.requestOrder < oldest))
            {
                oldest = entry.requestOrder;
                savedFree = itsUnitFree;
                sender = k;
            }
        }

        if (sender == 0)
            return;

        auto& entry = t.entries[(size_t) sender];
        const auto driven = t.drivenByOthers (entry.globalData);
        const auto reserved = t.reservedForOthers (sender);
        const auto usable = usableFor (sender);
        std::vector<std::string> undriven, unreserved;

        for (const auto& ip : usable)
            if (! contains (driven, ip))
                undriven.push_back (ip);

        for (const auto& ip : undriven)
            if (! contains (reserved, ip))
                unreserved.push_back (ip);

        // No instance waits for another's answer: units no other offer holds come first; with
        // none left, the units other offers hold and nobody drives are offered as well, and
        // whoever chooses one later that was taken meanwhile is asked again.
        if (savedFree)
        {
            reply.offer.push_back (entry.savedIp);

            for (const auto& ip : unreserved)
                if (ip != entry.savedIp)
                    reply.offer.push_back (ip);
        }
        else if (! unreserved.empty())
        {
            reply.offer = unreserved;
        }
        else
        {
            // An offer that its slave settles without asking its user (one unit, or its saved
            // one) is answered within a tick or two: sharing its units would only make two
            // slaves choose one, so the request waits for that answer, and only for that.
            for (int k = 1; k <= highestNumber; ++k)
                if (k != sender && t.isLive (k) && t.entries[(size_t) k].offerNumber != 0
                    && t.entries[(size_t) k].offerFree && ! t.entries[(size_t) k].offerAsksUser)
                    return;

            reply.offer = undriven;
        }

        reply.code = freeOfferCode;

        if (reply.offer.empty())
        {
            reply.offer = usable;
            reply.code = occupiedOfferCode;
        }

        reply.sender = instanceNumber;
        reply.offerNumber = ++t.nextOffer;
        entry.offerNumber = reply.offerNumber;
        entry.offered = reply.offer;
        entry.offerFree = reply.code == freeOfferCode;
        entry.offerAsksUser =
            entry.offerFree && entry.offered.size() > 1 && ! contains (entry.offered, entry.savedIp);
        entry.requestOrder = 0;

        // Offered units leave the free list at once; they come back when the offer is settled.
        globalData->reserveIps (sender, entry.offerFree ? entry.offered : std::vector<std::string>());
        t.mailbox[(size_t) sender] = reply;
    }

    log (instanceNumber,
         "IP's zur abgabe bereit, geht an : " + juce::String (sender)
             + " Message num : " + juce::String (reply.code),
         __LINE__, {});
}

std::vector<std::string> PluginCommunication::foundUnits() const
{
    const auto lists = globalData->getDeviceLists();

    // Only units the last check found: a check entry beyond the found ones is a leftover.
    const auto foundCount = std::min (lists.check.size(), lists.known.size());
    return withoutEmpty ({ lists.check.begin(), lists.check.begin() + (std::ptrdiff_t) foundCount });
}

void PluginCommunication::IpSelected (int slot, const Message& message)
{
    const int s = message.sender;
    const auto& address = message.address;
    const auto found = foundUnits();
    enum
    {
        none,
        recordedNow,
        askedAgain,
        othersOffered,
        stale
    } outcome = none;

    {
        auto& t = tables();
        const std::lock_guard<std::mutex> guard (t.lock);

        if (s == instanceNumber || ! t.isLive (s))
        {
            // Sent while this instance was a slave (it needs no record now), or given back
            // meanwhile: recording it would bring a released number's entry back.
            t.mailbox[(size_t) slot] = {};
            return;
        }

        if (t.mailbox[(size_t) s].code != 0)
            return; // its slot is full: the next tick

        auto& entry = t.entries[(size_t) s];
        t.mailbox[(size_t) slot] = {};

        // Whatever the answer, what the slave found not to answer as a unit is not offered to it
        // again.
        for (const auto& ip : withoutEmpty (message.offer))
            if (! contains (entry.passedOver, ip))
                entry.passedOver.push_back (ip);

        // Offers are numbered from 1: an answer with no open offer answers an older one.
        if (entry.offerNumber == 0 || message.offerNumber != entry.offerNumber)
        {
            // An answer to an offer that a newer one replaced: nothing is taken. The slave
            // answers the newer offer; without one open, it gets a fresh one.
            if (entry.offerNumber == 0 && entry.requestOrder == 0)
            {
                entry.requestOrder = ++t.nextRequest;
                entry.savedIp.clear();
            }

            outcome = stale;
        }
        else
        {
            // A unit another instance holds is taken only where its user chose it among units
            // that were all driven (it was told so).
            const bool sharedKnowingly = ! entry.offerFree && contains (entry.offered, address);
            const bool refuse = ! sharedKnowingly && contains (t.drivenByOthers (entry.globalData), address);
            const bool nothingToOffer = entry.offered.empty();

            t.closeOffer (s);

            // A slave that took nothing because what it was offered did not answer is offered
            // the free units it has not looked at (another offer held them, or they were freed
            // meanwhile) before it stands on its address page; as with any request, the units
            // of an offer that waits for its user count as free.
            const auto untried =
                without (without (without (found, entry.passedOver), t.drivenByOthers (entry.globalData)),
                         t.reservedForOthers (s, true));
            const bool tryOthers = address.empty() && ! message.offer.empty() && ! untried.empty();

            if ((refuse && ! nothingToOffer) || tryOthers)
            {
                entry.requestOrder = ++t.nextRequest;
                entry.savedIp.clear();
                outcome = tryOthers ? othersOffered : askedAgain;
            }
            else
            {
                // With nothing found to offer instead, a refused unit leaves the slave without
                // one: it is told that nothing was recorded for it.
                const auto recorded = refuse ? std::string() : address;
                t.record (s, recorded);

                if (! recorded.empty())
                    entry.passedOver.clear();

                if (globalData->knownInstanceCount < s)
                    globalData->knownInstanceCount = s;

                Message reply;
                reply.code = recordedCode;
                reply.sender = instanceNumber;
                reply.address = recorded;
                reply.offerNumber = message.offerNumber;
                t.mailbox[(size_t) s] = std::move (reply);
                outcome = recordedNow;
            }
        }
    }

    if (outcome == recordedNow)
        log (instanceNumber, "IP Selected", __LINE__, {});

    if (outcome == askedAgain)
        log (instanceNumber,
             "IP " + juce::String (address) + " was taken meanwhile, asking " + juce::String (s) + " again",
             __LINE__, {});

    if (outcome == othersOffered)
        log (instanceNumber, "IP's offered to " + juce::String (s) + " did not answer, offering others",
             __LINE__, {});

    if (outcome == stale)
        log (instanceNumber,
             "IP " + juce::String (address) + " answers an older offer to " + juce::String (s), __LINE__, {});
}

void PluginCommunication::becomeMaster()
{
    auto& t = tables();

    {
        const std::lock_guard<std::mutex> guard (t.lock);

        if (t.masterNumber != instanceNumber)
            return;

        // Under the lock, so that an instance going meanwhile cannot have its entry brought
        // back by this rebuild. Entry 1 stays: it is this instance's own unit.
        int highest = 0;
        globalData->releaseAllReservedIps();

        for (int k = 1; k <= highestNumber; ++k)
        {
            if (k == instanceNumber)
                continue;

            const bool live = t.isLive (k);
            globalData->SetInstanceIp (Tables::recordIndex (k),
                                       live ? t.entries[(size_t) k].drives : std::string());

            // The offers the master before made are still open: their units stay reserved.
            if (live)
            {
                highest = k;

                if (t.entries[(size_t) k].offerFree)
                    globalData->reserveIps (k, t.entries[(size_t) k].offered);
            }
        }

        if (globalData->knownInstanceCount < highest)
            globalData->knownInstanceCount = highest;

        // What it asked for or was answered as a slave is void: it searches for itself now.
        auto& own = t.entries[(size_t) instanceNumber];
        own.requestOrder = 0;
        t.closeOffer (instanceNumber);

        auto& slot = t.mailbox[(size_t) instanceNumber];

        if (slot.code == acceptedCode || slot.code == freeOfferCode || slot.code == occupiedOfferCode
            || slot.code == recordedCode)
            slot = {};

        auto& inbox = t.mailbox[(size_t) masterSlot];

        if (inbox.sender == instanceNumber)
            inbox = {};

        globalData->updateFreeIps();
    }

    {
        const std::lock_guard<std::mutex> guard (conversationLock);
        pendingOffer = {};
    }

    // A choice alert it asked for as a slave answers nothing any more: its request and its
    // open mark go (the waiting thread ends on the role change, the editor closes the window).
    globalData->requestIpsAgain = 0;

    if (globalData->mailboxAwaitsChoice != 0)
    {
        globalData->showChooseDeviceAlert = 0;
        globalData->showAllOccupiedAlert = 0;
        globalData->alertOpen = 0;
    }

    ready = 0;
    log (35, "Me is master", __LINE__, {});

    // Without a unit it searches as a first master does; the processor's tick starts it.
    globalData->masterSearchDue = 1;
}

void PluginCommunication::shareDeviceList()
{
    auto& t = tables();

    if (globalData->isMaster != 0)
    {
        const auto known = globalData->getDeviceLists().known;
        const std::lock_guard<std::mutex> guard (t.lock);

        if (t.masterNumber == instanceNumber)
            t.sharedDeviceIps = known;

        return;
    }

    std::vector<std::string> shared;

    {
        const std::lock_guard<std::mutex> guard (t.lock);
        shared = t.sharedDeviceIps;
    }

    globalData->setKnownDevices (shared);
}

void PluginCommunication::reportOwnUnit()
{
    // A unit this instance changed to outside a conversation and a search (device menu, the
    // address page, a unit lost) is its claim in the table, so that no other instance is
    // handed the unit it drives now, nor kept from the one it left. Conversations, searches
    // and alerts claim for themselves while they run.
    if (threads.running() != 0 || globalData->awaitingDevice != 0 || globalData->finderRunning != 0)
        return;

    const auto now = globalData->deviceConnected != 0 ? globalData->getInstanceIp (1) : std::string();
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);

    if (t.isLive (instanceNumber) && t.entries[(size_t) instanceNumber].instance == this
        && t.entries[(size_t) instanceNumber].drives != now)
        t.record (instanceNumber, now);
}

void PluginCommunication::takeAddress (const std::string& address)
{
    tcpip->SetIP (address);
    globalData->SetIP (address);
    globalData->setDeviceConnected (1);
    globalData->SetDeviceFinderDone();
}

//==============================================================================
bool PluginCommunication::startThread (const char* name, std::function<void()> body)
{
    return threads.start (name, std::move (body));
}

bool PluginCommunication::exiting() const
{
    return leaving != 0 || globalData->pleaseExit != 0;
}

bool PluginCommunication::answersAsUnit (const std::string& address)
{
    if (exiting())
        return false;

    DeviceFinder::Timing probe;
    probe.probeMs = timing.probeMs;
    probe.probeTries = timing.probeTries;

    // A link of its own: the instance's link is its unit's, or a promoted master's search's
    // once this conversation has become void.
    TCPIP look (safeAndLoad, globalData, definition);
    look.setTimeouts (tcpip->getTimeouts());
    look.useAddress (address);
    return DeviceFinder::answersAsUnit (look, definition->getDeviceType(), probe);
}

bool PluginCommunication::waitUntil (const std::function<bool()>& condition, int stepMs) const
{
    using Clock = std::chrono::steady_clock;

    for (;;)
    {
        // A slave that became master meanwhile needs no unit from the mailbox any more.
        if (exiting() || globalData->isMaster != 0)
            return false;

        if (condition())
            return true;

        const auto next = Clock::now() + std::chrono::milliseconds (juce::jmax (1, stepMs));

        while (Clock::now() < next && ! exiting())
            SystemClock::sleepMilliseconds (juce::jmin (exitSliceMs, juce::jmax (1, stepMs)));
    }
}

void PluginCommunication::log (int code, const juce::String& message, int line, const std::string& tag) const
{
    Log (code, message, sourceFile, line, tag.empty() ? definition->getLogTag() : tag);
}

//==============================================================================
void delegatorSlaveRegister (PluginCommunication* pc)
{
    pc->log (0, "Slave Register Thread started", __LINE__, threadTag);
    pc->waitUntil (
        [pc] { return pc->PostMessage (PluginCommunication::registerCode, PluginCommunication::masterSlot); },
        pc->timing.registerStepMs);
    pc->log (0, "Slave Register Thread ended", __LINE__, threadTag);
}

void delegatorAcceptRegister (PluginCommunication* pc)
{
    // The request names the saved unit, so the master can serve it while that unit is free.
    PluginCommunication::Message request;
    request.address = pc->globalData->getDeviceIp();

    pc->waitUntil (
        [pc, &request] {
            return pc->PostMessage (PluginCommunication::requestCode, PluginCommunication::masterSlot,
                                    request);
        },
        pc->timing.requestStepMs);
    pc->log (0, "Accept Register Thread ended", __LINE__, threadTag);
}

bool PluginCommunication::newerOfferThan (std::uint64_t number)
{
    const std::lock_guard<std::mutex> guard (conversationLock);
    return newestOffer != number;
}

void delegatorReceiveIP (PluginCommunication* pc)
{
    pc->log (0, "Receive Ip Thread started", __LINE__, threadTag);

    for (;;)
    {
        PluginCommunication::Message offer;

        {
            const std::lock_guard<std::mutex> guard (pc->conversationLock);

            if (pc->pendingOffer.code == 0 || pc->exiting() || pc->globalData->isMaster != 0)
            {
                pc->pendingOffer = {};
                pc->conversing = false;
                break;
            }

            offer = std::move (pc->pendingOffer);
            pc->pendingOffer = {};
        }

        pc->converse (offer);
    }

    pc->log (0, "Receive Ip Thread ended", __LINE__, threadTag);
}

void PluginCommunication::converse (const Message& message)
{
    auto* g = globalData;

    // An empty address is never offered or taken.
    const auto offer = withoutEmpty (message.offer);
    const bool free = message.code == freeOfferCode;
    std::string taken;
    std::vector<std::string> passedOver;
    bool settled = true;
    bool declined = false; // its user closed a choice without picking a unit

    // The user's pick among units, or an empty text for an alert closed without a choice
    // (which takes nothing, not even a saved address that happens to be listed); false when
    // the question became void (promoted to master, or going).
    const auto askUser = [&] (std::atomic<std::uint8_t>& request, const std::vector<std::string>& units,
                              std::string& chosenUnit)
    {
        const int k = (int) units.size();

        for (int i = 1; i <= k; ++i)
            g->SetChoiceIp (i, units[(size_t) i - 1]);

        g->choiceCount = k;

        const auto before = g->getDeviceIp();
        g->SetIP ({});
        g->mailboxAwaitsChoice = 1;
        const juce::ScopeGuard answered { [g] { g->mailboxAwaitsChoice = 0; } };

        g->alertOpen = 1;
        request = 1;

        const bool closed = waitUntil ([g] { return g->alertOpen == 0; }, timing.flagStepMs);
        const auto chosen = g->getDeviceIp();

        if (chosen.empty())
            g->SetIP (before);

        if (! closed)
        {
            // Promoted to master meanwhile: the question is void, and no request or open mark
            // of it may stay behind.
            if (g->isMaster != 0)
            {
                request = 0;
                g->alertOpen = 0;
            }

            return false;
        }

        // Only what was listed.
        chosenUnit = contains (units, chosen) ? chosen : std::string();
        return true;
    };

    // The master's lists come from discovery alone: a unit switched off or silent since, or a
    // responder that is no unit, is listed as well. Only units that answer as units are
    // taken, and only they are put to the user; the others are passed over.
    const auto pickAmong =
        [&] (std::vector<std::string> left, bool askEvenForOne, std::atomic<std::uint8_t>& request)
    {
        while (! exiting() && g->isMaster == 0)
        {
            std::vector<std::string> answering;

            for (const auto& unit : left)
            {
                if (answersAsUnit (unit))
                    answering.push_back (unit);
                else if (! exiting())
                    passedOver.push_back (unit);
            }

            if (answering.empty() || exiting())
                return;

            if (answering.size() == 1 && ! askEvenForOne)
            {
                taken = answering.front();
                return;
            }

            std::string chosen;
            settled = askUser (request, answering, chosen);
            declined = chosen.empty();

            if (! settled || declined)
                return;

            // The user may take a while: the pick is looked at again before it is taken.
            if (answersAsUnit (chosen))
            {
                taken = chosen;
                return;
            }

            passedOver.push_back (chosen);
            left = without (answering, { chosen });
        }
    };

    if (free)
    {
        log (0, "A IP ist free", __LINE__, mailboxTag);

        // A newer offer supersedes this one while it waits as well.
        const auto number = message.offerNumber;
        settled = waitUntil ([this, g, number] { return g->awaitingDevice != 0 || newerOfferThan (number); },
                             timing.flagStepMs)
                  && ! newerOfferThan (number);

        if (settled)
        {
            safeAndLoad->LoadFiles();
            const auto saved = g->getDeviceIp();

            if (! contains (offer, saved))
            {
                pickAmong (offer, false, g->showChooseDeviceAlert);
            }
            else if (answersAsUnit (saved))
            {
                log (0, "Ip vorhangen und nu connected", __LINE__, mailboxTag);
                g->repaintRequested = 1;
                taken = saved;
            }
            else if (! exiting())
            {
                // The master holds an offer with the saved unit as one settled without asking
                // the user, and lets other requests wait for it: it is answered at once, and
                // the units left come back as an offer of their own.
                passedOver.push_back (saved);
            }
        }
    }
    else if (! offer.empty())
    {
        // Every unit offered is driven by another instance already: only the user may decide
        // to share one, even when there is just one.
        pickAmong (offer, true, g->showAllOccupiedAlert);
    }
    else
    {
        // The master knows no unit at all (its discovery need not reach every unit): the
        // saved unit is taken if it answers as a unit and the master finds nobody else drives it.
        safeAndLoad->LoadFiles();
        const auto saved = g->getDeviceIp();

        if (! saved.empty() && answersAsUnit (saved))
            taken = saved;
    }

    // A newer offer came meanwhile: this one is answered by answering that one.
    if (! settled || exiting() || g->isMaster != 0 || newerOfferThan (message.offerNumber))
        return;

    // The unit is taken once the master has recorded it for this very offer: a unit taken
    // meanwhile by another instance is answered with a fresh offer instead.
    // The units passed over go with the answer, so that the master offers them no more and,
    // where nothing was taken, offers what this instance has not looked at; not after its user
    // declined, who is asked nothing more.
    Message report;
    report.address = taken;
    report.offer = declined ? std::vector<std::string>() : passedOver;
    report.offerNumber = message.offerNumber;

    const bool posted = waitUntil ([this, &report] { return PostMessage (takenCode, masterSlot, report); },
                                   free ? timing.takenStepMs : timing.occupiedStepMs);

    if (! posted)
        return;

    if (taken.empty() && report.offer.empty())
    {
        g->SetDeviceFinderDone(); // nothing to take: the editor shows "not found", where "OK" asks again
        return;
    }

    std::string recorded;
    const auto answering = message.offerNumber;
    const bool answered = waitUntil (
        [this, answering, &recorded]
        {
            const std::lock_guard<std::mutex> guard (conversationLock);
            recorded = recordedAddress;
            return recordedOffer == answering || newestOffer != answering;
        },
        timing.flagStepMs);

    if (! answered || newerOfferThan (answering))
        return;

    // Refused, or nothing answered, with nothing else to offer: "not found".
    if (! taken.empty() && recorded == taken)
        takeAddress (taken);
    else
        g->SetDeviceFinderDone();
}

//==============================================================================
int PluginCommunication::getInstanceCount()
{
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);
    return t.instanceCount;
}

int PluginCommunication::getMasterNumber()
{
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);
    return t.masterNumber;
}

std::vector<int> PluginCommunication::getLiveNumbers()
{
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);
    std::vector<int> numbers;

    for (int k = 1; k <= highestNumber; ++k)
        if (t.isLive (k))
            numbers.push_back (k);

    return numbers;
}

PluginCommunication::Message PluginCommunication::getMessage (int slot)
{
    if (slot < masterSlot || slot > highestNumber)
        return {};

    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);
    return t.mailbox[(size_t) slot];
}

std::vector<std::string> PluginCommunication::getSharedDeviceIps()
{
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);
    return t.sharedDeviceIps;
}

bool PluginCommunication::isDrivenByAnother (const std::string& address, const GlobalData* self)
{
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);
    return contains (t.drivenByOthers (self), address);
}

bool PluginCommunication::isWantedByAnother (const std::string& address, const GlobalData* self)
{
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);
    return contains (t.wantedByOthers (self), address);
}

bool PluginCommunication::claimUnit (const std::string& address, const GlobalData* self, bool share,
                                     bool leaveWanted)
{
    if (address.empty())
        return false;

    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);

    if (! share && contains (t.drivenByOthers (self), address))
        return false;

    if (leaveWanted && contains (t.wantedByOthers (self), address))
        return false;

    if (const int n = t.numberOf (self); n != 0)
        t.record (n, address);

    return true;
}

void PluginCommunication::releaseUnit (const GlobalData* self)
{
    auto& t = tables();
    const std::lock_guard<std::mutex> guard (t.lock);

    if (const int n = t.numberOf (self); n != 0)
        t.record (n, {});
}

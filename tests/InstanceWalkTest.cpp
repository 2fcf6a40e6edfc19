// A seeded random walk over instances and units on a private test network: instances created
// and removed (the master too), alerts answered or left open, units that vanish (silent, still
// answering discovery, or switched off) and come back, an instance switched by the device menu;
// after each step has settled the invariants are checked. Each instance is the mailbox with the
// network objects the processor gives it; when to search and when to start the re-discovery are
// the product's own decisions (claimMasterSearch, claimMasterChecker, which the processor's tick
// calls); the stand-in user's answers to the alerts go through the editor's own functions, with
// the list the alert showed.
//
// VELMORA_WALK_SEEDS=n runs n seeds (default 3), from VELMORA_WALK_FIRST_SEED (default 1). Every
// seed runs; each failing one is reported with its steps.

#include "Core/GlobalData.h"
#include "Core/SafeAndLoad.h"
#include "Editor/ZirvamondEditor.h"
#include "Network/Broadcast.h"
#include "Network/DeviceFinder.h"
#include "Network/MasterDeviceChecker.h"
#include "Network/PluginCommunication.h"

#include "support/MailboxInstance.h"
#include "support/NetworkInstance.h"
#include "support/TempHome.h"
#include "support/TestNetwork.h"
#include "UnitSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int unitCount = 3;
constexpr int mostInstances = 6;
constexpr int stepsPerSeed = 14;
constexpr int settleMs = 20000;

int environmentNumber (const char* name, int fallback)
{
    const char* text = std::getenv (name);
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : fallback;
}

/** An alert the stand-in user has not answered yet. */
struct OpenAlert
{
    enum Kind
    {
        none,
        choose,
        occupied,
        whereIsMy
    };

    Kind kind = none;
    bool forMailbox = false;
    std::vector<std::string> shownIps, shownSerials; // the list as the alert showed it
};

/** One instance: its mailbox and network objects, and what its processor and editor do. */
struct WalkInstance
{
    WalkInstance (std::string savedUnit, int idToUse)
        : saved (std::move (savedUnit)),
          id (idToUse)
    {
        broadcast.setTiming (quickBroadcastTiming());
    }

    /** As the processor's destructor: pleaseExit, the re-discovery, the search, the mailbox. */
    ~WalkInstance()
    {
        m.globalData.SetPleaseExit();
        checker.reset();

        if (search.joinable())
            search.join();
    }

    GlobalData& g() { return m.globalData; }
    int number() const { return m.number(); }
    bool connected() { return g().deviceConnected != 0; }
    std::string unit() { return connected() ? m.tcpip.GetIP() : std::string(); }

    bool searching() { return g().finderRunning != 0; }

    /** The search the processor starts for a master without a unit (claimed already), or the
        editor's for its page 5 with the address fields left empty.
    */
    void startSearch (bool fromEditor)
    {
        if (fromEditor && ! claimDeviceSearch (g()))
            return;

        if (search.joinable())
            search.join();

        search = std::thread (
            [this]
            {
                {
                    DeviceFinder finder (&m.definition, &m.tcpip, &broadcast, &m.definition, &g());
                    DeviceFinder::Timing timing;
                    timing.probeMs = 300;
                    timing.probeTries = 2;
                    finder.setTiming (timing);
                    // The editor's search after a choice: nothing typed, so nothing shared.
                    finder.setPassOverSavedUnitInUse (true);
                    finder.findDevice();
                }

                g().finderRunning = 0;
            });
    }

    /** One tick of the mailbox, the processor's unit finding and the editor's alerts. */
    void serve()
    {
        m.mailbox->tick();

        if (claimMasterSearch (g()))
            startSearch (false);

        if (claimMasterChecker (g()))
        {
            checker.reset();
            MasterDeviceChecker::Timing timing;
            timing.intervalMs = 500;
            checker = std::make_unique<MasterDeviceChecker> (&g(), &m.tcpip, &broadcast, timing, false);
            checker->StartCheckNow();
            lastCheck = Clock::now();
        }

        if (checker != nullptr && Clock::now() - lastCheck > std::chrono::milliseconds (500))
        {
            checker->tick();
            lastCheck = Clock::now();
        }

        noteAlerts();
    }

    /** Opens the alert as the editor does: its list is what the lists hold now. */
    void open (OpenAlert::Kind kind, bool forMailbox)
    {
        alert = { kind, forMailbox, {}, {} };
        const int count = juce::jlimit (0, GlobalData::tableSize - 1, g().choiceCount.load());

        for (int j = 1; j <= count; ++j)
        {
            alert.shownIps.push_back (g().getChoiceIp (j));
            alert.shownSerials.push_back (g().getDiscoveredSerial (j));
        }
    }

    void noteAlerts()
    {
        const bool forMailbox = g().mailboxAwaitsChoice != 0;

        if (GlobalData::testAndClear (g().showChooseDeviceAlert))
            open (OpenAlert::choose, forMailbox);

        if (GlobalData::testAndClear (g().showAllOccupiedAlert))
            open (OpenAlert::occupied, forMailbox);

        const bool wrongSerial = GlobalData::testAndClear (g().showWrongSerialAlert);

        if (GlobalData::testAndClear (g().showOtherDevicesAlert) || wrongSerial)
            open (OpenAlert::whereIsMy, false);

        // A question of the mailbox that nobody waits for any more closes unanswered.
        if (alert.kind != OpenAlert::none && alert.forMailbox && g().mailboxAwaitsChoice == 0)
            alert = {};
    }

    bool waitsForItsUser() const { return alert.kind != OpenAlert::none; }

    /** The user answers the open alert, and the editor applies the answer. @returns what was done */
    std::string answer (std::mt19937& random)
    {
        const auto shown = alert;
        const auto kind = alert.kind;
        const bool forMailbox = alert.forMailbox;
        const int count = (int) shown.shownIps.size();
        const int entry = count > 0 ? 1 + (int) (random() % (unsigned) count) : 0;
        const bool close = kind == OpenAlert::occupied || entry == 0 || random() % 4 == 0;

        // "OK" with an entry, or Cancel (where-is-my) or closed without a choice (the others).
        const int result = close ? 0 : 1;
        ZirvamondEditor::ShownEntry chosen;

        if (entry > 0)
            chosen = { shown.shownIps[(size_t) entry - 1], shown.shownSerials[(size_t) entry - 1] };

        alert = {};
        std::ostringstream what;

        if (kind == OpenAlert::whereIsMy)
        {
            // Cancel goes on with the unit looked at last, unless another instance drives it.
            what << (close ? "cancels where-is-my (" + m.tcpip.GetIP() + ")"
                           : "picks " + chosen.address + " in where-is-my");
            ZirvamondEditor::applyWrongSerialChoice (g(), m.tcpip, result, chosen);

            if (! connected())
            {
                what << ", which ends as not found";
                declined = true;
            }
        }
        else
        {
            what << (close ? "closes the alert" : "picks " + chosen.address);
            ZirvamondEditor::applyMoreThenOneDeviceChoice (g(), m.tcpip, broadcast, result, chosen);
            declined = close;

            // A master's choice is stored and its page 5 asks again with it ("OK").
            if (! forMailbox && ! close)
            {
                what << " and presses OK";
                startSearch (true);
            }
        }

        g().alertOpen = 0;
        return what.str();
    }

    MailboxInstance m;
    Broadcast broadcast { m.definition.getDeviceType(), &m.globalData };
    std::unique_ptr<MasterDeviceChecker> checker;
    std::thread search;
    Clock::time_point lastCheck;
    OpenAlert alert;

    const std::string saved; // "IP.txt" when it was created
    const int id;            // the walk's count of instances when it came (numbers are given again)
    bool declined = false;   // its user closed an alert: "OK" on page 5 would ask again
    bool lost = false;       // its unit vanished under it: nothing reconnects by itself
    bool standing = false;   // on its address page after the last step: only "OK" asks again
};

class InstanceWalk
{
public:
    InstanceWalk (TestNetwork& networkToUse, unsigned seedToUse)
        : network (networkToUse),
          random (seedToUse),
          vanishKinds (seedToUse * 7919u + 1u)
    {
    }

    ~InstanceWalk()
    {
        // The newest first, the master last, as a host closing a project may.
        while (! instances.empty())
            instances.pop_back();
    }

    bool startUnits (std::string& error)
    {
        for (int u = 0; u < unitCount; ++u)
        {
            UnitSim::Config config;
            config.serial = "VM6000000" + std::to_string (u + 1);
            auto* unit = network.addUnit (config);

            if (unit == nullptr)
            {
                error = network.getError();
                return false;
            }

            units.push_back (unit);
            up.push_back (true);
            off.push_back (false);
            upSince.push_back (-1);
        }

        return true;
    }

    /** Runs the walk up to the first step after which an invariant fails. */
    void run()
    {
        create();
        settleAndCheck ("the first instance");

        for (int step = 0; step < stepsPerSeed && problems.empty(); ++step)
        {
            stepNumber = step + 1;
            created = nullptr;
            std::ostringstream what;
            what << "step " << step + 1 << ": " << takeStep();
            trail.push_back (what.str());
            settleAndCheck (what.str());
        }
    }

private:
    std::string takeStep()
    {
        before.clear();
        switched = 0;
        lookingMaster = nullptr;

        for (auto& instance : instances)
            before[instance->number()] = instance->unit();

        const unsigned kind = random() % 100;
        const bool room = (int) instances.size() < mostInstances;

        if (instances.empty() || (room && kind < 30))
            return create();

        if (kind < 50)
        {
            const auto i = random() % instances.size();
            std::ostringstream what;
            what << "instance " << instances[i]->number()
                 << (instances[i]->g().isMaster != 0 ? " (master)" : "") << " removed";
            instances.erase (instances.begin() + (std::ptrdiff_t) i);
            return what.str();
        }

        if (kind < 70)
        {
            for (auto& instance : instances)
                if (instance->waitsForItsUser())
                {
                    switched = instance->number();
                    return "instance " + std::to_string (instance->number()) + " "
                           + instance->answer (random);
                }

            return "no alert to answer";
        }

        if (kind < 85)
            return toggleUnit();

        return switchByMenu();
    }

    std::string create()
    {
        // It gets the lowest free number; its folder's "IP.txt" is what it saved.
        const auto live = PluginCommunication::getLiveNumbers();
        int number = 1;

        while (std::find (live.begin(), live.end(), number) != live.end())
            ++number;

        const unsigned pick = random() % (unitCount + 2);
        const auto saved = pick < (unsigned) unitCount ? units[pick]->getAddress() : std::string();

        {
            GlobalData g (&definition);
            g.isMaster = live.empty() ? 1 : 0;
            g.slaveNumber = number;
            SafeAndLoad (&g, &definition).SafeFiles ("IP", saved);
        }

        instances.push_back (std::make_unique<WalkInstance> (saved, ++instancesCreated));
        created = instances.back().get();
        return "instance " + std::to_string (instances.back()->number()) + " created, saved \"" + saved
               + "\"";
    }

    std::string toggleUnit()
    {
        const auto u = random() % units.size();
        up[u] = ! up[u];

        // Either kind of vanish, the seed's choice: silent (connects time out, discovery is still
        // answered) or switched off (nothing answers, nothing is sent); it comes back the same way.
        // Drawn apart from the steps, so that a seed walks the same steps as before there were two.
        if (! up[u])
            off[u] = vanishKinds() % 2 == 0;

        if (! (off[u] ? units[u]->setSwitchedOff (! up[u]) : units[u]->setSilent (! up[u])))
            problems.push_back ("unit " + std::to_string (u + 1) + " did not switch");

        if (up[u])
            upSince[u] = stepNumber;

        // The step settles once the master's re-discovery has looked since: its lists are what
        // it offers from.
        for (auto& instance : instances)
            if (instance->g().isMaster != 0 && instance->checker != nullptr)
            {
                lookingMaster = instance.get();
                checksBeforeToggle = instance->g().checksEnded;
            }

        // The processor finds its unit gone after its empty status polls.
        if (! up[u])
            for (auto& instance : instances)
                if (instance->unit() == units[u]->getAddress())
                {
                    instance->lost = true;
                    instance->g().deviceConnected = 0;
                }

        return "unit " + std::to_string (u + 1)
               + (up[u]    ? " comes back"
                  : off[u] ? " vanishes (switched off)"
                           : " vanishes (silent)");
    }

    std::string switchByMenu()
    {
        for (auto& instance : instances)
        {
            if (! instance->connected())
                continue;

            for (size_t u = 0; u < units.size(); ++u)
            {
                const auto address = units[u]->getAddress();

                if (! up[u] || drivers (address) != 0)
                    continue;

                // What the menu and then the processor do.
                auto& g = instance->g();
                g.SetIP (address);

                if (g.isMaster != 0)
                    g.SetInstanceIp (1, address);

                instance->m.tcpip.SetIP (address);
                switched = instance->number();
                return "instance " + std::to_string (instance->number()) + " switched by the menu to unit "
                       + std::to_string (u + 1);
            }
        }

        return "nothing to switch to";
    }

    /** Connected to a unit that is up: "connected" to one that does not answer (or to no unit
        at all) is no unit.
    */
    bool hasWorkingUnit (WalkInstance& instance)
    {
        const auto address = instance.unit();

        for (size_t u = 0; u < units.size(); ++u)
            if (units[u]->getAddress() == address)
                return up[u];

        return false;
    }

    int drivers (const std::string& address)
    {
        int n = 0;

        for (auto& instance : instances)
            n += instance->unit() == address ? 1 : 0;

        return n;
    }

    /** Nothing runs any more, every instance has a unit, nothing, or its user's alert, and a
        master that re-discovers has looked since a unit came or went.
    */
    bool settled()
    {
        // A check under way at the toggle may not have seen it: one more after it.
        if (lookingMaster != nullptr
            && std::any_of (instances.begin(), instances.end(),
                            [this] (auto& i) { return i.get() == lookingMaster && i->g().isMaster != 0; })
            && lookingMaster->g().checksEnded < checksBeforeToggle + 2)
            return false;

        for (int k = PluginCommunication::masterSlot; k <= PluginCommunication::highestNumber; ++k)
            if (PluginCommunication::getMessage (k).code != 0)
                return false;

        for (auto& instance : instances)
        {
            auto& g = instance->g();

            // A mailbox thread waits for its user's answer; anything else must have ended.
            if (instance->waitsForItsUser())
                continue;

            if (instance->m.mailbox->getRunningThreads() != 0 || instance->searching()
                || g.awaitingDevice != 0)
                return false;
        }

        return true;
    }

    std::string state()
    {
        std::ostringstream out;

        for (auto& instance : instances)
        {
            auto& g = instance->g();
            out << "\n  instance " << instance->number() << (g.isMaster != 0 ? " (master)" : "")
                << ": unit \"" << instance->unit() << "\", saved \"" << instance->saved << "\""
                << (instance->waitsForItsUser() ? ", alert open" : "")
                << (instance->declined ? ", declined" : "") << (instance->lost ? ", lost its unit" : "")
                << (g.awaitingDevice != 0 ? ", awaiting" : "") << (instance->searching() ? ", searching" : "")
                << ", threads " << instance->m.mailbox->getRunningThreads();
        }

        for (size_t u = 0; u < units.size(); ++u)
            out << "\n  unit " << u + 1 << " " << units[u]->getAddress() << (up[u] ? "" : " (vanished)");

        out << "\n  trail:";
        for (const auto& line : trail)
            out << "\n    " << line;

        return out.str();
    }

    void serveFor (int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (ms);

        while (Clock::now() < end)
        {
            for (auto& instance : instances)
                instance->serve();

            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    void settleAndCheck (const std::string& step)
    {
        // Long enough for an offer, a choice and its record to go round more than once.
        serveFor (300);
        const auto deadline = Clock::now() + std::chrono::milliseconds (settleMs);
        bool calm = false;

        while (! calm && Clock::now() < deadline)
        {
            serveFor (20);
            calm = settled();

            if (calm)
            {
                serveFor (200);
                calm = settled();
            }
        }

        const auto fail = [this, &step] (const std::string& what)
        { problems.push_back ("after " + step + ": " + what + state()); };

        if (! calm)
            fail ("an instance stays on \"connecting\" with nobody to answer");

        // The master's lists are what it found since it became master: its own search, or its
        // re-discovery once it has a unit.
        for (auto& instance : instances)
            if (instance->g().isMaster != 0 && instance->id != masterId)
            {
                masterId = instance->id;
                masterSince = stepNumber;
            }

        // A new instance stands on its address page only where no unit was there to take: one
        // that is up, driven by nobody and up since before the master looked (a master without
        // a unit knows what its own search found, and a unit that came back after it is not
        // looked for again).
        if (created != nullptr && created->g().isMaster == 0 && ! hasWorkingUnit (*created)
            && ! created->waitsForItsUser() && created->g().awaitingDevice == 0)
            for (size_t u = 0; u < units.size(); ++u)
                if (up[u] && upSince[u] < masterSince && drivers (units[u]->getAddress()) == 0)
                    fail ("instance " + std::to_string (created->number())
                          + " stands on its address page while " + units[u]->getAddress() + " is free");

        // No unit driven by two instances: the stand-in user never chooses to share one.
        for (auto* unit : units)
            if (drivers (unit->getAddress()) > 1)
                fail (unit->getAddress() + " is driven by two instances");

        for (auto& instance : instances)
        {
            const int n = instance->number();

            // No instance without a unit while the unit it saved is there and driven by nobody,
            // unless it waits for its user, its user declined, or its unit vanished under it; or
            // it stood on its address page before this step (its saved unit was away or driven
            // when it looked): nothing but "OK" there looks again.
            const auto savedUnit = std::find_if (
                units.begin(), units.end(), [&] (auto* u) { return u->getAddress() == instance->saved; });

            if (! hasWorkingUnit (*instance) && savedUnit != units.end()
                && up[(size_t) (savedUnit - units.begin())] && drivers (instance->saved) == 0
                && ! instance->waitsForItsUser() && ! instance->declined && ! instance->lost
                && ! instance->standing)
                fail ("instance " + std::to_string (n) + " has no unit while its saved " + instance->saved
                      + " is free");

            // Each instance keeps its unit, unless the step moved it or took the unit away.
            const auto was = before.find (n);

            if (was != before.end() && ! was->second.empty() && n != switched && ! instance->lost
                && instance->unit() != was->second)
                fail ("instance " + std::to_string (n) + " left " + was->second);
        }

        for (auto& instance : instances)
            instance->standing = ! hasWorkingUnit (*instance) && ! instance->waitsForItsUser()
                                 && instance->g().awaitingDevice == 0;
    }

    TestNetwork& network;
    std::mt19937 random;
    std::mt19937 vanishKinds;
    VelmoraDefinition definition;
    std::vector<UnitSim*> units;
    std::vector<bool> up;
    std::vector<bool> off;           // how each unit vanished last: switched off, or silent
    std::vector<int> upSince;        // the step each unit last came back in; -1: up from the start
    int stepNumber = 0;              // 0: the first instance
    WalkInstance* created = nullptr; // the instance the step created
    int instancesCreated = 0;
    int masterId = 0;
    int masterSince = 0; // the step the master became master in
    std::vector<std::unique_ptr<WalkInstance>> instances;
    std::map<int, std::string> before;
    int switched = 0;
    std::vector<std::string> trail;
    WalkInstance* lookingMaster = nullptr; // the master whose re-discovery a toggle waits for
    int checksBeforeToggle = 0;

public:
    std::vector<std::string> problems; // what failed, with the state and the steps so far
};
} // namespace

// Catches, over seeded sequences of what a studio does with instances and units, an instance
// left on "connecting" (held by another's alert, or by a promoted master), a unit driven by two
// instances (a promoted master's search, a Cancel, a menu switch the master never heard of, an
// offered unit chosen after another instance took it), an instance kept from its free saved
// unit, an instance moved off its unit by what happened to the others, or a new instance that
// took an offered unit that does not answer while a working one was free.
TEST (InstanceWalkTest, InvariantsHoldAfterEveryStep)
{
    const auto why = TestNetwork::unavailableReason();

    if (! why.empty())
        GTEST_SKIP() << why;

    const int seeds = environmentNumber ("VELMORA_WALK_SEEDS", 3);
    const int first = environmentNumber ("VELMORA_WALK_FIRST_SEED", 1);

    std::vector<int> failed;

    for (int seed = first; seed < first + seeds; ++seed)
    {
        TempHome home;
        TestNetwork network;
        ASSERT_TRUE (network.isReady()) << network.getError();

        InstanceWalk walk (network, (unsigned) seed);
        std::string error;
        ASSERT_TRUE (walk.startUnits (error)) << error;

        {
            // Every socket and thread of the instances lives on the plug-in side.
            TestNetwork::CallingThreadIn pluginSide (network.getPluginNamespace());
            ASSERT_TRUE (pluginSide.entered());
            walk.run();
        }

        std::cout << "seed " << seed << (walk.problems.empty() ? ": ok" : ": FAILED") << std::endl;

        if (! walk.problems.empty())
        {
            failed.push_back (seed);

            for (const auto& problem : walk.problems)
                ADD_FAILURE() << "seed " << seed << " (VELMORA_WALK_FIRST_SEED=" << seed
                              << " VELMORA_WALK_SEEDS=1 repeats it), " << problem;
        }
    }

    std::ostringstream summary;
    for (const int seed : failed)
        summary << " " << seed;

    std::cout << "instance walk: " << seeds << " seeds from " << first << ", " << failed.size() << " failed"
              << (failed.empty() ? std::string() : ":" + summary.str()) << std::endl;
    EXPECT_TRUE (failed.empty()) << failed.size() << " of " << seeds << " seeds failed:" << summary.str();
    EXPECT_EQ (PluginCommunication::getInstanceCount(), 0);
}

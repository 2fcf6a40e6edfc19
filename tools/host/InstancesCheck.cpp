#include "InstancesCheck.h"

#include "HostChecks.h"

#include "UnitSim.h"
#include "support/TestNetwork.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>

using HostChecks::report;
using HostChecks::waitUntil;

namespace
{
constexpr int waitMs = 30000;

// How long a change may take to reach a unit; an instance whose change reaches none in this
// time drives none.
constexpr int answerMs = 10000;

// The unit's request id of the first knob.
constexpr int firstKnobId = 1;

/** The first knob's value in a "/knob?" request, or -1 when it carries none. */
double firstKnobValue (const std::string& path)
{
    if (path.rfind ("/knob?", 0) != 0)
        return -1.0;

    const auto parts = juce::StringArray::fromTokens (juce::String (path.substr (6)), "/", "");

    for (int i = 0; i + 1 < parts.size(); i += 2)
        if (parts[i].getIntValue() == firstKnobId)
            return parts[i + 1].getDoubleValue();

    return -1.0;
}

size_t knobRequestCount (const UnitSim& unit)
{
    const auto paths = unit.getRequestPaths();
    return (size_t) std::count_if (paths.begin(), paths.end(),
                                   [] (const std::string& p) { return p.rfind ("/knob?", 0) == 0; });
}

bool hasRequest (const UnitSim& unit, const std::string& path)
{
    const auto paths = unit.getRequestPaths();
    return std::find (paths.begin(), paths.end(), path) != paths.end();
}

size_t countRequests (const UnitSim& unit, const std::string& path)
{
    const auto paths = unit.getRequestPaths();
    return (size_t) std::count (paths.begin(), paths.end(), path);
}

juce::String unitName (int u)
{
    return u >= 0 ? "unit " + juce::String (u + 1) : juce::String ("no unit");
}
} // namespace

InstancesCheck::InstancesCheck (int instancesToRun, int unitsToRun, unsigned seedToUse)
    : count (instancesToRun),
      unitCount (unitsToRun),
      seed (seedToUse)
{
}

InstancesCheck::~InstancesCheck() = default;

bool InstancesCheck::startUnits()
{
    // More units than instances is a studio's ordinary case too: the instances with nothing
    // saved then always have a choice, and some units stay free.
    if (count < 2 || count > 20 || unitCount < 1 || unitCount > 20)
        return report (false, "instances: " + juce::String (count) + " instances and "
                                  + juce::String (unitCount)
                                  + " units asked for; 2 to 20 instances and 1 to 20 units run");

    const char* dataHome = std::getenv ("XDG_DATA_HOME");

    if (dataHome == nullptr || dataHome[0] != '/')
        return report (false, "instances: XDG_DATA_HOME is not an absolute folder");

    dataFolder = juce::File (dataHome);
    const auto unavailable = TestNetwork::unavailableReason();

    if (! unavailable.empty())
        return report (false, "instances: no test network: " + juce::String (unavailable));

    network = std::make_unique<TestNetwork>();

    if (! network->isReady())
        return report (false, "instances: no test network: " + juce::String (network->getError()));

    for (int k = 1; k <= unitCount; ++k)
    {
        UnitSim::Config config;
        config.serial = "VM800000" + std::string (k < 10 ? "0" : "") + std::to_string (k);

        auto* unit = network->addUnit (config);

        if (unit == nullptr)
            return report (false, "instances: simulated unit " + juce::String (k)
                                      + " did not start: " + juce::String (network->getError()));

        unit->setStatusInterval (10);

        // The first knob's row spans 0 to 1000: a position in hundredths h reaches the unit as
        // 10 h, so each instance's value can be told from every other's.
        unit->setRow (firstKnobId, { 0, 1000, 0, 1, 0 });

        units.push_back (unit);
        up.push_back (true);
        off.push_back (false);
    }

    // Instance 1 (the master) saves unit 1; each other unit is saved by an instance of the
    // seed's choice, or by none, so that instances with nothing saved are offered several
    // units and choose (their alerts stay unanswered: the host has no editor open).
    std::mt19937 random (seed);
    std::vector<int> savers (units.size(), 0);
    savers[0] = 1;

    for (size_t u = 1; u < units.size(); ++u)
    {
        for (int tries = 0; tries < 20 && savers[u] == 0; ++tries)
        {
            const int k = 2 + (int) (random() % (unsigned) (count - 1));

            if (std::find (savers.begin(), savers.end(), k) == savers.end())
                savers[u] = k;
        }

        if (random() % 3 == 0)
            savers[u] = 0;
    }

    everyUnitSaved = std::find (savers.begin(), savers.end(), 0) == savers.end();
    juce::String plan;

    for (int k = 1; k <= count; ++k)
    {
        const auto saver = std::find (savers.begin(), savers.end(), k);
        const auto address =
            saver != savers.end() ? units[(size_t) (saver - savers.begin())]->getAddress() : std::string();

        // Instance k gets number k: the first is 1 (the master), the others the lowest free.
        const auto folder = instanceFolder (k);
        const auto ipFile = folder.getChildFile ("IP.txt");

        if (! folder.createDirectory() || ! ipFile.replaceWithText (address, false, false, nullptr)
            || ! folder.getChildFile ("GuiSettings.txt").deleteFile())
            return report (false, "instances: cannot write " + ipFile.getFullPathName());

        if (saver != savers.end())
            plan << " " << juce::String (k) << ": " << unitName ((int) (saver - savers.begin()));
    }

    return report (true, juce::String (unitCount) + " discoverable simulated units started for "
                             + juce::String (count) + " instances, saved by"
                             + (plan.isEmpty() ? " none" : plan));
}

juce::File InstancesCheck::instanceFolder (int number) const
{
    return dataFolder.getChildFile ("Orsolent/Velmora/" + juce::String (number));
}

std::string InstancesCheck::savedUnitOf (int number) const
{
    return instanceFolder (number).getChildFile ("IP.txt").loadFileAsString().trim().toStdString();
}

int InstancesCheck::unitIndex (const std::string& address) const
{
    for (size_t u = 0; u < units.size(); ++u)
        if (units[u]->getAddress() == address)
            return (int) u;

    return noUnit;
}

std::shared_ptr<void> InstancesCheck::enterPluginSide()
{
    auto side = std::make_shared<TestNetwork::CallingThreadIn> (network->getPluginNamespace());

    if (! report (side->entered(), "the host runs the plug-in on the test network's plug-in side"))
        return {};

    return side;
}

void InstancesCheck::waitForQuietUnits()
{
    const auto allRequests = [this]
    {
        std::vector<size_t> counts;

        for (auto* unit : units)
            counts.push_back (unit->getRequestPaths().size());

        return counts;
    };

    auto before = allRequests();

    for (int round = 0; round < waitMs / 1000; ++round)
    {
        waitUntil ([] { return false; }, 1000);
        const auto now = allRequests();

        if (now == before)
            break;

        before = now;
    }
}

std::vector<int> InstancesCheck::mapInstancesToUnits()
{
    const auto knobRequests = [this]
    {
        std::vector<size_t> counts;

        for (auto* unit : units)
            counts.push_back (knobRequestCount (*unit));

        return counts;
    };

    // Instances that have just taken their unit still read it and bring it in step with their
    // controls (a value set before that would be overwritten by the unit's): the values are
    // set once no unit has had any request for a while.
    waitForQuietUnits();

    // Every live instance sets a value of its own, never one of the round before: who drives
    // a unit is read from the values the unit got, not from when it got them, so a late
    // request of a neighbour on a loaded machine is never taken for another instance's.
    ++rounds;
    const int base = rounds % 2 == 0 ? 10 : 55;
    const auto hundredths = [base] (size_t k) { return base + (int) k + 1; };

    std::vector<size_t> start;
    for (auto* unit : units)
        start.push_back (unit->getRequestPaths().size());

    for (size_t k = 0; k < instances.size(); ++k)
        if (instances[k] != nullptr)
            instances[k]->getParameters()[0]->setValueNotifyingHost ((float) hundredths (k) / 100.0f);

    // seen[k]: the units that got instance k's value this round.
    std::vector<std::set<int>> seen;

    const auto look = [&]
    {
        seen.assign (instances.size(), {});

        for (size_t u = 0; u < units.size(); ++u)
        {
            const auto paths = units[u]->getRequestPaths();

            for (size_t i = start[u]; i < paths.size(); ++i)
            {
                const double value = firstKnobValue (paths[i]);

                for (size_t k = 0; k < instances.size() && value >= 0.0; ++k)
                    if (instances[k] != nullptr && std::abs (value - 10.0 * hundredths (k)) < 1.5)
                        seen[k].insert ((int) u);
            }
        }
    };

    // Done when every instance's value arrived somewhere, or when every unit has its value and
    // nothing more came for a second (the instances left over drive none); else at the bound.
    auto quietSince = std::chrono::steady_clock::now();
    auto last = knobRequests();

    waitUntil (
        [&]
        {
            look();
            bool allSeen = true;
            std::set<int> reached;

            for (size_t k = 0; k < instances.size(); ++k)
            {
                if (instances[k] == nullptr)
                    continue;

                allSeen = allSeen && ! seen[k].empty();
                reached.insert (seen[k].begin(), seen[k].end());
            }

            const auto now = knobRequests();

            if (now != last)
            {
                last = now;
                quietSince = std::chrono::steady_clock::now();
            }

            // A unit that nobody drives (or that vanished) gets nothing: then only a longer
            // quiet ends the wait, long enough for a late request on a loaded machine.
            const auto quiet = std::chrono::steady_clock::now() - quietSince;
            // With more units than instances some units stay free.
            const auto liveInstances = (size_t) std::count_if (instances.begin(), instances.end(),
                                                               [] (const auto& i) { return i != nullptr; });
            const auto reachable = std::min ((size_t) std::count (up.begin(), up.end(), true), liveInstances);
            return allSeen || (reached.size() >= reachable && quiet > std::chrono::seconds (1))
                   || quiet > std::chrono::seconds (4);
        },
        answerMs);

    // A second unit would get the same value at about the same time.
    waitUntil ([] { return false; }, 300);
    look();

    std::vector<int> driven (instances.size(), noUnit);

    for (size_t k = 0; k < instances.size(); ++k)
        if (instances[k] != nullptr && ! seen[k].empty())
            driven[k] = seen[k].size() == 1 ? *seen[k].begin() : severalUnits;

    return driven;
}

bool InstancesCheck::checkEveryUnitDrivenOnce (const juce::String& when, std::vector<int>& driven,
                                               const std::vector<int>& before)
{
    bool ok = true;
    juce::String map;
    std::vector<int> drivers (units.size(), 0);
    driven = mapInstancesToUnits();

    for (size_t k = 0; k < instances.size(); ++k)
    {
        if (instances[k] == nullptr)
            continue;
        map << " " << juce::String (numbers[k]) << ": "
            << (driven[k] == severalUnits ? "several units" : unitName (driven[k]));

        if (driven[k] == severalUnits)
            ok =
                report (false, "instance " + juce::String (numbers[k]) + " drives more than one unit " + when)
                && ok;

        if (before[k] >= 0 && driven[k] != before[k] && lost.count (k) == 0)
            ok = report (false, "instance " + juce::String (numbers[k]) + " left " + unitName (before[k])
                                    + " " + when)
                 && ok;

        if (driven[k] >= 0)
            ++drivers[(size_t) driven[k]];
    }

    for (size_t u = 0; u < units.size(); ++u)
        if (drivers[u] > 1)
            ok = report (false, unitName ((int) u) + " is driven by " + juce::String (drivers[u])
                                    + " instances " + when)
                 && ok;

    return report (ok, "no unit driven by two instances " + when + " (" + map.trim() + ")") && ok;
}

bool InstancesCheck::checkNewcomer (int saved, bool wasFree, std::vector<int>& driven,
                                    const std::vector<int>& before)
{
    const size_t k = instances.size() - 1;
    const auto name = "instance " + juce::String (numbers[k]);

    // The instance that drives the saved unit, other than the new one.
    const auto driverOf = [&] (const std::vector<int>& map)
    {
        size_t i = 0;

        while (i < k && (instances[i] == nullptr || map[i] != saved))
            ++i;

        return i;
    };

    if (! wasFree)
    {
        std::cout << "ok   " << name << " came while its saved " << unitName (saved)
                  << " was driven by instance " << numbers[driverOf (before)] << ": it is followed"
                  << std::endl;
        return followNewcomer (driven, before);
    }

    // Its saved unit was free and driven by nobody: it takes it, whatever other instances'
    // alerts wait for. Driving none then means it waits on "connecting" for an answer that
    // nobody gives (no alert of its own asks anything: its saved unit was there to take).
    if (driven[k] == saved)
        return report (true, name + " drives its saved " + unitName (saved) + ", which was free");

    // Only an instance that drove none just before it came may have taken the unit meanwhile,
    // by a search under way (a master promoted in the step before searches for itself): its
    // claim shows in no map before it drives the unit.
    const auto taker = driverOf (driven);

    if (taker == k || before[taker] != noUnit)
        return report (false, name + " drives its saved " + unitName (saved) + ", which was free ("
                                  + (driven[k] == noUnit
                                         ? juce::String ("it stays on \"connecting\" with nobody to answer")
                                     : driven[k] == severalUnits ? juce::String ("it drives several units")
                                                                 : "it drives " + unitName (driven[k]))
                                  + ")");

    std::cout << "ok   the new instance's saved " << unitName (saved) << " was taken meanwhile by instance "
              << numbers[taker] << ", which had none (its search was under way): " << name << " is followed"
              << std::endl;
    return followNewcomer (driven, before);
}

bool InstancesCheck::followNewcomer (std::vector<int>& driven, const std::vector<int>& before)
{
    // Its saved unit is another's: it is offered the units left (once a search under way has
    // ended), and takes the one that is free, asks its user which of several (alerts stay
    // unanswered here), or stands on its address page with none free. Nothing else.
    const size_t k = instances.size() - 1;
    const auto name = "instance " + juce::String (numbers[k]);
    bool ok = true;

    // It looks at every unit it may take before it takes one: one that does not answer costs it
    // the unit's probe bound (three connects of 5 s).
    const auto down = (int) std::count (up.begin(), up.end(), false);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs + 15000 * down);

    while (driven[k] == noUnit && std::chrono::steady_clock::now() < deadline)
        ok = checkEveryUnitDrivenOnce ("while " + name + " is followed", driven, before) && ok;

    if (driven[k] != noUnit)
        return report (driven[k] >= 0,
                       name + " takes a free unit in its place ("
                           + (driven[k] >= 0 ? unitName (driven[k]) : juce::String ("several units")) + ")")
               && ok;

    // A unit that does not answer is never taken nor put to the user, so only the units that
    // are up and driven by nobody count as free: every unit that never vanished, which every
    // master knows, and a unit that came back, which a master knows once its re-discovery has
    // seen it again.
    std::vector<int> neverGone, cameBack;

    for (size_t u = 0; u < units.size(); ++u)
    {
        const bool undriven = std::find (driven.begin(), driven.end(), (int) u) == driven.end();

        if (up[u] && undriven)
            (vanished.count ((int) u) == 0 ? neverGone : cameBack).push_back ((int) u);
    }

    const auto freeCount = neverGone.size() + cameBack.size();

    if (freeCount == 0)
        return report (true,
                       name
                           + " drives nothing: no unit is free (it stands on its address page, or is asked "
                             "whether to share one)")
               && ok;

    if (freeCount == 1 && neverGone.size() == 1)
        return report (false, name + " drives nothing while " + unitName (neverGone.front())
                                  + " is free, the only one (it is neither taken nor asked about)");

    if (freeCount == 1)
        return report (true, name + " drives nothing: the one free unit, " + unitName (cameBack.front())
                                 + ", came back after it vanished and need not be seen again yet")
               && ok;

    return report (true, name + " drives nothing with " + juce::String ((int) freeCount)
                             + " units free: it asks which one")
           && ok;
}

bool InstancesCheck::destroyTimed (size_t k)
{
    const auto start = std::chrono::steady_clock::now();
    instances[k].reset();
    const auto ms =
        std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    return report (ms < 3000.0,
                   "instance " + juce::String (numbers[k]) + " removed in " + juce::String (ms, 0) + " ms");
}

bool InstancesCheck::run (std::unique_ptr<juce::AudioPluginInstance> first,
                          const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& create)
{
    instances.push_back (std::move (first));
    numbers.push_back (1);

    const auto discoveries = [this]
    {
        size_t n = 0;

        for (auto* unit : units)
            n += unit->getDiscoveryRequestCount();

        return n;
    };

    for (int k = 2; k <= count; ++k)
    {
        // One after another, as a project loads, once the master knows the units: an instance
        // with nothing saved is then offered several units and waits in its alert when the
        // next one comes.
        waitUntil ([&] { return discoveries() > 0; }, waitMs);
        waitForQuietUnits();
        waitUntil ([] { return false; }, 2000);
        auto next = create();

        if (next == nullptr)
            return report (false, "instances: instance " + juce::String (k) + " could not be created");

        instances.push_back (std::move (next));
        numbers.push_back (k);
    }

    // Each saved unit is asked for its status port by the instance that saved it, and the
    // master's re-discovery has run.
    bool ok = report (waitUntil (
                          [&]
                          {
                              if (discoveries() == 0)
                                  return false;

                              for (int k = 1; k <= count; ++k)
                              {
                                  const int u = unitIndex (savedUnitOf (k));

                                  if (u >= 0 && ! hasRequest (*units[(size_t) u], "/info"))
                                      return false;
                              }

                              return true;
                          },
                          waitMs),
                      "every saved unit was taken");

    ok = report (discoveries() > 0, "the units were found by discovery (" + juce::String ((int) discoveries())
                                        + " discovery datagrams reached them)")
         && ok;

    if (! ok)
        return false;

    std::vector<int> driven, before (instances.size(), noUnit);
    ok = checkEveryUnitDrivenOnce ("with all instances", driven, before);

    if (everyUnitSaved)
    {
        std::set<int> drivenUnits (driven.begin(), driven.end());
        drivenUnits.erase (noUnit);
        drivenUnits.erase (severalUnits);
        ok = report (drivenUnits.size() == units.size(), "every unit is driven") && ok;
    }

    // A walk of the seed's choice: instances removed (the master too) and created, units that
    // vanish and come back. Alerts stay unanswered: the host has no editor open.
    std::mt19937 random (seed * 7919u + 1u);
    // The kind of each vanish is drawn apart from the steps, so a seed walks the same steps.
    std::mt19937 vanishKinds (seed * 104729u + 7u);
    const int steps = count + 2;

    for (int step = 1; step <= steps; ++step)
    {
        std::vector<size_t> live;
        for (size_t k = 0; k < instances.size(); ++k)
            if (instances[k] != nullptr)
                live.push_back (k);

        const unsigned kind = random() % 100;
        juce::String what;
        int newcomersUnit = noUnit; // the new instance's saved unit, one every master knows
        bool newcomersUnitFree = false;
        bool newcomersUnitVanished = false; // its saved unit vanished at some step

        if (live.size() > 1 && kind < 35)
        {
            const auto k = live[random() % live.size()];
            what = "instance " + juce::String (numbers[k]) + " went";
            ok = destroyTimed (k) && ok;
        }
        else if ((int) live.size() < count && kind < 70)
        {
            // It gets the lowest free number, and that folder's saved unit.
            int number = 1;
            while (std::any_of (live.begin(), live.end(), [&] (size_t k) { return numbers[k] == number; }))
                ++number;

            const int u = unitIndex (savedUnitOf (number));
            const bool known = u >= 0 && up[(size_t) u] && vanished.count (u) == 0;
            const auto freeNow = [&]
            { return known && std::find (driven.begin(), driven.end(), u) == driven.end(); };

            // The map of the step before may be stale by now: a search that was under way (a
            // promoted master's) may have taken the unit since. Read again just before it comes.
            if (known)
            {
                const auto last = driven;
                ok = checkEveryUnitDrivenOnce ("before instance " + juce::String (number) + " comes", driven,
                                               last)
                     && ok;
            }

            const bool free = freeNow();
            const auto reads = u >= 0 ? countRequests (*units[(size_t) u], "/info") : 0;
            auto next = create();

            if (next == nullptr)
                return report (false, "instances: a new instance could not be created");

            // With its saved unit free it reads that unit's status port once it has taken it.
            if (free)
                waitUntil ([&] { return countRequests (*units[(size_t) u], "/info") > reads; }, waitMs);

            instances.push_back (std::move (next));
            numbers.push_back (number);
            driven.push_back (noUnit);
            what = "instance " + juce::String (number) + " came, saved " + unitName (u);

            if (known)
            {
                newcomersUnit = u;
                newcomersUnitFree = free;
            }
            else if (u >= 0)
            {
                newcomersUnitVanished = true;
            }
        }
        else
        {
            const auto u = random() % units.size();
            up[u] = ! up[u];

            if (! up[u])
            {
                vanished.insert ((int) u);

                for (size_t k = 0; k < driven.size(); ++k)
                    if (driven[k] == (int) u)
                        lost.insert (k);

                // Silent (connects time out, discovery and status datagrams go on) or switched
                // off (nothing answers, nothing is sent); it comes back the same way.
                off[u] = vanishKinds() % 2 == 0;
            }

            if (! (off[u] ? units[u]->setSwitchedOff (! up[u]) : units[u]->setSilent (! up[u])))
                ok = report (false, "instances: " + unitName ((int) u) + " did not switch") && ok;

            what = unitName ((int) u)
                   + (up[u]    ? " came back"
                      : off[u] ? " vanished (switched off)"
                               : " vanished (silent)");
        }

        std::cout << "step " << step << ": " << what << std::endl;
        before = driven;
        before.resize (instances.size(), noUnit);
        ok =
            checkEveryUnitDrivenOnce ("after step " + juce::String (step) + " (" + what + ")", driven, before)
            && ok;

        if (newcomersUnit != noUnit)
            ok = checkNewcomer (newcomersUnit, newcomersUnitFree, driven, before) && ok;

        // Its saved unit vanished at some step (gone or back): whatever the master offers it, it
        // takes a unit that answers, is asked which of several, or stands on its address page
        // with none free.
        if (newcomersUnitVanished)
        {
            std::cout << "ok   " << what << ", which vanished at some step: it is followed" << std::endl;
            ok = followNewcomer (driven, before) && ok;
        }
    }

    // The rest go in an order of the seed's choice.
    std::vector<size_t> order;
    for (size_t k = 0; k < instances.size(); ++k)
        if (instances[k] != nullptr)
            order.push_back (k);

    std::shuffle (order.begin(), order.end(), random);

    for (size_t i = 0; i < order.size(); ++i)
    {
        const auto k = order[i];
        ok = destroyTimed (k) && ok;

        if (i + 1 < order.size())
        {
            before = driven;
            ok = checkEveryUnitDrivenOnce ("after instance " + juce::String (numbers[k]) + " went", driven,
                                           before)
                 && ok;
        }
    }

    return ok;
}

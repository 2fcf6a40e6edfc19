#include "InstancesCheck.h"

#include "HostChecks.h"

#include "UnitSim.h"
#include "support/TestNetwork.h"

#include <algorithm>
#include <chrono>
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
constexpr int answerMs = 3000;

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
    if (count < 2 || count > 20 || unitCount < 1 || unitCount > count)
        return report (false, "instances: " + juce::String (count) + " instances and "
                                  + juce::String (unitCount)
                                  + " units asked for; 2 to 20 instances and 1 to that many units run");

    const char* dataHome = std::getenv ("XDG_DATA_HOME");

    if (dataHome == nullptr || dataHome[0] != '/')
        return report (false, "instances: XDG_DATA_HOME is not an absolute folder");

    const auto unavailable = TestNetwork::unavailableReason();

    if (! unavailable.empty())
        return report (false, "instances: no test network: " + juce::String (unavailable));

    network = std::make_unique<TestNetwork>();

    if (! network->isReady())
        return report (false, "instances: no test network: " + juce::String (network->getError()));

    for (int k = 1; k <= unitCount; ++k)
    {
        UnitSim::Config config;
        config.serial = "VM8000000" + std::to_string (k % 10);

        auto* unit = network->addUnit (config);

        if (unit == nullptr)
            return report (false, "instances: simulated unit " + juce::String (k)
                                      + " did not start: " + juce::String (network->getError()));

        unit->setStatusInterval (10);

        // Instance k gets number k: the first is 1 (the master), the others the lowest free.
        const auto folder = juce::File (dataHome).getChildFile ("Orsolent/Velmora/" + juce::String (k));
        const auto ipFile = folder.getChildFile ("IP.txt");

        if (! folder.createDirectory()
            || ! ipFile.replaceWithText (unit->getAddress(), false, false, nullptr))
            return report (false, "instances: cannot write " + ipFile.getFullPathName());

        units.push_back (unit);
    }

    return report (true, juce::String (unitCount) + " discoverable simulated units started for "
                             + juce::String (count) + " instances, unit k saved by instance k");
}

std::shared_ptr<void> InstancesCheck::enterPluginSide()
{
    auto side = std::make_shared<TestNetwork::CallingThreadIn> (network->getPluginNamespace());

    if (! report (side->entered(), "the host runs the plug-in on the test network's plug-in side"))
        return {};

    return side;
}

int InstancesCheck::unitDrivenBy (size_t k)
{
    auto* parameter = instances[k]->getParameters()[0];

    const auto knobRequests = [this]
    {
        std::vector<size_t> counts;

        for (auto* unit : units)
            counts.push_back (knobRequestCount (*unit));

        return counts;
    };

    // Instances that have just taken their unit still bring it in step with their controls:
    // the change is made once no unit has had a knob request for a while.
    std::vector<size_t> before = knobRequests();

    for (int round = 0; round < waitMs / 500; ++round)
    {
        waitUntil ([] { return false; }, 500);
        const auto now = knobRequests();

        if (now == before)
            break;

        before = now;
    }

    // A value of the seed's choice, never the one sent last.
    std::mt19937 random (seed + (unsigned) k * 17u + (unsigned) before[0]);
    float value = lastSent[k];

    while (std::abs (value - lastSent[k]) < 0.005f)
        value = 0.1f + 0.01f * (float) (random() % 80);

    lastSent[k] = value;
    parameter->setValueNotifyingHost (value);

    const auto reached = [&]
    {
        std::vector<int> list;
        const auto now = knobRequests();

        for (size_t u = 0; u < units.size(); ++u)
            if (now[u] > before[u])
                list.push_back ((int) u);

        return list;
    };

    if (! waitUntil ([&] { return ! reached().empty(); }, answerMs))
        return noUnit;

    // A second unit would get the change at about the same time.
    waitUntil ([] { return false; }, 300);
    const auto list = reached();
    return list.size() == 1 ? list.front() : severalUnits;
}

bool InstancesCheck::checkEveryUnitDrivenOnce (const juce::String& when, std::vector<int>& driven,
                                               const std::vector<int>& before)
{
    bool ok = true;
    juce::String map;
    std::vector<int> drivers (units.size(), 0);
    driven.assign (instances.size(), noUnit);

    for (size_t k = 0; k < instances.size(); ++k)
    {
        if (instances[k] == nullptr)
            continue;

        driven[k] = unitDrivenBy (k);
        map << " " << juce::String (k + 1) << ": "
            << (driven[k] == severalUnits ? "several units" : unitName (driven[k]));

        if (driven[k] == severalUnits)
            ok = report (false, "instance " + juce::String (k + 1) + " drives more than one unit " + when)
                 && ok;

        if (before[k] >= 0 && driven[k] != before[k])
            ok = report (false,
                         "instance " + juce::String (k + 1) + " left " + unitName (before[k]) + " " + when)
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

bool InstancesCheck::destroyTimed (size_t k)
{
    const auto start = std::chrono::steady_clock::now();
    instances[k].reset();
    const auto ms =
        std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    return report (ms < 3000.0,
                   "instance " + juce::String (k + 1) + " removed in " + juce::String (ms, 0) + " ms");
}

bool InstancesCheck::run (std::unique_ptr<juce::AudioPluginInstance> first,
                          const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& create)
{
    instances.push_back (std::move (first));

    for (int k = 2; k <= count; ++k)
    {
        auto next = create();

        if (next == nullptr)
            return report (false, "instances: instance " + juce::String (k) + " could not be created");

        instances.push_back (std::move (next));
    }

    lastSent.assign (instances.size(), -1.0f);

    // Each unit is asked for its status port by the instance that took it.
    bool ok = report (waitUntil (
                          [&] {
                              return std::all_of (units.begin(), units.end(),
                                                  [] (auto* u) { return hasRequest (*u, "/info"); });
                          },
                          waitMs),
                      "every unit was taken by an instance");

    size_t discoveries = 0;
    for (auto* unit : units)
        discoveries += unit->getDiscoveryRequestCount();

    ok = report (discoveries > 0, "the units were found by discovery (" + juce::String ((int) discoveries)
                                      + " discovery datagrams reached them)")
         && ok;

    if (! ok)
        return false;

    std::vector<int> driven, before (instances.size(), noUnit);
    ok = checkEveryUnitDrivenOnce ("with all instances", driven, before);

    std::set<int> drivenUnits (driven.begin(), driven.end());
    drivenUnits.erase (noUnit);
    drivenUnits.erase (severalUnits);
    ok = report (drivenUnits.size() == units.size(), "every unit is driven") && ok;

    // The master goes at a position of the seed's choice.
    std::vector<size_t> order;
    for (size_t k = 0; k < instances.size(); ++k)
        order.push_back (k);

    std::shuffle (order.begin(), order.end(), std::mt19937 (seed));

    juce::String orderText;
    for (auto k : order)
        orderText << " " << juce::String ((int) k + 1);

    std::cout << "removal order:" << orderText << std::endl;

    for (size_t i = 0; i < order.size(); ++i)
    {
        const auto k = order[i];
        ok = destroyTimed (k) && ok;

        if (i + 1 < order.size())
        {
            before = driven;
            ok = checkEveryUnitDrivenOnce ("after instance " + juce::String ((int) k + 1) + " went", driven,
                                           before)
                 && ok;
        }
    }

    return ok;
}

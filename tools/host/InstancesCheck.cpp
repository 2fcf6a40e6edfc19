#include "InstancesCheck.h"

#include "HostChecks.h"

#include "UnitSim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

using HostChecks::report;
using HostChecks::waitUntil;

namespace
{
constexpr int waitMs = 20000;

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
} // namespace

InstancesCheck::InstancesCheck (int instancesToRun, unsigned seedToUse)
    : count (juce::jlimit (2, 20, instancesToRun)),
      seed (seedToUse)
{
}

InstancesCheck::~InstancesCheck() = default;

bool InstancesCheck::startUnits()
{
    const char* dataHome = std::getenv ("XDG_DATA_HOME");

    if (dataHome == nullptr || dataHome[0] != '/')
        return report (false, "instances: XDG_DATA_HOME is not an absolute folder");

    for (int k = 1; k <= count; ++k)
    {
        UnitSim::Config config;
        config.discovery = false; // reached through its saved address only
        config.serial = "VM8000000" + std::to_string (k % 10);
        config.statusTarget = "127.0.0.1";

        std::string error;
        auto unit = UnitSim::startOnFreeLoopback (config, seed * 131u + (unsigned) k * 7919u, &error);

        if (unit == nullptr)
            return report (false,
                           "instances: simulated unit " + juce::String (k) + " did not start: " + error);

        unit->setStatusInterval (10);

        // Instance k gets number k: the first is 1 (the master), the others the lowest free.
        const auto folder = juce::File (dataHome).getChildFile ("Orsolent/Velmora/" + juce::String (k));
        const auto ipFile = folder.getChildFile ("IP.txt");

        if (! folder.createDirectory()
            || ! ipFile.replaceWithText (unit->getAddress(), false, false, nullptr))
            return report (false, "instances: cannot write " + ipFile.getFullPathName());

        units.push_back (std::move (unit));
    }

    return report (true, juce::String (count) + " simulated units started, each saved for one instance");
}

bool InstancesCheck::sendsToItsOwnUnit (size_t k, juce::String& failure)
{
    auto* parameter = instances[k]->getParameters()[0];
    std::vector<size_t> before;

    // Instances that have just taken their unit still bring it in step with their controls:
    // the change is made once no unit has had a knob request for a while.
    const auto knobRequests = [this]
    {
        std::vector<size_t> counts;

        for (auto& unit : units)
            counts.push_back (knobRequestCount (*unit));

        return counts;
    };

    for (int round = 0; round < waitMs / 500; ++round)
    {
        before = knobRequests();
        waitUntil ([] { return false; }, 500);

        if (knobRequests() == before)
            break;
    }

    // A value of the seed's choice, never the one sent last.
    std::mt19937 random (seed + (unsigned) k * 17u + (unsigned) before[k]);
    float value = lastSent[k];

    while (std::abs (value - lastSent[k]) < 0.005f)
        value = 0.1f + 0.01f * (float) (random() % 80);

    lastSent[k] = value;
    parameter->setValueNotifyingHost (value);

    if (! waitUntil ([&] { return knobRequestCount (*units[k]) > before[k]; }, waitMs))
    {
        failure = "instance " + juce::String (k + 1) + " sent nothing to its unit";
        return false;
    }

    for (size_t other = 0; other < units.size(); ++other)
        if (other != k && knobRequestCount (*units[other]) > before[other])
        {
            failure =
                "a change on instance " + juce::String (k + 1) + " reached unit " + juce::String (other + 1);
            return false;
        }

    return true;
}

bool InstancesCheck::checkEachReachesItsOwnUnit (const juce::String& when)
{
    bool ok = true;

    for (size_t k = 0; k < instances.size(); ++k)
    {
        if (instances[k] == nullptr)
            continue;

        juce::String failure;
        const bool sent = sendsToItsOwnUnit (k, failure);
        ok = report (sent, "instance " + juce::String (k + 1) + " " + when
                               + (failure.isEmpty() ? juce::String() : ": " + failure))
             && ok;
    }

    return ok;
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
                                                  [] (auto& u) { return hasRequest (*u, "/info"); });
                          },
                          waitMs),
                      "every instance reached a unit of its own");

    size_t discoveries = 0;
    for (auto& unit : units)
        discoveries += unit->getDiscoveryRequestCount();

    ok = report (discoveries == 0, "no discovery datagram reached a unit") && ok;

    if (! ok)
        return false;

    ok = checkEachReachesItsOwnUnit ("sends to its own unit");
    ok = destroyTimed (0) && ok;
    ok = checkEachReachesItsOwnUnit ("still sends to its own unit after the master went") && ok;

    std::vector<size_t> order;
    for (size_t k = 1; k < instances.size(); ++k)
        order.push_back (k);

    std::shuffle (order.begin(), order.end(), std::mt19937 (seed));

    for (auto k : order)
        ok = destroyTimed (k) && ok;

    return ok;
}

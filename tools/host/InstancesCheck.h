#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

class TestNetwork;
class UnitSim;

/** Several instances of one plug-in in one host, with fewer or as many simulated units as
    instances, all discoverable on a private test network (network namespaces joined by veth
    pairs, see tests/support/TestNetwork): the master finds the units by discovery and hands
    them out through the instance mailbox. Instance k saves unit k as its unit address (in the
    folder of the instance number it will get) where there is a unit k; the others save none.

    Checks that the units are discovered, that every unit is driven by exactly one instance
    and no instance drives two (an instance left without a free unit drives none), and that
    this still holds after each removal, in an order picked by the seed in which the master
    goes at any position; and that every instance goes quickly.

    Message thread of the host; needs root. Every wait is bounded. Every check prints one line
    starting with "ok" or "FAIL".
*/
class InstancesCheck
{
public:
    /** @param instances  2 to 20
        @param units      1 to instances
    */
    InstancesCheck (int instances, int units, unsigned seed);
    ~InstancesCheck();

    /** Makes the test network, starts the units and saves their addresses in the instance
        folders under the environment's data folder. Call before any instance is created.
    */
    bool startUnits();

    /** Moves the calling thread (the host's message thread) to the plug-in side of the test
        network for as long as the returned object lives: load the plug-in after this, so that
        every thread it starts lives there. nullptr when that failed (reported).
    */
    std::shared_ptr<void> enterPluginSide();

    /** Runs the checks. @param first  the first instance created (it becomes the master)
        @param create  makes one more instance, or nullptr on failure
    */
    bool run (std::unique_ptr<juce::AudioPluginInstance> first,
              const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& create);

private:
    static constexpr int noUnit = -1;
    static constexpr int severalUnits = -2;

    /** Every live instance sets the first knob to a value of its own; the unit that gets an
        instance's value is the one it drives.
        @returns per instance the unit's index, noUnit or severalUnits
    */
    std::vector<int> mapInstancesToUnits();

    /** Maps every live instance to the unit it drives and checks that no unit has two.
        @param before  the map before a removal: an instance that drove a unit must keep it
    */
    bool checkEveryUnitDrivenOnce (const juce::String& when, std::vector<int>& driven,
                                   const std::vector<int>& before);
    bool destroyTimed (size_t k);

    const int count;
    const int unitCount;
    const unsigned seed;
    std::unique_ptr<TestNetwork> network;
    std::vector<UnitSim*> units; // owned by the network
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    int rounds = 0;
};

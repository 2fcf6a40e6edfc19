#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TestNetwork;
class UnitSim;

/** Several instances of one plug-in in one host, with fewer, as many or more simulated units
    than instances, all discoverable on a private test network (network namespaces joined by veth
    pairs, see tests/support/TestNetwork): the master finds the units by discovery and hands
    them out through the instance mailbox. Instance 1 saves unit 1; each other unit is saved by
    an instance of the seed's choice or by none (in the folder of the instance number it will
    get), so that instances with nothing saved are offered several units and their alerts stay
    unanswered, as while a project loads without an editor.

    Who drives a unit is read from values: every instance sets the first knob to a value of its
    own, and the unit that gets it is the one the instance drives. Checks that the units are
    discovered, that no unit is driven by two instances and no instance drives two, and, over
    a walk of the seed's choice (instances removed, the master too, and created; units that
    vanish, silent or switched off, and come back), that this still holds after each step, that
    every instance keeps its unit unless that unit vanished, that a new instance whose saved unit
    is free and driven by nobody drives it, and that one whose saved unit another instance drives
    (or took meanwhile by a search that was under way), or whose saved unit vanished at some
    step, takes a free unit, is asked which of several, or stands on its address page with none
    free (a free unit is one that answers and is driven by nobody); and that every instance goes
    quickly.

    Message thread of the host; needs root. Every wait is bounded. Every check prints one line
    starting with "ok" or "FAIL".
*/
class InstancesCheck
{
public:
    /** @param instances  2 to 20
        @param units      1 to 20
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

    /** Waits (bounded) until no unit has had a request for a second. */
    void waitForQuietUnits();

    /** Maps every live instance to the unit it drives and checks that no unit has two.
        @param before  the map before a removal: an instance that drove a unit must keep it
    */
    bool checkEveryUnitDrivenOnce (const juce::String& when, std::vector<int>& driven,
                                   const std::vector<int>& before);
    /** The new instance (the last one) came with a saved unit that every master knows: free,
        it drives it, unless an instance whose search was under way took it meanwhile; taken
        (then or before it came), the new one is followed (followNewcomer).
        @param before  the map just before it came
    */
    bool checkNewcomer (int savedUnit, bool wasFree, std::vector<int>& driven,
                        const std::vector<int>& before);

    /** Follows the new instance (bounded) until it drives a unit; driving none is right only
        with no unit free for it, or several to ask about (a unit that does not answer is
        neither: it is passed over).
    */
    bool followNewcomer (std::vector<int>& driven, const std::vector<int>& before);
    bool destroyTimed (size_t k);

    juce::File instanceFolder (int number) const;
    std::string savedUnitOf (int number) const; ///< the "IP.txt" of that instance number now
    int unitIndex (const std::string& address) const;

    const int count;
    const int unitCount;
    const unsigned seed;
    std::unique_ptr<TestNetwork> network;
    std::vector<UnitSim*> units; // owned by the network
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<int> numbers; // each instance's mailbox number, in creation order
    std::vector<bool> up;     // per unit: answering (not vanished)
    std::vector<bool> off;    // per unit: how it vanished last (switched off, or silent)
    std::set<int> vanished;   // units that were switched off at some step
    std::set<size_t> lost;    // instances whose unit vanished under them
    bool everyUnitSaved = false;
    juce::File dataFolder;
    int rounds = 0;
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class UnitSim;

/** Reopens a project again and again, the way a host does: a fresh instance finds a fresh,
    slowly answering simulated unit at its saved address, and the host restores a state of
    distinct values at a sweep of moments after loading, while the plug-in is still finding,
    identifying or reading the unit.

    Every trial must end with the host's parameters and the plug-in's own state exactly on the
    restored values, and the unit on their nearest steps, its last knob request included: a
    project never loses its settings to the unit's, nor moves by a step. The first is reopened
    once more from what it saved, and nothing may move. Connecting without a restore must leave
    the unit's knobs where they are, and so must a state whose document does not parse.

    Message thread of the host. Every wait is bounded and pumps the host's message loop.
*/
class RecallCheck
{
public:
    using InstanceFactory = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

    /** @param seed  where the search for free loopback addresses starts */
    RecallCheck (InstanceFactory createInstance, unsigned seed);

    /** Runs every trial of the sweep. @returns true when none lost anything. */
    bool run();

private:
    bool makeStateBlock();
    bool trial (int restoreAfterMs);
    bool connectAndDamage();
    std::unique_ptr<UnitSim> startUnit (unsigned seedOffset);

    /** What differs from the expected knobs (hundredths) in the host's parameters and the
        plug-in's state, and from the expected steps on the unit and in its knob requests since
        the restore (every one the unit got with everyRequest); empty when nothing does. With
        pluginsOwnValues the knobs are the unit's, read by the plug-in on its own: the host's
        parameters are compared only where the host shows such values.
    */
    juce::String differences (juce::AudioPluginInstance& instance, const UnitSim& unit,
                              const std::array<int, 9>& hundredths, const std::array<int, 9>& steps,
                              bool everyRequest, bool pluginsOwnValues) const;
    bool settle (juce::AudioPluginInstance& instance, const UnitSim& unit,
                 const std::array<int, 9>& hundredths, const std::array<int, 9>& steps, bool everyRequest,
                 bool pluginsOwnValues, juce::String& detail) const;

    InstanceFactory createInstance;
    unsigned seed;
    juce::MemoryBlock restoredState;
    size_t requestsAtRestore = 0; // how many requests the unit had got when the trial restored

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecallCheck)
};

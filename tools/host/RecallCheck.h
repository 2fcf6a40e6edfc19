#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** Reopens a project again and again, the way a host does: a fresh instance finds a fresh,
    slowly answering simulated unit at its saved address, and the host restores a state of
    distinct values at a sweep of moments after loading, while the plug-in is still finding,
    identifying or reading the unit.

    Every trial must end with the host's parameters on the restored values and the unit on
    them too, its last knob request included: a project never loses its settings to the unit's.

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

    InstanceFactory createInstance;
    unsigned seed;
    juce::MemoryBlock restoredState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecallCheck)
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

/** Undoes a host's late echo of a value the plug-in reported just before a restore.

    A host may hold an edit that the plug-in reported (the unit's values, read on connecting)
    and hand it back to the plug-in only after the host has restored a state: JUCE's VST3 host
    does, from a timer, with edits reported off its message thread. Such an echo would put the
    unit's old values over the restored ones, and the unit would follow.

    Only that is undone: a parameter that goes back to the very value the plug-in itself reported
    shortly before the restore is set to the restored value again, once, without a change gesture
    (nobody touched anything). Any other value set after the restore, by the user, automation, a
    preset or the unit, is kept, and nothing is told to the host while nothing moved.

    Not thread-safe: the owner calls it on the message thread or under its state lock.
*/
class LateEchoGuard
{
public:
    using Clock = std::chrono::steady_clock;

    /** The plug-in itself told the host this parameter's present value. */
    void reported (const juce::AudioProcessorParameter& parameter, Clock::time_point now);

    /** After a restore: the parameters' values now are the restored ones.
        @param block  how many audio blocks the host has processed so far
    */
    void restored (const juce::Array<juce::AudioProcessorParameter*>& parameters, Clock::time_point now,
                   int block);

    /** Nothing is an echo any more (a preset was loaded over the restore). */
    void cancel() noexcept { echoes.clear(); }

    /** Sets back, through setBack, a parameter that the host has just returned to its echoed
        value.
        @returns how many parameters were set back
    */
    int tick (const juce::Array<juce::AudioProcessorParameter*>& parameters, Clock::time_point now, int block,
              const std::function<void (juce::AudioProcessorParameter&, float)>& setBack);

    bool isWatching() const noexcept { return ! echoes.empty(); }

    /** An echo comes with the host's next audio blocks after the restore, or not at all. */
    static constexpr int echoesComeWithinBlocks = 10;

    /** Where blocks are long, or the host processes none, the watch ends after this all the
        same: what is set later is somebody's edit.
    */
    static constexpr auto echoesComeWithin = std::chrono::milliseconds (100);

private:
    // Reports older than this are no longer held by any host to be handed back.
    static constexpr auto reportsHeldFor = std::chrono::milliseconds (2000);

    struct Report
    {
        float value;
        Clock::time_point at;
    };

    struct Echo
    {
        int index;
        float echoed, restored;
    };

    std::vector<std::optional<Report>> reports; // by parameter index
    std::vector<Echo> echoes;
    Clock::time_point watchUntil {};
    int watchUntilBlock = 0;
};

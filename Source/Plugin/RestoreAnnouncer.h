#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <functional>
#include <vector>

/** Tells the host a restored state again, a few times shortly after the restore.

    A host may hold an edit that the plug-in reported before a restore (the unit's values, say)
    and hand it back to the plug-in only after the restore, as JUCE's VST3 host does from a 60 Hz
    timer with edits reported off its message thread. Such a late echo would put the unit's
    values over the restored ones. Announcing the restored values once the restore is done makes
    any later echo carry them, and undoes one that came back in between.

    Values the plug-in itself puts into a parameter meanwhile (the unit's own turns, follow) are
    announced instead; a knob the user is dragging is left alone (isBusy). Not thread-safe: the
    owner calls it on the message thread or under its state lock.
*/
class RestoreAnnouncer
{
public:
    using Clock = std::chrono::steady_clock;

    /** After a restore: the parameters' values now are the restored ones. */
    void restored (const juce::Array<juce::AudioProcessorParameter*>& parameters, Clock::time_point now);

    /** Nothing more to announce (a preset was loaded, the user's choice after the restore). */
    void cancel() noexcept { rounds = std::size (roundsAfter); }

    /** The plug-in itself set this parameter: from now on its present value is the one announced. */
    void follow (const juce::AudioProcessorParameter& parameter);

    /** Announces the values when the next round is due; isBusy (index) skips a parameter. */
    void tick (const juce::Array<juce::AudioProcessorParameter*>& parameters, Clock::time_point now,
               const std::function<bool (int)>& isBusy);

    bool isAnnouncing() const noexcept { return rounds < std::size (roundsAfter); }

private:
    // Past the host's timer period, and past a loaded machine's delay of it.
    static constexpr std::chrono::milliseconds roundsAfter[] = { std::chrono::milliseconds (0),
                                                                 std::chrono::milliseconds (100),
                                                                 std::chrono::milliseconds (300),
                                                                 std::chrono::milliseconds (700) };

    std::vector<float> values; // normalised, by parameter index
    Clock::time_point restoredAt {};
    size_t rounds = std::size (roundsAfter);
};

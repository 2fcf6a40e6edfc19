#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** Parameter values that the plug-in sets on its own (a knob turned on the unit, the unit's values
    read, a late echo set back), told to the host only on a thread the host called the plug-in on.

    On Linux JUCE serves a plug-in's timers on a thread of its own until a host attaches its run
    loop to an open editor. A host told a value there may write it into automation from a thread
    it never set up for that, and crash. So off the host's thread the value stands in the
    parameter at once (the plug-in's state and its editor see it), and the host is told at the
    start of the next audio block instead. A host that processes no blocks meanwhile is told
    when it processes again.

    set() on the message thread; tellOwed() on the audio thread, where it neither locks nor
    allocates anything of its own.
*/
class HostNotices
{
public:
    HostNotices();

    /** Sets a parameter of this plug-in to a 0..1 value that nobody in the host touched: at once
        and told the host where the calling thread is the host's, else told at the next block.
        No change gesture either way.
    */
    void set (juce::AudioProcessorParameter& parameter, float value);

    /** Sets a parameter inside the host's own call (a restore), on the host's thread: the host is
        told at once, and a value of the plug-in's own still owed for it is superseded.
    */
    void setInHostsCall (juce::AudioProcessorParameter& parameter, float value);

    /** Tells the host every value it is owed, as the parameters hold them now. A value the host
        handed back in this block that the plug-in told it before is the host's echo of that, and
        does not undo the newer value owed: the parameter gets the owed value back. Audio thread.
    */
    void tellOwed (const juce::Array<juce::AudioProcessorParameter*>& parameters);

    /** How many audio blocks the host has processed so far (those it called tellOwed in). */
    int blocksProcessed() const noexcept { return blocks.load(); }

    /** Whether the calling thread is one the host calls the plug-in on: JUCE's message thread
        while the host drives it, rather than the thread JUCE serves it on by itself.
    */
    bool isHostsThread() const;

    /** Makes the message thread count as JUCE's own, as it is inside a host until the host
        attaches an editor; for tests whose message thread is their own.
    */
    void treatMessageThreadAsPluginsOwn (bool shouldTreat) noexcept { messageThreadIsOwn = shouldTreat; }

    /** Whether any value is still owed to the host. */
    bool isAnyOwed() const noexcept { return anyOwed.load(); }

private:
    static constexpr size_t maxParameters = 32;

    void noteTold (int index, float value) noexcept;

    std::array<std::atomic<bool>, maxParameters> owed {};

    // Per parameter: the value set on the plug-in's own and not yet told (own), and the last one
    // the host was told of the plug-in's own (told, NaN before the first).
    std::array<std::atomic<float>, maxParameters> own {}, told {};
    std::atomic<int> blocks { 0 };
    std::atomic<bool> anyOwed { false };
    std::atomic<bool> messageThreadIsOwn { false };
};

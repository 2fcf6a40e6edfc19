#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** Checks the host state through a loaded plug-in the way a DAW stores and restores it:
    distinct values survive a save and a load into a new instance, the wrapped state unwraps
    to the plug-in's own block with its children in their order, the block matches the golden
    copies kept with the tests, and a mostly-zero state is ignored by the empty-preset rule.

    Runs on the host's message thread. Every check prints one line starting with "ok" or "FAIL".
*/
class StateCheck
{
public:
    using InstanceFactory = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

    /** @param fixtures      folder with state-default.bin and state-distinct.bin
        @param writeMissing  write a golden file that is not there yet (to make them once)
    */
    StateCheck (InstanceFactory factory, const juce::File& fixtures, bool writeMissing);

    bool run();

    /** The plug-in's own state block inside a state the host wrapped, or an empty block when
        the wrapping is not the one the VST3 or VST2 client writes.
    */
    static juce::MemoryBlock unwrap (const juce::MemoryBlock& hostState);

    /** The VST3 component's own state inside a host state of JUCE's VST3 host (its
        "IComponent"), or an empty block when the host state is not one.
    */
    static juce::MemoryBlock componentOf (const juce::MemoryBlock& hostState);

    /** The VST3 host state with its component state replaced by `component`; empty when the
        host state is not one.
    */
    static juce::MemoryBlock withComponent (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component);

private:
    bool compareWithGolden (const juce::MemoryBlock& block, const juce::String& fileName);
    bool checkChildren (const juce::MemoryBlock& block, const juce::StringArray& expectedTexts,
                        const juce::String& what);
    static juce::MemoryBlock replaceInState (const juce::MemoryBlock& hostState, const juce::String& from,
                                             const juce::String& to);
    static void setParameters (juce::AudioPluginInstance& instance, const std::vector<float>& values);
    static bool waitFor (const std::function<bool()>& condition);

    InstanceFactory create;
    juce::File fixtures;
    bool writeMissing;

    JUCE_DECLARE_NON_COPYABLE (StateCheck)
};

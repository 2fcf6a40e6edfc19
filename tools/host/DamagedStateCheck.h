#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Restores damaged VST3 component states into a loaded VST3 instance, the way a host opens a
    damaged project: wrappers whose lengths, offsets or counts do not fit the state must be
    refused (the parameters stay as they were) instead of crashing the host, and a sound
    state must still restore afterwards.

    Runs on the host's message thread. Every check prints one line starting with "ok" or "FAIL".
*/
class DamagedStateCheck
{
public:
    explicit DamagedStateCheck (juce::AudioPluginInstance& instanceToCheck);

    bool run();

private:
    std::vector<float> parameterValues() const;
    void restore (const juce::MemoryBlock& hostState);

    juce::AudioPluginInstance& instance;

    JUCE_DECLARE_NON_COPYABLE (DamagedStateCheck)
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Loads one plug-in file the way a DAW does and checks what every host relies on:
    the parameter list, audio passing through unchanged, the state round trip, and
    instances created and destroyed back to back.

    Runs on the message thread. Every check prints one line starting with "ok" or "FAIL".
*/
class PluginCheck
{
public:
    explicit PluginCheck (const juce::String& pluginPath);

    /** Loads the plug-in. @returns false (with a printed reason) when it cannot be loaded. */
    bool load();

    /** Prints every parameter as index, name, ID, default and current value. */
    void listParameters();

    bool checkParameterCount (int expected);

    /** The VST3 client's own bypass parameter: named "Bypass", ID 'byps', last in the list. */
    bool checkClientBypassParameter();
    /** The main buses' channel counts, as the format's scan and the loaded instance report
        them (a VST2 host sizes its tracks by them).
    */
    bool checkChannels (int inputs, int outputs);

    /** An idle instance's CPU time over two seconds, before and after every knob parameter is
        set to NaN: a value that is not a number must not keep the plug-in busy.
    */
    bool checkNanKeepsItIdle();
    bool checkAudioPassesUnchanged();
    bool checkStateRoundTrip();
    bool checkBackToBack (int instances);

    /** The editor in a real window (a display is needed): its first pages checked at their
        pixels, then opened and closed repeatedly, closed
        while its pictures load, opened while audio runs on another thread, and shown while
        another thread automates every parameter.
    */
    bool checkEditor();

    /** A further instance of the loaded plug-in, owned by the caller; nullptr with a reason
        in error when it cannot be made.
    */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::String& error);

    /** The instance made by load(); nullptr before. Owned by this object. */
    juce::AudioPluginInstance* getInstance() const noexcept { return plugin.get(); }

    /** Hands the instance made by load() over to the caller. */
    std::unique_ptr<juce::AudioPluginInstance> takeInstance() { return std::move (plugin); }

private:
    bool openEditorInWindow (int showMilliseconds);

    /** The editor's first pages, from snapshots: the connecting page (black, the loading
        animation), then, since no unit answers, the not-found page (white, the sad face).
    */
    bool checkEditorPages();

    juce::String path;
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCheck)
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

/** A DAW's audio thread for one hosted instance: it prepares the instance and then processes a
    stereo block every 5 ms, playing or not, as a DAW does, until it goes.

    A plug-in may call into its host only on a thread the host calls it on: the host's message
    thread (the one that makes the pump) and this one. The pump listens to the instance's
    parameters from the host's side and counts every value change or gesture the plug-in tells
    on any other thread, such as a thread of the plug-in's own.

    Make it on the host's message thread after the instance, and let it go before the instance.
*/
class BlockPump : private juce::AudioProcessorParameter::Listener
{
public:
    explicit BlockPump (juce::AudioPluginInstance& instanceToPump)
        : instance (instanceToPump),
          hostsThread (std::this_thread::get_id())
    {
        for (auto* parameter : instance.getParameters())
            parameter->addListener (this);

        instance.prepareToPlay (sampleRate, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~BlockPump() override
    {
        going = false;
        thread.join();
        instance.releaseResources();

        for (auto* parameter : instance.getParameters())
            parameter->removeListener (this);
    }

    /** How many value changes and gestures the plug-in told the host on a thread not its own. */
    int toldOffTheHostsThreads() const noexcept { return offTheHostsThreads.load(); }

    /** How many blocks have been processed so far. */
    int blocksProcessed() const noexcept { return blocks.load(); }

private:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 240;

    void run()
    {
        pumpThread = std::this_thread::get_id();
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        while (going)
        {
            buffer.clear();
            instance.processBlock (buffer, midi);
            midi.clear();
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void note()
    {
        const auto id = std::this_thread::get_id();

        if (id != hostsThread && id != pumpThread.load())
            ++offTheHostsThreads;
    }

    void parameterValueChanged (int, float) override { note(); }
    void parameterGestureChanged (int, bool) override { note(); }

    juce::AudioPluginInstance& instance;
    const std::thread::id hostsThread;
    std::atomic<std::thread::id> pumpThread {};
    std::atomic<bool> going { true };
    std::atomic<int> blocks { 0 }, offTheHostsThreads { 0 };
    std::thread thread;
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

/** A DAW's audio thread for one instance (a hosted plug-in or the processor itself): it prepares
    the instance and then processes a stereo block every 5 ms, playing or not, as a DAW does,
    until it goes.

    A plug-in may call into its host only on a thread the host calls it on: the host's message
    thread (the one that makes the pump) and this one. The pump listens to the instance's
    parameters and counts every value change or gesture told on any other thread, such as a
    thread of the plug-in's own.

    Make it on the host's message thread after the instance, and let it go before the instance.
*/
class BlockPump : private juce::AudioProcessorParameter::Listener
{
public:
    explicit BlockPump (juce::AudioProcessor& instanceToPump)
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
        resume();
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

    /** Whether the calling thread is the pump's. */
    bool isPumpThread() const noexcept { return std::this_thread::get_id() == pumpThread.load(); }

    /** No block runs from its return until resume(). Host's message thread. */
    void hold() { held = std::unique_lock<std::mutex> (blockLock); }

    void resume()
    {
        if (held.owns_lock())
            held.unlock();
    }

    /** What the host does on its audio thread before each block, such as handing the processor
        the edits it queued for it (as a VST3 host does). Only while held.
    */
    void setBeforeEachBlock (std::function<void()> f) { beforeEachBlock = std::move (f); }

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
            if (std::unique_lock<std::mutex> block (blockLock, std::try_to_lock); block.owns_lock())
            {
                buffer.clear();

                if (beforeEachBlock)
                    beforeEachBlock();

                instance.processBlock (buffer, midi);
                midi.clear();
                ++blocks;
            }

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

    juce::AudioProcessor& instance;
    const std::thread::id hostsThread;
    std::atomic<std::thread::id> pumpThread {};
    std::atomic<bool> going { true };
    std::atomic<int> blocks { 0 }, offTheHostsThreads { 0 };
    std::mutex blockLock;
    std::unique_lock<std::mutex> held;
    std::function<void()> beforeEachBlock;
    std::thread thread;
};

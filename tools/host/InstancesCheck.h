#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

class UnitSim;

/** Several instances of one plug-in in one host, each with a simulated unit of its own saved
    as its unit address (in the folder of the instance number it will get): checks that every
    instance reaches its own unit without a discovery, that removing the first instance (the
    master) leaves the others sending to their units, and that every instance goes quickly in
    an order picked by the seed.

    Message thread of the host. Every wait is bounded. Every check prints one line starting
    with "ok" or "FAIL".
*/
class InstancesCheck
{
public:
    InstancesCheck (int instances, unsigned seed);
    ~InstancesCheck();

    /** Starts the units and saves their addresses in the instance folders under the
        environment's data folder. Call before any instance is created.
    */
    bool startUnits();

    /** Runs the checks. @param first  the first instance created (it becomes the master)
        @param create  makes one more instance, or nullptr on failure
    */
    bool run (std::unique_ptr<juce::AudioPluginInstance> first,
              const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& create);

private:
    bool checkEachReachesItsOwnUnit (const juce::String& when);
    bool sendsToItsOwnUnit (size_t k, juce::String& failure);
    bool destroyTimed (size_t k);

    const int count;
    const unsigned seed;
    std::vector<std::unique_ptr<UnitSim>> units;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<float> lastSent;
};

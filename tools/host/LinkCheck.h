#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>

class UnitSim;

/** Runs one plug-in instance against a simulated unit, the way a user with a unit does: the
    unit's loopback address is saved as the instance's unit address before the instance is
    created, and everything is then watched from the host's side of the plug-in interface and
    from the unit's side of the wire.

    Checks that the instance reads the unit's values into its parameters, sends every knob and
    switch change made in the host as a "/knob?" request, takes over values changed on the unit,
    and stops sending once the unit is lost.

    Message thread of the host. Every wait is bounded and pumps the host's message loop. Every
    check prints one line starting with "ok", "FAIL" or "skip".
*/
class LinkCheck
{
public:
    /** @param seed  picks where the search for a free loopback address starts, so that checks
                     running in parallel in one network namespace spread over the addresses
    */
    explicit LinkCheck (unsigned seed);
    ~LinkCheck();

    /** The saved address is tried first, but a plug-in whose saved unit does not answer falls
        back to a broadcast search on every interface that is up: this check only runs where
        loopback is the only one (a private network namespace).
        @returns false, with a printed reason, when another interface is up
    */
    static bool onlyLoopbackIsUp();

    /** Starts the unit and saves its address as the unit address of the instance to come, in
        the instance folder under the environment's data folder. Call before the plug-in is
        loaded. @returns false, with a printed reason, on failure.
    */
    bool startUnit();

    /** All the checks, on an instance created after startUnit(). The instance must stay alive
        until this returns. @returns true when every check passed.
    */
    bool run (juce::AudioPluginInstance& instance);

private:
    bool checkReadsUnitValues();
    bool checkSendsEveryControl();
    bool checkTakesOverUnitChanges();
    bool checkNeedle();
    bool checkNoticesLostUnit();

    bool checkParameterNames();
    bool waitForQuietUnit();
    bool changeAndWaitForRequest (int control, float value, juce::String& failure);
    juce::AudioProcessorParameter* parameter (int control) const;

    /** The value of a control as the host can see it, 0..1. */
    float valueSeen (int control) const;

    /** Serves the host's message loop until condition holds. @returns false at the time-out. */
    static void pumpFor (int milliseconds);

    unsigned seed;
    std::unique_ptr<UnitSim> unit;
    juce::AudioPluginInstance* plugin = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinkCheck)
};

#pragma once

#include <pluginterfaces/vst/ivstcomponent.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

/** The VST3 IComponent a host gets from the plug-in: JUCE's own component, with a check in
    front of its setState.

    JUCE 7.0.5's VST3 client reads VST2-compatible state wrappers with lengths it never checks,
    so a damaged project would crash the host before the processor sees a byte. setState here
    reads the host's stream, refuses a state whose wrappers do not fit its size
    (Vst3StateCheck; the host is told it does not parse), and hands every other state to JUCE's
    component unchanged. Every other call, and every other interface, is JUCE's.

    Created by the processor's VST3ClientExtensions::queryIAudioProcessor, which JUCE's
    component asks first for each interface. Reference counted as VST3 objects are; it holds a
    reference to JUCE's component until its own last release. Calls come on the host's threads
    as the VST3 rules allow.
*/
class GuardedVst3Component : public Steinberg::Vst::IComponent
{
public:
    /** The answer to queryIAudioProcessor: a new guarded component for the IComponent
        interface, when the processor's play head is JUCE's VST3 component (which sets itself
        as the play head when it is made); nothing for any other interface.
        @returns Steinberg::kResultOk with *obj set (one reference, the caller's), or
                 Steinberg::kNoInterface with *obj null
    */
    static std::int32_t query (juce::AudioPlayHead* playHead, const Steinberg::TUID iid, void** obj);

    //==============================================================================
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    //==============================================================================
    Steinberg::tresult PLUGIN_API initialize (Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API getControllerClassId (Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode (Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount (Steinberg::Vst::MediaType type,
                                             Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo (Steinberg::Vst::MediaType type,
                                              Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                              Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo (Steinberg::Vst::RoutingInfo& inInfo,
                                                  Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus (Steinberg::Vst::MediaType type,
                                               Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                               Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive (Steinberg::TBool state) override;

    /** Reads the whole stream, checks it, and passes a copy of exactly those bytes on.
        @returns kResultFalse for a state that does not fit (nothing is restored), else JUCE's
                 answer
    */
    Steinberg::tresult PLUGIN_API setState (Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState (Steinberg::IBStream* state) override;

private:
    explicit GuardedVst3Component (Steinberg::Vst::IComponent& juceComponent);
    virtual ~GuardedVst3Component();

    Steinberg::Vst::IComponent& inner;
    std::atomic<Steinberg::uint32> references { 1 };
};

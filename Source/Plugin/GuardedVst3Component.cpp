/*
 * Wraps JUCE's VST3 component in an IComponent that checks any state the host sets before passing
 * it on, and forwards every other call unchanged. query is the entry point: for the IComponent id
 * it reaches JUCE's component through the play head and returns a new wrapper that holds a counted
 * reference to it. setState reads the host's whole stream into memory. It refuses a stream that is
 * unreadable, too large or fails Vst3StateCheck::fitsItsSize, and otherwise hands JUCE a
 * Vst3MemoryStream over the checked bytes. The wrapper answers only IComponent itself; every other
 * interface comes from the inner component.
 */
#include "GuardedVst3Component.h"

#include "Vst3MemoryStream.h"
#include "Vst3StateCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Spelled out instead of taken from the SDK's iid objects, which only the VST3 build defines.
const Steinberg::TUID componentIid = INLINE_UID (0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

// A TUID is 16 bytes, and all of them must match the IComponent id.
bool isComponentIid (const Steinberg::TUID iid)
{
    return std::memcmp (iid, componentIid, sizeof (Steinberg::TUID)) == 0;
}

/** Everything the stream holds from its start, or false when it cannot be read or is larger
    than any state the client takes.
*/
bool readWholeStream (Steinberg::IBStream& stream, std::vector<char>& bytes)
{
    // Reading starts at position 0 whatever the host has already read; a stream that cannot seek
    // counts as unreadable.
    if (stream.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr) != Steinberg::kResultTrue)
        return false;

    constexpr Steinberg::int32 blockSize = 65536;

    for (;;)
    {
        const auto used = bytes.size();

        // Checked before each block, so once the bytes read so far pass maximumSize, the next pass
        // refuses the stream without reading more.
        if (used > Vst3StateCheck::maximumSize)
            return false;

        bytes.resize (used + blockSize);
        Steinberg::int32 bytesRead = 0;
        const auto status = stream.read (bytes.data() + used, blockSize, &bytesRead);
        // The buffer is cut back to the count the read reported, clamped to 0..blockSize, so a bad
        // count from the host cannot grow it or wrap the size.
        bytes.resize (used + (size_t) std::clamp<Steinberg::int32> (bytesRead, 0, blockSize));

        // A failed read or one that delivers nothing ends the stream, and the bytes gathered so
        // far are kept.
        if (status != Steinberg::kResultTrue || bytesRead <= 0)
            return true;
    }
}
} // namespace

std::int32_t GuardedVst3Component::query (juce::AudioPlayHead* playHead, const Steinberg::TUID iid,
                                          void** obj)
{
    *obj = nullptr;

    // Only the IComponent id is answered; for any other id the caller gets kNoInterface with obj
    // left null.
    if (! isComponentIid (iid))
        return Steinberg::kNoInterface;

    // JUCE's component is its processor's play head from its construction on; that is the only
    // way to reach it from here.
    auto* juceComponent = dynamic_cast<Steinberg::Vst::IComponent*> (playHead);

    if (juceComponent == nullptr)
        return Steinberg::kNoInterface;

    *obj = static_cast<Steinberg::Vst::IComponent*> (new GuardedVst3Component (*juceComponent));
    return Steinberg::kResultOk;
}

GuardedVst3Component::GuardedVst3Component (Steinberg::Vst::IComponent& juceComponent)
    : inner (juceComponent)
{
    // The wrapper keeps JUCE's component alive for as long as the wrapper lives; the destructor
    // gives the reference back.
    inner.addRef();
}

GuardedVst3Component::~GuardedVst3Component()
{
    inner.release();
}

//==============================================================================
Steinberg::tresult PLUGIN_API GuardedVst3Component::queryInterface (const Steinberg::TUID targetIid,
                                                                    void** obj)
{
    if (isComponentIid (targetIid))
    {
        // The caller gets a counted reference, as queryInterface requires, and must release it.
        addRef();
        *obj = static_cast<Steinberg::Vst::IComponent*> (this);
        return Steinberg::kResultOk;
    }

    // FUnknown and every other interface are JUCE's component's, so that the object's identity
    // and its other interfaces stay the ones JUCE made.
    return inner.queryInterface (targetIid, obj);
}

Steinberg::uint32 PLUGIN_API GuardedVst3Component::addRef()
{
    return ++references;
}

Steinberg::uint32 PLUGIN_API GuardedVst3Component::release()
{
    const auto left = --references;

    // The last release deletes the wrapper, whose destructor then releases the inner component.
    if (left == 0)
        delete this;

    return left;
}

//==============================================================================
Steinberg::tresult PLUGIN_API GuardedVst3Component::setState (Steinberg::IBStream* state)
{
    // A null stream is passed on unchanged, so JUCE gives its own answer to it.
    if (state == nullptr)
        return inner.setState (state);

    std::vector<char> bytes;

    // A stream that cannot be read whole, is too large or fails the size check never reaches JUCE;
    // the host gets kResultFalse.
    if (! readWholeStream (*state, bytes) || ! Vst3StateCheck::fitsItsSize (bytes.data(), bytes.size()))
        return Steinberg::kResultFalse;

    auto* checked = new Vst3MemoryStream (std::move (bytes));
    const auto result = inner.setState (checked);
    // JUCE reads the checked bytes during setState; this release ends this function's own use of
    // the stream instead of deleting it directly.
    checked->release();
    return result;
}

Steinberg::tresult PLUGIN_API GuardedVst3Component::getState (Steinberg::IBStream* state)
{
    // getState and every call below are forwarded unchanged; only setState is checked.
    return inner.getState (state);
}

Steinberg::tresult PLUGIN_API GuardedVst3Component::initialize (Steinberg::FUnknown* context)
{
    return inner.initialize (context);
}

Steinberg::tresult PLUGIN_API GuardedVst3Component::terminate()
{
    return inner.terminate();
}

Steinberg::tresult PLUGIN_API GuardedVst3Component::getControllerClassId (Steinberg::TUID classId)
{
    return inner.getControllerClassId (classId);
}

Steinberg::tresult PLUGIN_API GuardedVst3Component::setIoMode (Steinberg::Vst::IoMode mode)
{
    return inner.setIoMode (mode);
}

Steinberg::int32 PLUGIN_API GuardedVst3Component::getBusCount (Steinberg::Vst::MediaType type,
                                                               Steinberg::Vst::BusDirection dir)
{
    return inner.getBusCount (type, dir);
}

Steinberg::tresult PLUGIN_API GuardedVst3Component::getBusInfo (Steinberg::Vst::MediaType type,
                                                                Steinberg::Vst::BusDirection dir,
                                                                Steinberg::int32 index,
                                                                Steinberg::Vst::BusInfo& bus)
{
    return inner.getBusInfo (type, dir, index, bus);
}

Steinberg::tresult PLUGIN_API GuardedVst3Component::getRoutingInfo (Steinberg::Vst::RoutingInfo& inInfo,
                                                                    Steinberg::Vst::RoutingInfo& outInfo)
{
    return inner.getRoutingInfo (inInfo, outInfo);
}

Steinberg::tresult PLUGIN_API GuardedVst3Component::activateBus (Steinberg::Vst::MediaType type,
                                                                 Steinberg::Vst::BusDirection dir,
                                                                 Steinberg::int32 index,
                                                                 Steinberg::TBool state)
{
    return inner.activateBus (type, dir, index, state);
}

Steinberg::tresult PLUGIN_API GuardedVst3Component::setActive (Steinberg::TBool state)
{
    return inner.setActive (state);
}

/*
 * Takes the instance's own saved state, pulls out its VST3 component block, and builds damaged
 * copies of it whose headers, sizes, offsets or counts disagree with the bytes actually present.
 * Each copy is put into the host state in place of the component, using StateCheck's helpers, and
 * restored. After every damaged restore the parameter values must equal a snapshot taken just
 * before, which shows the state was refused. Three sound wrappings of the same block, each with
 * the first knob's text edited, must then still restore that knob. A std::string serves as the
 * byte buffer, so substr and concatenation can splice headers, trailers and fields.
 */
#include "DamagedStateCheck.h"

#include "HostChecks.h"
#include "StateCheck.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

using HostChecks::report;

namespace
{
using Bytes = std::string;

// The length is passed explicitly, so zero bytes inside the state are kept rather than ending the
// string.
Bytes bytesOf (const juce::MemoryBlock& block)
{
    return Bytes (static_cast<const char*> (block.getData()), block.getSize());
}

juce::MemoryBlock blockOf (const Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

// Writes the value most significant byte first into bytes at to at + 3; the caller must keep at +
// 4 within the size, because operator[] does no bounds check.
void putBigEndian32 (Bytes& bytes, size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (char) (value >> (24 - 8 * i));
}

// Writes count bytes, lowest byte first, and drops any higher bytes: littleEndian (48, 8) is the
// byte 48 followed by seven zero bytes.
Bytes littleEndian (std::uint64_t value, int count)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes += (char) (value >> (8 * i));
    return bytes;
}

constexpr size_t vstWHeader = 16;       // "VstW", header length, version, bypass
constexpr size_t bankChunkSizeAt = 156; // in the fxBank after the VstW header
constexpr size_t trailerEnd = 23;       // 64-bit tree size + "JUCEPrivateData"

/** The component state with its private-data tree replaced (sizes kept consistent). */
Bytes withPrivateTree (const Bytes& component, const Bytes& tree)
{
    // The 64-bit tree size sits just before the 15-character marker at the very end, so it starts
    // trailerEnd (23) bytes from the end.
    const auto oldTreeSize =
        (size_t) juce::ByteOrder::littleEndianInt64 (component.data() + component.size() - trailerEnd);
    // The tree lies directly before its size field, so it starts trailerEnd + oldTreeSize bytes
    // from the end. Everything before it is kept, and the new tree gets a size field that matches
    // its real length.
    const auto treeStart = component.size() - trailerEnd - oldTreeSize;
    return component.substr (0, treeStart) + tree + littleEndian (tree.size(), 8) + "JUCEPrivateData";
}

/** A "VST3" preset file as the client reads it: the chunk list's offset sits at byte 40. */
Bytes presetWithList (std::uint32_t listOffset, const Bytes& list)
{
    // Four magic bytes, 36 zero bytes up to byte 40, the offset in four little-endian bytes, then
    // four more zeros. The list therefore begins at byte 48, and presetWithList (x, {}) is exactly
    // 48 bytes long.
    return "VST3" + Bytes (36, '\0') + littleEndian (listOffset, 4) + Bytes (4, '\0') + list;
}
} // namespace

DamagedStateCheck::DamagedStateCheck (juce::AudioPluginInstance& instanceToCheck)
    : instance (instanceToCheck)
{
}

std::vector<float> DamagedStateCheck::parameterValues() const
{
    std::vector<float> values;
    for (auto* p : instance.getParameters())
        values.push_back (p->getValue());
    return values;
}

void DamagedStateCheck::restore (const juce::MemoryBlock& hostState)
{
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    // Serves the host's message loop for 200 ms, so messages the restore leaves for this thread
    // are handled before the caller reads parameter values.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}

bool DamagedStateCheck::run()
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    const auto component = bytesOf (StateCheck::componentOf (hostState));

    // Guards every fixed offset used below. The state must be longer than 199 bytes (16 for the
    // VstW header, 160 so the chunk size at bank offset 156 fits, 23 for the trailer), start with
    // VstW and end with the marker.
    if (! report (component.size() > vstWHeader + 160 + trailerEnd && component.rfind ("VstW", 0) == 0
                      && component.substr (component.size() - 15) == "JUCEPrivateData",
                  "the VST3 component state is a VstW bank ending in JUCE's private data ("
                      + juce::String ((int) component.size()) + " bytes)"))
        return false;

    // The same bytes without the VstW header, which is the bank that begins at byte 16; the cases
    // that damage a bare bank start from this.
    const auto bank = component.substr (vstWHeader);

    // Each would make JUCE's VST3 client read outside the state, allocate or loop by a count
    // the bytes do not hold: a crash or a hang of the host before the guard.
    const struct
    {
        const char* what;
        std::function<Bytes()> make;
    } cases[] = {
        { "VstW header length 0x7ffffff0",
          [&]
          {
              auto bytes = component;
              // Byte 4 is the header length field, right after the four magic bytes.
              putBigEndian32 (bytes, 4, 0x7ffffff0);
              return bytes;
          } },
        { "CcnK bank whose chunk size is 0xffffff00",
          [&]
          {
              auto bytes = bank;
              putBigEndian32 (bytes, bankChunkSizeAt, 0xffffff00);
              return bytes;
          } },
        { "VstW cut after its header", [&] { return component.substr (0, 12); } },
        { "VstW cut inside the bank header", [&] { return component.substr (0, 100); } },
        { "CcnK bank cut inside its header", [&] { return bank.substr (0, 100); } },
        { "private data larger than the state",
          [&]
          {
              // Keeps the tree but writes a size of 2^40 in front of the marker, far more than the
              // state holds.
              return component.substr (0, component.size() - trailerEnd) + littleEndian (1ull << 40, 8)
                     + "JUCEPrivateData";
          } },
        { "private data claiming 2^31-1 properties",
          [&] {
              // withPrivateTree keeps the outer size field honest, so only the count inside the
              // replacement tree disagrees with its bytes.
              return withPrivateTree (component, Bytes ("JUCEPrivateData") + '\0' + "\x04\xff\xff\xff\x7f");
          } },
        { "private data claiming 2^31-1 children",
          [&] {
              return withPrivateTree (component,
                                      Bytes ("JUCEPrivateData") + '\0' + '\0' + "\x04\xff\xff\xff\x7f");
          } },
        { "VST3 preset whose chunk list lies past the end", [&] { return presetWithList (0x7ffffff0, {}); } },
        { "VST3 preset whose chunk starts before the state",
          [&]
          {
              // A list at byte 48 with one Comp entry. Its offset is (std::uint64_t) -16, which
              // wraps to 2^64 - 16, and its size is 32.
              return presetWithList (48, "List" + littleEndian (1, 4) + "Comp"
                                             + littleEndian ((std::uint64_t) -16, 8) + littleEndian (32, 8));
          } },
        { "a state ending in a UTF-8 lead byte", [&] { return Bytes (40, 'x') + "\xf0"; } },
    };

    // Away from the defaults, so that a state that restored anything would show.
    for (auto* p : instance.getParameters())
        if (! p->isBoolean())
            p->setValueNotifyingHost (0.37f);

    // Lets the edits above settle before the state is saved again. Every case is then built around
    // a state that differs from the defaults, and before is the snapshot each refused restore must
    // leave untouched.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    instance.getStateInformation (hostState);
    const auto before = parameterValues();
    bool ok = true;

    for (const auto& c : cases)
    {
        std::cout << "     restoring: " << c.what << std::endl;
        restore (StateCheck::withComponent (hostState, blockOf (c.make())));
        // The report sits on the left of && so every remaining case still runs and prints after a
        // failure.
        ok = report (parameterValues() == before, juce::String ("refused, parameters unchanged: ") + c.what)
             && ok;
    }

    // The guard must not refuse a sound state in any wrapping the client reads: one knob
    // changed in the plug-in's own block, and each wrapping restores it.
    auto sound = bytesOf (StateCheck::componentOf (hostState));
    // The 19 characters replaced below are exactly this element. When it is not found, no edit is
    // made and every sound case reports a failure through the knobAt test.
    const auto knobAt = sound.find ("<Knob0>0.37</Knob0>");

    const struct
    {
        const char* what;
        const char* knobText;
        float expected;
        std::function<Bytes (const Bytes&)> wrap;
    } soundCases[] = {
        { "the VstW bank this client writes", "0.55", 0.55f, [] (const Bytes& c) { return c; } },
        { "a bare CcnK bank, as VST2-era projects hold it", "0.66", 0.66f,
          [] (const Bytes& c) { return c.substr (vstWHeader); } },
        { "a VST3 preset file around the VstW bank", "0.77", 0.77f,
          [] (const Bytes& c)
          {
              // The bank is placed at byte 48, where presetWithList's header ends, and the list
              // follows it: a 4000-byte bank puts the list at 4048.
              const auto listOffset = (std::uint32_t) (48 + c.size());
              // Takes the first 48 bytes of a header that holds the right offset, then adds the
              // bank, then a list whose one Comp entry points back at byte 48 with the bank's
              // exact size.
              return presetWithList (listOffset, {}).substr (0, 48) + c + "List" + littleEndian (1, 4)
                     + "Comp" + littleEndian (48, 8) + littleEndian (c.size(), 8);
          } },
    };

    for (const auto& c : soundCases)
    {
        auto changed = sound;

        if (knobAt != Bytes::npos)
            changed.replace (knobAt, 19,
                             juce::String ("<Knob0>" + juce::String (c.knobText) + "</Knob0>").toStdString());

        restore (StateCheck::withComponent (hostState, blockOf (c.wrap (changed))));
        // Parameter 0 is compared with the value written into Knob0, so the check passes only when
        // that element restores the first parameter.
        const auto knob0 = instance.getParameters()[0]->getValue();
        ok = report (knobAt != Bytes::npos && std::abs (knob0 - c.expected) < 1.0e-4f,
                     juce::String ("a sound state still restores: ") + c.what + " (Knob0 "
                         + juce::String (knob0) + ", expected " + c.knobText + ")")
             && ok;
    }

    return ok;
}

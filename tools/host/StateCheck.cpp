/*
 * Checks the plug-in's saved state against what a host needs. unwrap peels the host's state (a
 * JUCE VST3 XML wrapper or a bare VST2 bank) down to the "VC2!" block that holds the plug-in's XML
 * document. componentStateOf and withComponent take the base64 IComponent child out of the wrapper
 * and put it back, so that replaceInState can edit bytes inside it. run() goes in order: the
 * defaults of a fresh instance, distinct values saved and restored, a Deactivate flag injected by
 * byte replacement, and a mostly-zero state that must be ignored. Each result is compared with
 * golden fixture files and by restoring into new instances.
 */
#include "StateCheck.h"

#include "HostChecks.h"

#include <cmath>
#include <iostream>

using HostChecks::report;

namespace
{
// Knob0 to Knob8, then the switches bypass, 60 Hz, 120 Hz, EQ before compressor: all away
// from their defaults and from each other.
const std::vector<float> distinctValues = { 0.12f, 0.23f, 0.34f, 0.45f, 0.56f, 0.67f, 0.78f,
                                            0.89f, 0.91f, 1.0f,  1.0f,  1.0f,  1.0f };

// Six knobs at 0: the empty-preset rule must ignore a state like this.
const std::vector<float> mostlyZeroValues = { 0.0f,  0.0f,  0.0f, 0.0f, 0.0f, 0.0f, 0.78f,
                                              0.89f, 0.91f, 1.0f, 1.0f, 1.0f, 1.0f };

// The document's child order: nine knobs, then Deactivate (which is no parameter), the three
// switches, and Bypass last. The parameter order puts bypass straight after the knobs instead.
const juce::StringArray childOrder = { "Knob0", "Knob1", "Knob2",      "Knob3", "Knob4", "Knob5",  "Knob6",
                                       "Knob7", "Knob8", "Deactivate", "Hz60",  "Hz120", "EqComp", "Bypass" };

// Only the first 13 of an instance's parameters are compared; any that follow them are left out.
constexpr int pluginParameters = 13;

// Reads four bytes big-endian; the caller must already have checked the size.
std::uint32_t bigEndianAt (const juce::MemoryBlock& data, size_t offset)
{
    return juce::ByteOrder::bigEndianInt (static_cast<const char*> (data.getData()) + offset);
}

// False when fewer than four bytes follow offset, so short blocks never read past their end.
bool magicAt (const juce::MemoryBlock& data, size_t offset, const char* magic)
{
    return data.getSize() >= offset + 4
           && std::memcmp (static_cast<const char*> (data.getData()) + offset, magic, 4) == 0;
}

// xml keeps whatever parsed, even under another tag. The block is filled only for a
// VST3PluginState root with an IComponent child. A bare VST2 bank fails to parse and leaves xml
// null, which is how callers tell the two layouts apart.
juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState,
                                    std::unique_ptr<juce::XmlElement>& xml)
{
    xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        return {};

    juce::MemoryBlock component;
    if (auto* child = xml->getChildByName ("IComponent"))
        component.fromBase64Encoding (child->getAllSubText());
    return component;
}

// The XML text of a "VC2!" block (which holds zero bytes in its length field).
juce::String textOf (const juce::MemoryBlock& block)
{
    // A block is "VC2!", a four-byte length, the text and a closing zero. So the text starts at
    // byte 8 and is size - 9 bytes long: a 20-byte block gives 11 bytes of text.
    if (block.getSize() < 9)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

juce::String firstBytes (const juce::MemoryBlock& data)
{
    // At most 48 bytes, shown in failure messages.
    return juce::String::toHexString (data.getData(), juce::jmin ((int) data.getSize(), 48));
}

juce::MemoryBlock replaceBytes (const juce::MemoryBlock& data, const juce::String& from,
                                const juce::String& to)
{
    // Equal byte lengths leave every length field in the bank and wrapper valid.
    jassert (from.getNumBytesAsUTF8() == to.getNumBytesAsUTF8());
    std::string bytes (static_cast<const char*> (data.getData()), data.getSize());
    const auto at = bytes.find (from.toStdString());

    // Empty when from is absent; only its first occurrence is replaced.
    if (at == std::string::npos)
        return {};

    bytes.replace (at, from.getNumBytesAsUTF8(), to.toStdString());
    return juce::MemoryBlock (bytes.data(), bytes.size());
}
} // namespace

StateCheck::StateCheck (InstanceFactory factory, const juce::File& fixturesFolder, bool writeMissingFixtures)
    : create (std::move (factory)),
      fixtures (fixturesFolder),
      writeMissing (writeMissingFixtures)
{
}

bool StateCheck::waitFor (const std::function<bool()>& condition)
{
    // Pumps the message loop in 20 ms steps for about five seconds at most. It then tests once
    // more, so the result reflects the final state.
    for (int waited = 0; waited < 5000 && ! condition(); waited += 20)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    return condition();
}

// Bank layout from base: "CcnK" at 0, "FBCh" at 8, the chunk size big-endian at 156, and the chunk
// at 160. Under the VST3 wrapper base is 16, so the size is read at 172 and the chunk starts at
// 176.
juce::MemoryBlock StateCheck::unwrap (const juce::MemoryBlock& hostState)
{
    std::unique_ptr<juce::XmlElement> xml;
    auto component = componentStateOf (hostState, xml);
    size_t base = 0;

    if (xml != nullptr)
    {
        // The VST3 client puts its own header in front of the VST2-compatible bank.
        if (! magicAt (component, 0, "VstW"))
            return {};

        base = 16;
    }
    else
    {
        component = hostState;
    }

    // The bank must hold its whole 160-byte header before the size field is read.
    if (! magicAt (component, base, "CcnK") || ! magicAt (component, base + 8, "FBCh")
        || component.getSize() < base + 160)
        return {};

    const auto size = (size_t) bigEndianAt (component, base + 156);

    if (component.getSize() < base + 160 + size || size < 9)
        return {};

    // The VST3 client appends its own private data (bypass, program) after the block.
    const auto* chunk = static_cast<const char*> (component.getData()) + base + 160;
    // The chunk's own text length is little-endian, unlike the bank's size.
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (chunk + 4);

    // The text must fit inside the chunk and end in a zero at byte length + 8.
    if (std::memcmp (chunk, "VC2!", 4) != 0 || length + 9 > size || chunk[length + 8] != 0)
        return {};

    // Exactly the "VC2!" block, without the client's trailing private data, so blocks from both
    // layouts compare equal.
    return juce::MemoryBlock (chunk, length + 9);
}

juce::MemoryBlock StateCheck::replaceInState (const juce::MemoryBlock& hostState, const juce::String& from,
                                              const juce::String& to)
{
    std::unique_ptr<juce::XmlElement> xml;
    const auto component = componentStateOf (hostState, xml);

    // A bare bank is edited in place; a wrapped one is edited inside its decoded component and
    // then re-encoded.
    if (xml == nullptr)
        return replaceBytes (hostState, from, to);

    const auto changed = replaceBytes (component, from, to);
    return changed.isEmpty() ? juce::MemoryBlock() : withComponent (hostState, changed);
}

juce::MemoryBlock StateCheck::componentOf (const juce::MemoryBlock& hostState)
{
    std::unique_ptr<juce::XmlElement> xml;
    return componentStateOf (hostState, xml);
}

juce::MemoryBlock StateCheck::withComponent (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    // Empty when hostState is no VST3 wrapper with an IComponent child.
    auto* child = xml != nullptr && xml->hasTagName ("VST3PluginState") ? xml->getChildByName ("IComponent")
                                                                          : nullptr;

    if (child == nullptr)
        return {};

    // Old text is removed first, so the child holds only the new base64.
    child->deleteAllTextElements();
    child->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

void StateCheck::setParameters (juce::AudioPluginInstance& instance, const std::vector<float>& values)
{
    const auto& parameters = instance.getParameters();

    // Values beyond the parameter count are ignored. Each set is wrapped in a gesture, as a host's
    // automation would send it.
    for (size_t i = 0; i < values.size() && (int) i < parameters.size(); ++i)
    {
        auto* p = parameters[(int) i];
        p->beginChangeGesture();
        p->setValueNotifyingHost (values[i]);
        p->endChangeGesture();
    }
}

bool StateCheck::compareWithGolden (const juce::MemoryBlock& block, const juce::String& fileName)
{
    const auto file = fixtures.getChildFile (fileName);

    // A missing golden is written only when writing is allowed and the block is non-empty, and
    // that counts as a pass.
    if (! file.existsAsFile() && writeMissing && ! block.isEmpty())
    {
        file.replaceWithData (block.getData(), block.getSize());
        return report (true, "golden " + fileName + " written (" + juce::String ((int) block.getSize())
                                 + " bytes)");
    }

    juce::MemoryBlock golden;
    file.loadFileAsData (golden);
    // The message quotes the block's text, so a failure shows what was saved.
    return report (golden == block,
                   "state block equals the golden " + fileName + ": " + textOf (block).quoted());
}

bool StateCheck::checkChildren (const juce::MemoryBlock& block, const juce::StringArray& expectedTexts,
                                const juce::String& what)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    juce::StringArray names, texts;

    if (xml != nullptr)
    {
        for (auto* child : xml->getChildIterator())
        {
            // A child with attributes gets "(attributes)" appended to its name, so it can never
            // match childOrder.
            names.add (child->getTagName() + (child->getNumAttributes() > 0 ? "(attributes)" : ""));
            texts.add (child->getAllSubText());
        }
    }

    // Passes only for a Root element without attributes whose children match childOrder exactly,
    // in order.
    bool ok =
        xml != nullptr && xml->hasTagName ("Root") && xml->getNumAttributes() == 0 && names == childOrder;

    // Knob texts are numbers within 0.005 of the value; the others are exact.
    for (int i = 0; ok && i < childOrder.size(); ++i)
        ok = i < 9 ? std::abs (texts[i].getFloatValue() - expectedTexts[i].getFloatValue()) < 0.005f
                   : texts[i] == expectedTexts[i];

    // A knob "0.0100001" passes against "0.01"; a switch text such as "1.0" would fail against
    // "1".
    return report (ok,
                   what + ": Root holds " + names.joinIntoString (",") + " = " + texts.joinIntoString (","));
}

bool StateCheck::run()
{
    bool ok = true;

    // A fresh instance: the defaults, in their order, as in the golden copy.
    auto first = create();
    if (first == nullptr)
        return report (false, "instance for the state checks");

    juce::MemoryBlock state;
    first->getStateInformation (state);
    // An empty block here fails every later comparison against defaultBlock.
    const auto defaultBlock = unwrap (state);
    std::unique_ptr<juce::XmlElement> outer;
    const auto component = componentStateOf (state, outer);
    // Both byte prefixes are printed, so a failed unwrap shows which layout was met.
    ok = report (! defaultBlock.isEmpty(), "the wrapped state unwraps to a \"VC2!\" block (host state starts "
                                               + firstBytes (state) + "; component state starts "
                                               + firstBytes (component) + ")")
         && ok;
    // Defaults: every knob at 0.01 except Knob1 at 0, and every switch, Deactivate and Bypass at
    // 0.
    ok = checkChildren (
             defaultBlock,
             { "0.01", "0", "0.01", "0.01", "0.01", "0.01", "0.01", "0.01", "0.01", "0", "0", "0", "0", "0" },
             "fresh instance")
         && ok;
    ok = compareWithGolden (defaultBlock, "state-default.bin") && ok;

    // Distinct values: saved, then restored into a new instance, parameter by parameter.
    setParameters (*first, distinctValues);
    // Deactivate stays "0" because no parameter sets it; Bypass comes from the tenth value.
    const juce::StringArray distinctTexts = { "0.12", "0.23", "0.34", "0.45", "0.56", "0.67", "0.78",
                                              "0.89", "0.91", "0",    "1",    "1",    "1",    "1" };
    juce::MemoryBlock distinctBlock;
    // The state can lag behind parameter changes, so it is polled until the switches show. The
    // last state read stays in state and is the one restored below.
    waitFor (
        [&]
        {
            first->getStateInformation (state);
            distinctBlock = unwrap (state);
            return textOf (distinctBlock).contains ("<Bypass>1</Bypass>")
                   && textOf (distinctBlock).contains ("<Hz60>1</Hz60>");
        });
    ok = checkChildren (distinctBlock, distinctTexts, "after setting distinct values") && ok;
    ok = compareWithGolden (distinctBlock, "state-distinct.bin") && ok;

    auto second = create();
    second->setStateInformation (state.getData(), (int) state.getSize());
    const auto& saved = first->getParameters();
    const auto& restored = second->getParameters();
    // A restore may apply later, so the 13 values are polled until each is within 1e-6 of the
    // saved ones.
    const bool same = waitFor (
        [&]
        {
            for (int i = 0; i < pluginParameters; ++i)
                if (std::abs (saved[i]->getValue() - restored[i]->getValue()) > 1.0e-6f)
                    return false;
            return true;
        });

    juce::String values;
    for (int i = 0; i < pluginParameters; ++i)
        values << restored[i]->getValue() << (i + 1 < pluginParameters ? "," : "");

    ok = report (same, "a new instance restores every parameter: " + values) && ok;

    juce::MemoryBlock again;
    second->getStateInformation (again);
    // Resaving the restored instance must give the same block byte for byte.
    ok = report (unwrap (again) == distinctBlock, "the restored instance saves the same block") && ok;

    // Deactivate is no parameter: it travels in the state only.
    const auto deactivated =
        replaceInState (state, "<Deactivate>0</Deactivate>", "<Deactivate>1</Deactivate>");
    // If the text was not found, deactivated is empty and the check below fails.
    auto third = create();
    third->setStateInformation (deactivated.getData(), (int) deactivated.getSize());
    third->getStateInformation (again);
    ok = report (! deactivated.isEmpty() && textOf (unwrap (again)).contains ("<Deactivate>1</Deactivate>"),
                 "a restored \"Deactivate\" 1 is saved again")
         && ok;

    // The empty-preset rule: six knobs at 0 and the whole state is ignored.
    setParameters (*first, mostlyZeroValues);
    // Knob0 to Knob5 are at 0; the wait is over once the state shows Knob5 at 0.
    waitFor (
        [&]
        {
            first->getStateInformation (state);
            return textOf (unwrap (state)).contains ("<Knob5>0</Knob5>");
        });
    auto fourth = create();
    fourth->setStateInformation (state.getData(), (int) state.getSize());
    // Gives any delayed apply of the state 300 ms to show.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    // VST2 has no parameter defaults: a fresh instance shows them.
    auto fresh = create();
    // A fresh instance supplies the defaults to compare with, since VST2 parameters carry none.
    bool untouched = fresh != nullptr;
    values.clear();
    for (int i = 0; i < pluginParameters; ++i)
    {
        auto* p = fourth->getParameters()[i];
        untouched = untouched && std::abs (p->getValue() - fresh->getParameters()[i]->getValue()) < 1.0e-6f;
        values << p->getValue() << (i + 1 < pluginParameters ? "," : "");
    }

    fourth->getStateInformation (again);
    // Passes only when every parameter still shows its default and the resaved block equals the
    // default block.
    ok = report (untouched && unwrap (again) == defaultBlock,
                 "a state with six knobs at 0 is ignored while ZeroPreset is on: " + values
                     + (untouched ? " (defaults)" : " (not the defaults)") + " "
                     + juce::String ((int) unwrap (again).getSize()) + "/"
                     + juce::String ((int) defaultBlock.getSize()) + " "
                     + textOf (unwrap (state)).fromFirstOccurrenceOf ("<Root>", true, false).quoted() + " -> "
                     + textOf (unwrap (again)).fromFirstOccurrenceOf ("<Root>", true, false).quoted())
         && ok;

    return ok;
}

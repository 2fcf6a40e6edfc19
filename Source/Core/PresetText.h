#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

/** Reading the XML of host state blocks and preset files, which come from outside: a host's
    project, a file anyone may have edited.

    JUCE's XML parser descends one call per nesting level without a limit, so a deeply nested
    text would overflow the stack. A text is therefore checked first with a strict reading of
    its own: only plain UTF-8 XML (elements, quoted attributes, text, named and numeric
    character references, comments, CDATA, processing instructions before the root element; no
    document type), nested no deeper than deepestNesting. Anything else "does not parse": the
    parser also loops for ever on a processing instruction followed by text inside an element,
    and misreads broken UTF-8.

    Pure functions without state; any thread.
*/
namespace PresetText
{
constexpr int deepestNesting = 32;

/** The knob tags run from "Knob0" to "Knob8". */
constexpr int knobSlots = 9;

/** Whether the text passes the check above (the whole root element, the text after it is not
    looked at, as the parser does not either).
*/
bool isPlainShallowXml (const juce::String& text);

/** The root element of the text; nullptr when the text fails the check or does not parse. */
std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text);

/** The root element of a host state block: "VC2!", a little-endian length, then that many
    bytes of UTF-8 XML (fewer when the block ends first). nullptr for anything else.
*/
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);

/** The root element of a preset file's text, read from the first "<Root>" that is not at its
    very start; nullptr when there is none or it does not parse.
*/
std::unique_ptr<juce::XmlElement> parsePresetText (const juce::String& text);

/** A preset file's bytes as clean UTF-8 text:
    - with a UTF-16 byte-order mark (either order): the code units after it, surrogate pairs
      joined; a lone byte at the end is ignored;
    - otherwise, after an optional UTF-8 byte-order mark: the bytes themselves when they are
      well-formed UTF-8, else every byte read as Windows-1252 (as hand-edited files on that
      system are written); its five unassigned bytes become U+FFFD.
    @returns the UTF-8 text; nullopt for what cannot be decoded safely: a NUL character, or an
             unpaired UTF-16 surrogate
*/
std::optional<std::string> decodePresetFile (const std::string& bytes);

/** The root element of a preset file's bytes: decodePresetFile, then parsePresetText.
    nullptr when the bytes cannot be decoded or the text does not parse.
*/
std::unique_ptr<juce::XmlElement> parsePresetFile (const std::string& bytes);

/** The knob of a child element tagged "Knob" and decimal digits: the index, when below both
    knobCount and knobSlots; nullopt for any other tag, however many digits it has.
*/
std::optional<int> knobIndex (const juce::XmlElement& child, int knobCount);

//==============================================================================
/** What a host state holds besides the knobs. */
struct HostSwitches
{
    bool deactivated = false;
    std::array<int, 4> buttonState {}; ///< bypass, 60 Hz, 120 Hz, EQ before compressor
};

/** The element "Root" with Knob0, Knob1, … holding the positions as FloatToString writes them;
    with hostSwitches (a host state) a NaN position is written "0", and "Deactivate", "Hz60",
    "Hz120", "EqComp" and "Bypass" follow.
*/
std::unique_ptr<juce::XmlElement> makeRoot (const std::vector<float>& knobPositions,
                                            const HostSwitches* hostSwitches);

/** What a host state or preset document sets. A host state uses "Deactivate", a preset
    "AutoGain"; each ignores the other's.
*/
struct Settings
{
    std::vector<const juce::XmlElement*> knobs;  ///< the knob children, in document order
    std::array<std::optional<bool>, 4> switches; ///< bypass, 60 Hz, 120 Hz, EQ before compressor
    bool deactivate = false;                     ///< a "Deactivate" child holds "1"
    std::optional<bool> autoGain;                ///< from the last "AutoGain" child
};

/** Reads root's children: a switch takes its last child with any text ("1" is on, anything
    else off); the knob children stay in the document, for the caller to apply one by one.
*/
Settings readSettings (const juce::XmlElement& root, int knobCount);

/** A preset file's text: JUCE's XML header, CR LF line ends, lines wrapped at 5000. */
std::string presetFileText (const juce::XmlElement& root);

/** The knob children whose text is a number at or below 0 (the ZeroPreset rule counts them). */
int countZeroKnobs (const juce::XmlElement& root, int knobCount);
} // namespace PresetText

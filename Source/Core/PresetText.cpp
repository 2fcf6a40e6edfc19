#include "PresetText.h"

#include "Core/Conversions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <string>

namespace PresetText
{
namespace
{
bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

bool startsWith (const char* p, const char* prefix) noexcept
{
    return std::strncmp (p, prefix, std::strlen (prefix)) == 0;
}

bool isHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks the text the way JUCE's parser reads it, but refuses every construct where that
// parser would skip characters in a way this walk cannot follow exactly, so the nesting
// counted here is the nesting the parser will recurse into.
class StrictReader
{
public:
    explicit StrictReader (const char* textToRead)
        : p (textToRead)
    {
    }

    bool read()
    {
        if (! skipMarkup())
            return false;

        if (*p != '<' || ! isNameChar (p[1]))
            return false;

        int depth = 0;

        for (;;)
        {
            // p is at the '<' of a start tag.
            bool opened = false;

            if (! readStartTag (opened))
                return false;

            if (opened && ++depth > deepestNesting)
                return false;

            // Content up to the next start tag, or closing tags back to the root's.
            for (;;)
            {
                if (depth == 0)
                    return true;

                if (! readContent())
                    return false;

                if (startsWith (p, "</"))
                {
                    p = std::strchr (p, '>');

                    if (p == nullptr)
                        return false;

                    ++p;
                    --depth;
                    continue;
                }

                break; // a start tag
            }
        }
    }

private:
    // Blanks, comments and processing instructions, as the parser skips them between items.
    bool skipMarkup()
    {
        for (;;)
        {
            while (isBlank (*p))
                ++p;

            if (! skipComment (p) || ! skipInstruction (p))
                return false;

            if (! startsWith (p, "<!--") && ! startsWith (p, "<?") && ! isBlank (*p))
                return true;
        }
    }

    static bool skipComment (const char*& at)
    {
        if (! startsWith (at, "<!--"))
            return true;

        const char* end = std::strstr (at + 4, "-->");

        if (end == nullptr)
            return false;

        at = end + 3;
        return true;
    }

    static bool skipInstruction (const char*& at)
    {
        if (! startsWith (at, "<?"))
            return true;

        const char* end = std::strstr (at + 2, "?>");

        if (end == nullptr)
            return false;

        at = end + 2;
        return true;
    }

    // "&amp;" and the other names, "&#123;", "&#x1F;": the forms the parser reads to exactly
    // their ';'.
    bool skipReference()
    {
        const char* q = p + 1;

        if (*q == '#' && (q[1] == 'x' || q[1] == 'X'))
        {
            q += 2;
            const char* digits = q;

            while (isHexDigit (*q) && q - digits < 9)
                ++q;

            if (q == digits || q - digits > 8 || *q != ';')
                return false;
        }
        else if (*q == '#')
        {
            ++q;
            const char* digits = q;

            while (*q >= '0' && *q <= '9' && q - digits < 13)
                ++q;

            if (q == digits || q - digits > 12 || *q != ';')
                return false;
        }
        else
        {
            const char* name = q;

            while (isNameChar (*q))
                ++q;

            if (q == name || *q != ';')
                return false;
        }

        p = q + 1;
        return true;
    }

    // From '<' to the end of the start tag; opened is false for an empty-element tag.
    bool readStartTag (bool& opened)
    {
        ++p;

        if (! isNameChar (*p))
            return false;

        while (isNameChar (*p))
            ++p;

        for (;;)
        {
            while (isBlank (*p))
                ++p;

            if (p[0] == '/' && p[1] == '>')
            {
                p += 2;
                opened = false;
                return true;
            }

            if (*p == '>')
            {
                ++p;
                opened = true;
                return true;
            }

            if (! isNameChar (*p))
                return false;

            while (isNameChar (*p))
                ++p;

            while (isBlank (*p))
                ++p;

            if (*p++ != '=')
                return false;

            while (isBlank (*p))
                ++p;

            const char quote = *p;

            if (quote != '"' && quote != '\'')
                return false;

            ++p;

            while (*p != quote)
            {
                if (*p == 0)
                    return false;

                if (*p == '&')
                {
                    if (! skipReference())
                        return false;
                }
                else
                {
                    ++p;
                }
            }

            ++p;
        }
    }

    // Text, references, comments and CDATA, up to the next start or end tag.
    bool readContent()
    {
        for (;;)
        {
            if (*p == 0)
                return false;

            if (*p == '&')
            {
                if (! skipReference())
                    return false;

                continue;
            }

            if (*p != '<')
            {
                ++p;
                continue;
            }

            if (startsWith (p, "<!--"))
            {
                if (! skipComment (p))
                    return false;

                continue;
            }

            // Inside an element the parser skips a processing instruction, then steps back to
            // read the text after it and meets the instruction again, for ever.
            if (startsWith (p, "<?"))
                return false;

            if (startsWith (p, "<![CDATA["))
            {
                const char* end = std::strstr (p + 9, "]]>");

                if (end == nullptr)
                    return false;

                p = end + 3;
                continue;
            }

            if (p[1] == '/' || isNameChar (p[1]))
                return true;

            return false; // a document type inside, or a '<' that starts nothing
        }
    }

    const char* p;
};
} // namespace

bool isPlainShallowXml (const juce::String& text)
{
    // juce::String keeps whatever bytes it was made from; on broken UTF-8 the parser's own
    // character counting and stepping disagree, and it can loop for ever.
    const char* raw = text.toRawUTF8();

    if (! IsValidUtf8 (std::string (raw)))
        return false;

    return StrictReader (raw).read();
}

std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text)
{
    if (! isPlainShallowXml (text))
        return nullptr;

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (std::memcmp (bytes, "VC2!", 4) != 0 || length == 0 || length >= 0x80000000u)
        return nullptr;

    const auto available = (size_t) sizeInBytes - 8;
    const auto textLength = std::min ((size_t) length, available);
    return parseXml (juce::String::fromUTF8 (bytes + 8, (int) textLength));
}

std::unique_ptr<juce::XmlElement> parsePresetText (const juce::String& text)
{
    if (text.length() < 2)
        return nullptr;

    const int start = text.indexOf (1, "<Root>");

    if (start < 0)
        return nullptr;

    return parseXml (text.substring (start));
}

namespace
{
void appendUtf8 (std::string& out, uint32_t c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

std::optional<std::string> decodeUtf16 (const std::string& bytes, bool bigEndian)
{
    std::string out;
    out.reserve (bytes.size());

    const auto unitAt = [&] (size_t at)
    {
        const auto first = (uint32_t) (unsigned char) bytes[at];
        const auto second = (uint32_t) (unsigned char) bytes[at + 1];
        return bigEndian ? (first << 8) | second : (second << 8) | first;
    };

    for (size_t at = 2; at + 1 < bytes.size(); at += 2)
    {
        uint32_t c = unitAt (at);

        if (c >= 0xdc00 && c <= 0xdfff)
            return std::nullopt;

        if (c >= 0xd800 && c <= 0xdbff)
        {
            if (at + 3 >= bytes.size())
                return std::nullopt;

            const auto low = unitAt (at + 2);

            if (low < 0xdc00 || low > 0xdfff)
                return std::nullopt;

            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
            at += 2;
        }

        if (c == 0)
            return std::nullopt;

        appendUtf8 (out, c);
    }

    return out;
}

std::string decodeWindows1252 (const std::string& bytes)
{
    // 0x80 to 0x9f; 0xfffd where the code page assigns nothing.
    static const uint16_t high[32] = { 0x20ac, 0xfffd, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                       0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0xfffd, 0x017d, 0xfffd,
                                       0xfffd, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                       0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0xfffd, 0x017e, 0x0178 };
    std::string out;
    out.reserve (bytes.size() * 2);

    for (const char byte : bytes)
    {
        const auto b = (uint32_t) (unsigned char) byte;
        appendUtf8 (out, b >= 0x80 && b < 0xa0 ? high[b - 0x80] : b);
    }

    return out;
}
} // namespace

std::optional<std::string> decodePresetFile (const std::string& bytes)
{
    // Every way in must leave NULs out: JUCE's strings end at the first one, and its XML
    // parser then steps past the end of what it was given.
    if (bytes.size() >= 2
        && ((bytes[0] == '\xff' && bytes[1] == '\xfe') || (bytes[0] == '\xfe' && bytes[1] == '\xff')))
        return decodeUtf16 (bytes, bytes[0] == '\xfe');

    const size_t start = bytes.compare (0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    auto text = bytes.substr (start);

    if (text.find ('\0') != std::string::npos)
        return std::nullopt;

    // Only well-formed UTF-8 passes as it is: JUCE's own check lets overlong forms through,
    // which its strings then misread.
    if (IsValidUtf8 (text))
        return text;

    return decodeWindows1252 (text);
}

std::unique_ptr<juce::XmlElement> parsePresetFile (const std::string& bytes)
{
    if (bytes.size() > (size_t) std::numeric_limits<int>::max())
        return nullptr;

    const auto text = decodePresetFile (bytes);

    if (! text.has_value() || text->size() > (size_t) std::numeric_limits<int>::max())
        return nullptr;

    return parsePresetText (juce::String::fromUTF8 (text->data(), (int) text->size()));
}

std::optional<int> knobIndex (const juce::XmlElement& child, int knobCount)
{
    const auto name = child.getTagName();

    if (! name.startsWith ("Knob") || name.length() <= 4)
        return std::nullopt;

    const int limit = std::min (knobCount, knobSlots);
    int index = 0;

    for (auto p = name.getCharPointer() + 4; ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c < '0' || c > '9')
            return std::nullopt;

        // Any index at or past the limit is refused, so it never needs to grow beyond it.
        index = std::min (index * 10 + (int) (c - '0'), limit);
    }

    if (index >= limit)
        return std::nullopt;

    return index;
}
//==============================================================================
namespace
{
/** The switches' elements, in the order of GlobalData::buttonState. */
constexpr const char* switchChildren[] = { "Bypass", "Hz60", "Hz120", "EqComp" };
} // namespace

std::unique_ptr<juce::XmlElement> makeRoot (const std::vector<float>& knobPositions,
                                            const HostSwitches* hostSwitches)
{
    auto root = std::make_unique<juce::XmlElement> ("Root");

    for (size_t i = 0; i < knobPositions.size(); ++i)
    {
        const float value = knobPositions[i];
        const auto text = hostSwitches != nullptr && std::isnan (value) ? std::string ("0") : FloatToString (value);
        root->createNewChildElement ("Knob" + juce::String ((int) i))->addTextElement (text);
    }

    if (hostSwitches != nullptr)
    {
        root->createNewChildElement ("Deactivate")->addTextElement (hostSwitches->deactivated ? "1" : "0");

        // In the order of the state block: 60 Hz, 120 Hz, EQ before compressor, bypass.
        for (int k : { 1, 2, 3, 0 })
            root->createNewChildElement (switchChildren[k])
                ->addTextElement (IntToString (hostSwitches->buttonState[(size_t) k]));
    }

    return root;
}

std::string presetFileText (const juce::XmlElement& root)
{
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 5000;
    format.newLineChars = "\r\n";
    return root.toString (format).toStdString();
}

int countZeroKnobs (const juce::XmlElement& root, int knobCount)
{
    int count = 0;

    for (auto* child : root.getChildIterator())
    {
        if (! knobIndex (*child, knobCount).has_value())
            continue;

        const auto text = child->getAllSubText().toStdString();
        const auto value = StringToFloat (text);

        if (! text.empty() && value.has_value() && *value <= 0.0f)
            ++count;
    }

    return count;
}

Settings readSettings (const juce::XmlElement& root, int knobCount)
{
    Settings settings;

    for (auto* child : root.getChildIterator())
    {
        const auto name = child->getTagName();
        const auto text = child->getAllSubText();

        if (name == "Deactivate")
            settings.deactivate = settings.deactivate || text == "1";
        else if (name == "AutoGain")
            settings.autoGain = text == "1";
        else if (knobIndex (*child, knobCount).has_value())
            settings.knobs.push_back (child);

        for (size_t k = 0; k < settings.switches.size(); ++k)
            if (name == switchChildren[k] && text.isNotEmpty())
                settings.switches[k] = text == "1";
    }

    return settings;
}
} // namespace PresetText

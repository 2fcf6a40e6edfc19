#include "SettingsText.h"

#include <juce_core/juce_core.h>

namespace SettingsText
{
namespace
{
bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed (const std::string& text)
{
    size_t start = 0;
    size_t end = text.size();

    while (start < end && isBlank (text[start]))
        ++start;

    while (end > start && isBlank (text[end - 1]))
        --end;

    return text.substr (start, end - start);
}
} // namespace

std::string withCrLf (const std::string& text)
{
    std::string result;
    result.reserve (text.size() + text.size() / 8);

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            result += '\r';

        result += text[i];
    }

    return result;
}

std::string addressFromFile (const std::string& bytes)
{
    // Taken as text, the way juce::File::loadFileAsString reads it: a byte-order mark that an
    // editor put in front of the address is not part of it, and UTF-16 text is decoded. (The
    // decoder reads one character past the size: the string's terminating NUL is that one.)
    const auto text = juce::String::createStringFromData (bytes.c_str(), (int) bytes.size()).toStdString();
    return trimmed (text);
}

std::array<std::string, 5> guiSettingsValues (const std::string& text)
{
    std::array<std::string, 5> values;
    size_t from = 0;

    for (auto& value : values)
    {
        const auto semicolon = text.find (';', from);

        if (semicolon == std::string::npos)
            break;

        // Only this value's own piece: an "=" after its ";" belongs to the next one.
        const auto piece = text.substr (from, semicolon - from);
        const auto equals = piece.find ('=');
        const auto start = (equals == std::string::npos ? 0 : equals + 1) + 1;

        if (start < piece.size())
            value = trimmed (piece.substr (start));

        from = semicolon + 1;
    }

    return values;
}
} // namespace SettingsText

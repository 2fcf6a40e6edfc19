/*
 * Converts numbers to and from text in the C locale whatever the process locale is, and checks
 * UTF-8. Integer parsing clamps to int's range instead of failing, while float parsing reports no
 * result for text without a number or for overflow.
 */
#include "Conversions.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <locale.h>
#include <sstream>

namespace
{
// Built once and never freed: the conversions may still run while static objects are being
// destroyed at the end of the process.
locale_t classicCLocale()
{
    // If newlocale fails this holds null, and StringToFloat then returns nothing.
    static const locale_t locale = newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
    return locale;
}

bool isCSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

std::string IntToString (int value)
{
    char text[16] {};
    // Sixteen bytes hold the longest int text, "-2147483648", so to_chars cannot run out of room.
    const auto result = std::to_chars (text, text + sizeof (text), value);
    return std::string (text, result.ptr);
}

std::string FloatToString (float value)
{
    try
    {
        std::ostringstream stream;
        stream.imbue (std::locale::classic());
        stream << value;
        return stream.str();
    }
    catch (...)
    {
        // Any exception from the stream gives an empty string.
        return {};
    }
}

// Parsing stops at the first non-digit, so "  -12abc" gives -12, and text without digits gives 0.
int StringToInt (const std::string& text)
{
    size_t pos = 0;

    while (pos < text.size() && isCSpace (text[pos]))
        ++pos;

    bool negative = false;

    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';

    // Accumulated as a negative number, so INT_MIN needs no special case.
    long long value = 0;
    bool clamped = false;

    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    {
        if (clamped)
            continue;

        value = value * 10 - (text[pos] - '0');

        // Once past INT_MIN, later digits are still consumed but no longer accumulated.
        if (value < (long long) INT_MIN)
            clamped = true;
    }

    if (clamped)
        return negative ? INT_MIN : INT_MAX;

    if (negative)
        return (int) value;

    // "2147483648" accumulates to exactly INT_MIN without clamping and is clamped to INT_MAX here.
    return -value > (long long) INT_MAX ? INT_MAX : (int) -value;
}

std::optional<float> StringToFloat (const std::string& text)
{
    const auto locale = classicCLocale();

    if (locale == static_cast<locale_t> (nullptr))
        return std::nullopt;

    const char* start = text.c_str();
    char* end = nullptr;

    errno = 0;
    // Text after the number is ignored: "1.5x" gives 1.5.
    const float value = strtof_l (start, &end, locale);
    const int error = errno;

    if (end == start)
        return std::nullopt;

    // Overflow such as "1e50" gives nothing, while an underflowing "1e-50" keeps the tiny value
    // strtof_l returns.
    if (error == ERANGE && std::isinf (value))
        return std::nullopt;

    return value;
}

// Returns 0, with codePoint 0, at the end of the text, for a bad lead byte, a cut-off or broken
// continuation, an overlong form, a value above U+10FFFF or a surrogate.
size_t Utf8SequenceLength (const std::string& text, size_t at, uint32_t& codePoint)
{
    codePoint = 0;

    if (at >= text.size())
        return 0;

    const auto lead = (unsigned char) text[at];

    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }

    size_t length = 0;
    uint32_t value = 0;
    uint32_t smallest = 0;

    if (lead >= 0xc2 && lead <= 0xdf)
    {
        length = 2;
        value = lead & 0x1fu;
        smallest = 0x80;
    }
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        value = lead & 0x0fu;
        smallest = 0x800;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        value = lead & 0x07u;
        smallest = 0x10000;
    }
    else
    {
        return 0;
    }

    if (at + length > text.size())
        return 0;

    for (size_t k = 1; k < length; ++k)
    {
        const auto next = (unsigned char) text[at + k];

        if ((next & 0xc0u) != 0x80u)
            return 0;

        value = (value << 6) | (next & 0x3fu);
    }

    // e0 80 80 decodes to 0, below 0x800, so it is rejected as overlong.
    if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;

    codePoint = value;
    return length;
}

bool IsValidUtf8 (const std::string& text)
{
    uint32_t ignored = 0;

    // An empty string counts as valid.
    for (size_t at = 0; at < text.size();)
    {
        const auto length = Utf8SequenceLength (text, at, ignored);

        if (length == 0)
            return false;

        at += length;
    }

    return true;
}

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
        return {};
    }
}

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

        if (value < (long long) INT_MIN)
            clamped = true;
    }

    if (clamped)
        return negative ? INT_MIN : INT_MAX;

    if (negative)
        return (int) value;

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
    const float value = strtof_l (start, &end, locale);
    const int error = errno;

    if (end == start)
        return std::nullopt;

    if (error == ERANGE && std::isinf (value))
        return std::nullopt;

    return value;
}

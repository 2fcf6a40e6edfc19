#include "UnitProtocol.h"

#include "Core/Conversions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace UnitProtocol
{
namespace
{
// The unit's numbers are whole; anything that is not a number, or beyond an int, must not
// reach the cast, whose result would then be undefined.
int toWholeNumber (float value)
{
    if (std::isnan (value))
        return 0;

    if (value >= 2147483520.0f)
        return std::numeric_limits<int>::max();

    if (value <= -2147483648.0f)
        return std::numeric_limits<int>::min();

    return (int) value;
}

int readWholeNumber (const std::string& text, size_t from, size_t to)
{
    if (from >= text.size() || to <= from)
        return 0;

    return StringToInt (text.substr (from, to - from));
}
} // namespace

StatusText parseStatusText (const std::string& text)
{
    StatusText result;
    const auto npos = std::string::npos;
    size_t p = text.find ('{');

    if (p == npos)
    {
        p = text.size();
    }
    else
    {
        // '{' is followed by a quoted key and ':'.
        const auto keyEnd = text.find ('"', p + 2);
        p = keyEnd == npos ? text.size() : std::min (keyEnd + 2, text.size());

        // The table's "[[" follows at once or after one blank; the numbers start behind it
        // either way, or row 0 would be read from the second bracket as 0.
        for (size_t at = p; at <= p + 1 && at + 2 <= text.size(); ++at)
        {
            if (text.compare (at, 2, "[[") == 0)
            {
                p = at + 2;
                break;
            }
        }
    }

    for (int n = 0; n < statusRows * statusColumns; ++n)
    {
        const auto comma = p < text.size() ? text.find (',', p) : npos;
        const auto end = comma == npos ? text.size() : comma;

        result.rows[(size_t) (n / statusColumns)][(size_t) (n % statusColumns)] =
            (float) readWholeNumber (text, p, end);

        // A comma and the one character after it: ", " inside a row, ",[" between rows.
        p = comma == npos ? text.size() : comma + 2;
    }

    const auto colon = p < text.size() ? text.find (':', p) : npos;

    if (colon != npos && colon + 2 <= text.size())
    {
        const auto start = colon + 2;
        const auto brace = text.find ('}', start);
        const auto end = brace == npos ? text.size() : brace;

        if (end > start)
        {
            const int index = readWholeNumber (text, start, end);

            if (index >= 0 && index <= 255)
                result.meterIndex = index;
        }
    }

    return result;
}

bool isUsableRow (const Row& row)
{
    const float max = row[maximum];
    const float min = row[minimum];
    // A reversed range (maximum below minimum) scales as well as a forward one; only an empty
    // range divides by zero.
    return std::isfinite (max) && std::isfinite (min) && std::isfinite (row[value]) && max != min;
}

float nearestStep (float position, const Row& row)
{
    // In double precision and rounded: truncating a single-precision product sent 0.3 of 0..100
    // as 29. A position a float's noise below a half step still counts as the half step, so a
    // value goes out the same whichever way its text or slider rounded it; halves go up.
    const double span = (double) row[maximum] - (double) row[minimum];
    const double steps = (double) position * span;
    const double magnitude = std::floor (std::abs (steps) + 0.5 + 1.0e-6 * (1.0 + std::abs (span)));
    return (float) (std::copysign (magnitude, steps) + (double) row[minimum]);
}

std::optional<float> positionFromRow (const Row& row)
{
    if (! isUsableRow (row))
        return std::nullopt;

    const float factor = 1.0f / (row[maximum] - row[minimum]);
    const float position = (row[value] - row[minimum]) * factor;

    if (! std::isfinite (position))
        return std::nullopt;

    return std::min (1.0f, std::max (0.0f, position));
}

std::string buildKnobRequest (const std::vector<Pair>& pairs)
{
    if (pairs.empty())
        return {};

    std::string request = "/knob?";

    for (size_t i = 0; i < pairs.size(); ++i)
    {
        if (i > 0)
            request += "/";

        request += IntToString (pairs[i].id) + "/";
        request += i == 0 ? FloatToString (pairs[i].value) : IntToString (toWholeNumber (pairs[i].value));
    }

    return request;
}

std::string buildResendRequest (const std::array<float, 6>& steps)
{
    std::string request = "/knob?";

    for (size_t i = 0; i < steps.size(); ++i)
        request += IntToString (requestIds[i]) + "/" + FloatToString (steps[i]) + "/";

    return request;
}

std::string buildBrightnessRequest (float brightness)
{
    return "/knob?13/" + IntToString (toWholeNumber (brightness));
}

std::string buildBalanceRequest (float balance)
{
    return "/balance?" + FloatToString (balance);
}

int parseStatusPort (const std::string& reply)
{
    if (reply.size() < 4)
        return 0;

    const auto marker = reply.find ("port");

    if (marker == std::string::npos || marker == 0 || marker + 7 >= reply.size())
        return 0;

    const int port = StringToInt (reply.substr (marker + 7, 5));
    return port >= 1 && port <= 65535 ? port : 0;
}

std::optional<std::string> parseSerial (const std::string& reply)
{
    const auto marker = reply.find ("{SNR: ");

    if (marker == std::string::npos || marker + 7 >= reply.size())
        return std::nullopt;

    auto serial = reply.substr (marker + 7, 10);

    if (! isPlainSerial (serial))
        return std::nullopt;

    return serial;
}

bool isPlainSerial (const std::string& serial)
{
    for (const char c : serial)
        if (c < 0x20 || c > 0x7e || c == ';' || c == '=')
            return false;

    return serial.empty() || (serial.front() != ' ' && serial.back() != ' ');
}

std::string parseDeviceName (const std::string& reply)
{
    const auto marker = reply.find ("dname:");

    if (marker == std::string::npos || marker + 8 >= reply.size())
        return {};

    const auto name = reply.substr (marker + 8, 30);
    return name.substr (0, name.find ('"'));
}

DiscoveryReply parseDiscoveryReply (const std::string& text, const std::string& expectedType)
{
    const auto colon = text.find (':');
    std::string rest = colon == std::string::npos ? std::string() : text.substr (colon);

    const auto openQuote = rest.find ('"');

    if (openQuote != std::string::npos)
        rest.erase (0, openQuote + 1);

    DiscoveryReply parsed;
    parsed.serial = rest.substr (0, rest.find ('"'));
    parsed.accepted = rest.find (expectedType) != std::string::npos && isPlainSerial (parsed.serial);
    return parsed;
}

bool containsError404 (const std::string& reply)
{
    if (reply.size() < 9)
        return false;

    const auto at = reply.find ("Error 404");
    return at != std::string::npos && at > 0;
}
std::optional<int> readFirmwareNumber (const std::string& reply)
{
    const std::string marker = "FWVer: ";
    const auto at = reply.find (marker);
    if (at == std::string::npos)
        return std::nullopt;

    // A version text cut by the end of the reply cannot be read.
    const auto start = at + 8;
    if (start + 7 > reply.size())
        return std::nullopt;

    const std::string digits { reply[start], reply[start + 2], reply[start + 4], reply[start + 5],
                               reply[start + 6] };
    return StringToInt (digits);
}
} // namespace UnitProtocol

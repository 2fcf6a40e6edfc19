/*
 * Cuts an update-service answer into a flag and a download path. A "404" anywhere ends it as not
 * found. Otherwise the flag starts at the first colon of the text after the first comma, and the
 * path starts two characters past the colon of the text after the next comma.
 */
#include "UpdateAnswer.h"

UpdateAnswer UpdateAnswer::read (const std::string& text)
{
    UpdateAnswer answer;

    if (text.size() >= 3 && text.find ("404") != std::string::npos)
    {
        answer.notFound = true;
        return answer;
    }

    if (text.find (':') == std::string::npos)
        return answer;

    const auto firstComma = text.find (',');
    const std::string r1 = firstComma == std::string::npos ? text : text.substr (firstComma + 1);

    const auto colon1 = r1.find (':');
    if (colon1 == std::string::npos)
        return answer;

    // As long as the position of R1's first comma, so it may reach into the third field.
    const auto comma1 = r1.find (',');
    const std::string flag = r1.substr (colon1, comma1 == std::string::npos ? std::string::npos : comma1);

    const std::string r2 = comma1 == std::string::npos ? r1 : r1.substr (comma1 + 1);
    const auto colon2 = r2.find (':');
    if (colon2 == std::string::npos || colon2 + 2 > r2.size())
        return answer;

    const auto start = colon2 + 2;
    const auto quote = r2.rfind ('"');
    // Without a quote at or after the start, the path runs to the end.
    const auto end = (quote == std::string::npos || quote < start) ? r2.size() : quote;

    answer.readable = true;
    answer.path = r2.substr (start, end - start);
    answer.updateAvailable = flag.size() >= 4 && flag.find ("true") != std::string::npos;
    return answer;
}

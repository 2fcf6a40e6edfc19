#include "Log.h"

#include "Core/Conversions.h"
#include "Platform/FileWriting.h"
#include "Platform/SystemClock.h"
#include "Platform/SystemPaths.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace
{
constexpr int lowestWrittenCode = -50;
constexpr const char* makerFolder = "Orsolent";

// One lock for every log file: it makes the choice of the file name a one-time step and
// keeps the lines of concurrent callers apart. Both are never destroyed, so a line logged by
// an object that dies while the process exits still finds them.
std::mutex& logLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

std::string& processLogFileName()
{
    static auto* name = new std::string();
    return *name;
}

std::string baseName (const std::string& path)
{
    const auto cut = path.find_last_of ("\\/");
    return cut == std::string::npos ? path : path.substr (cut + 1);
}

// Log lines end in CR LF, as the instance files do. A line feed inside a message becomes
// CR LF too, so that every line of a log ends the same way.
void appendWithCrLf (std::string& line, const std::string& text)
{
    for (char c : text)
    {
        if (c == '\n')
            line += '\r';

        line += c;
    }
}

// One write call per line (O_APPEND puts each at the current end of the file), so even a
// writer in another process cannot land inside it.
void appendWhole (const std::string& path, const std::string& text)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);

    if (fd < 0)
        return;

    FileWriting::writeAll (fd, text);
    ::close (fd);
}
} // namespace

void Log (int code, const juce::String& message, const std::string& sourceFile, int line,
          const std::string& tag)
{
    if (code < lowestWrittenCode)
        return;

    try
    {
        const auto appData = SystemPaths::getLocalAppDataFolder();

        if (appData == juce::File())
            return;

        const auto folder = appData.getChildFile (makerFolder).getChildFile (juce::String (tag));

        std::string text = IntToString (code);
        text += ":::";
        appendWithCrLf (text, message.toStdString());
        text += ":::";
        appendWithCrLf (text, baseName (sourceFile));
        text += ":::";
        text += IntToString (line);
        text += ":::\r\n";

        const std::lock_guard<std::mutex> guard (logLock());

        if (! folder.isDirectory())
            folder.createDirectory();

        auto& fileName = processLogFileName();

        if (fileName.empty())
        {
            const auto date = SystemClock::currentLocalDate();

            if (date.empty())
                return;

            fileName = date + ".txt";
        }

        appendWhole (folder.getChildFile (juce::String (fileName)).getFullPathName().toStdString(), text);
    }
    catch (...)
    {
        // A lost line must never take the host down.
    }
}

juce::String printableForLog (const std::string& text)
{
    std::string safe;
    safe.reserve (text.size());

    for (size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i];

        if (lead < 0x80)
        {
            safe += (lead < 0x20 || lead == 0x7f) ? '?' : (char) lead;
            ++i;
            continue;
        }

        uint32_t codePoint = 0;
        const auto length = Utf8SequenceLength (text, i, codePoint);

        if (length == 0)
        {
            safe += '?'; // a byte that starts no valid sequence
            ++i;
            continue;
        }

        // C1 controls are as harmful in a log line as their single-byte cousins.
        if (codePoint < 0xa0)
            safe += '?';
        else
            safe.append (text, i, length);

        i += length;
    }

    return juce::String::fromUTF8 (safe.data(), (int) safe.size());
}

#include "FileReading.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileReading
{
std::optional<std::string> readRegularFile (const std::string& path, size_t maxBytes)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return std::nullopt;

    struct stat info
    {
    };

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || (size_t) info.st_size > maxBytes)
    {
        ::close (fd);
        return std::nullopt;
    }

    std::string content;
    char buffer[4096];
    bool ok = true;

    // The file may grow after fstat: the cap holds for what is read, too.
    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0 || content.size() + (size_t) std::max<ssize_t> (got, 0) > maxBytes)
        {
            ok = false;
            break;
        }

        if (got == 0)
            break;

        content.append (buffer, (size_t) got);
    }

    ::close (fd);

    if (! ok)
        return std::nullopt;

    return content;
}
} // namespace FileReading

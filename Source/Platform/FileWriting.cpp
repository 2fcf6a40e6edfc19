#include "FileWriting.h"

#include <cerrno>
#include <unistd.h>

namespace FileWriting
{
bool writeAll (int fd, const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();

    while (left > 0)
    {
        const auto written = ::write (fd, data, left);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        left -= (size_t) written;
    }

    return true;
}
} // namespace FileWriting

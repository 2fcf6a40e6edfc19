/*
 * Writes files through descriptors. createFresh names temporaries from a prefix, ".vp" and eight
 * hex digits drawn from a shared counter, and creates them exclusively. replaceWhole writes one
 * beside its target with writeAll, flushes it and renames it over the target, removing it on any
 * failure.
 */
#include "FileWriting.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include <fcntl.h>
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

        // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
        if (written <= 0)
            return false;

        data += written;
        left -= (size_t) written;
    }

    return true;
}

namespace
{
constexpr const char* temporaryPrefix = ".vp";
constexpr size_t temporaryDigits = 8;
} // namespace

bool isTemporaryName (const std::string& name)
{
    const std::string prefix = temporaryPrefix;

    // ".vp0a1b2c3d" has 11 characters and passes; ".vp0A1B2C3D" fails on its capitals.
    if (name.size() != prefix.size() + temporaryDigits || name.compare (0, prefix.size(), prefix) != 0)
        return false;

    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (! ((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;

    return true;
}

namespace
{
// Opens a fresh temporary at folderFd, its name prefixed with prefix in temporaryPath.
int createFresh (int folderFd, const std::string& prefix, std::string& temporaryPath)
{
    // Fresh per process and per call; O_EXCL settles any clash with another writer.
    static std::atomic<unsigned> counter { std::random_device {}() };

    // Only EEXIST moves on to the next number, at most 100 times; any other error returns at once.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        char digits[16];
        // With a 32-bit unsigned, %08x gives exactly eight lower-case digits, the form
        // isTemporaryName accepts.
        std::snprintf (digits, sizeof (digits), "%08x", counter++);
        temporaryPath = prefix + temporaryPrefix + digits;
        const int fd = ::openat (folderFd, temporaryPath.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);

        if (fd >= 0 || errno != EEXIST)
            return fd;
    }

    return -1;
}
} // namespace

int createTemporaryIn (const std::string& folder, std::string& temporaryPath)
{
    if (folder.empty())
        return -1;

    return createFresh (AT_FDCWD, folder + "/", temporaryPath);
}

int createTemporaryAt (int folderFd, std::string& temporaryName)
{
    if (folderFd < 0)
        return -1;

    return createFresh (folderFd, {}, temporaryName);
}

bool replaceWhole (const std::string& path, const std::string& text)
{
    const auto slash = path.find_last_of ('/');

    // No slash, or only a leading one as in "/IP.txt", leaves no folder to put the temporary in.
    if (slash == std::string::npos || slash == 0)
        return false;

    std::string temporaryPath;
    const int fd = createTemporaryIn (path.substr (0, slash), temporaryPath);

    if (fd < 0)
        return false;

    // fsync puts the bytes on disk before rename makes the name point to them; a failed write
    // skips the fsync.
    const bool written = writeAll (fd, text) && ::fsync (fd) == 0;
    const bool closed = ::close (fd) == 0;

    // rename within one folder swaps the name in one step, so readers see either the old file or
    // the new one.
    if (written && closed && std::rename (temporaryPath.c_str(), path.c_str()) == 0)
        return true;

    ::unlink (temporaryPath.c_str());
    return false;
}
} // namespace FileWriting

#include "PresetFiles.h"

#include "FileWriting.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct FdCloser
{
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

bool lstatOf (const std::string& path, struct stat& st)
{
    return ! path.empty() && ::lstat (path.c_str(), &st) == 0;
}

bool copyAll (int from, int to)
{
    char buffer[65536];

    for (;;)
    {
        const auto got = ::read (from, buffer, sizeof (buffer));

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return false;

        if (got == 0)
            return true;

        if (! FileWriting::writeAll (to, std::string (buffer, (size_t) got)))
            return false;
    }
}

// Puts a finished temporary file in place; on failure it is removed.
bool moveIntoPlace (const std::string& temporaryPath, const std::string& target, bool replace)
{
    const bool moved = replace ? ::rename (temporaryPath.c_str(), target.c_str()) == 0
                               : PresetFiles::renameNoReplace (temporaryPath, target);

    if (! moved)
        ::unlink (temporaryPath.c_str());

    return moved;
}

// Calls visit (name, lstat of the entry) for each entry of folder but "." and "..", links not
// followed; entries that vanish meanwhile are skipped. @returns false when it cannot be read
template <typename Visitor>
bool forEachEntry (const std::string& folder, Visitor&& visit)
{
    std::unique_ptr<DIR, int (*) (DIR*)> dir (folder.empty() ? nullptr : ::opendir (folder.c_str()),
                                              ::closedir);

    if (dir == nullptr)
        return false;

    while (auto* entry = ::readdir (dir.get()))
    {
        const std::string name = entry->d_name;
        struct stat st
        {
        };

        if (name != "." && name != ".." && ::lstat ((folder + "/" + name).c_str(), &st) == 0)
            visit (name, st);
    }

    return true;
}

bool lessIgnoringCase (const PresetFiles::Entry& a, const PresetFiles::Entry& b)
{
    const auto order =
        juce::String::fromUTF8 (a.name.c_str()).compareIgnoreCase (juce::String::fromUTF8 (b.name.c_str()));
    return order != 0 ? order < 0 : a.name < b.name;
}
} // namespace

//==============================================================================
std::vector<PresetFiles::Entry> PresetFiles::listFolder (const std::string& folder,
                                                         const NameCheck& isUsableName)
{
    std::vector<Entry> folders, files;

    const bool readable = forEachEntry (folder,
                                        [&] (const std::string& name, const struct stat& st)
                                        {
                                            if (name[0] == '.' || name.size() > maxNameBytes
                                                || (isUsableName != nullptr && ! isUsableName (name)))
                                                return;

                                            if (S_ISDIR (st.st_mode))
                                            {
                                                if ((st.st_mode & S_IWUSR) != 0)
                                                    folders.push_back ({ name, true });
                                            }
                                            else if (isFile (folder + "/" + name))
                                            {
                                                files.push_back ({ name, false });
                                            }
                                        });

    if (! readable)
        return {};

    std::sort (folders.begin(), folders.end(), lessIgnoringCase);
    std::sort (files.begin(), files.end(), lessIgnoringCase);
    folders.insert (folders.end(), files.begin(), files.end());
    return folders;
}

int PresetFiles::removeStaleTemporaries (const std::string& folder, int minimumAgeSeconds)
{
    const auto now = ::time (nullptr);
    int removed = 0;
    std::vector<std::pair<std::string, int>> pending { { folder, 0 } };

    while (! pending.empty())
    {
        const auto [current, depth] = pending.back();
        pending.pop_back();

        forEachEntry (current,
                      [&, current = current, depth = depth] (const std::string& name, const struct stat& st)
                      {
                          const auto path = current + "/" + name;

                          if (S_ISDIR (st.st_mode))
                          {
                              if (depth < maxCleanupDepth)
                                  pending.emplace_back (path, depth + 1);
                          }
                          else if (S_ISREG (st.st_mode) && FileWriting::isTemporaryName (name)
                                   && now - st.st_mtime > minimumAgeSeconds && ::unlink (path.c_str()) == 0)
                          {
                              ++removed;
                          }
                      });
    }

    return removed;
}

std::string PresetFiles::resolveInside (const std::string& root, const std::string& folder)
{
    if (root.empty() || folder.empty())
        return {};

    std::unique_ptr<char, decltype (&::free)> realRoot (::realpath (root.c_str(), nullptr), ::free);
    std::unique_ptr<char, decltype (&::free)> realFolder (::realpath (folder.c_str(), nullptr), ::free);

    if (realRoot == nullptr || realFolder == nullptr)
        return {};

    const std::string base = realRoot.get();
    const std::string resolved = realFolder.get();

    if (resolved != base && resolved.compare (0, base.size() + 1, base + "/") != 0)
        return {};

    return isFolder (resolved) ? resolved : std::string();
}

bool PresetFiles::isAcceptableName (const std::string& name)
{
    return ! name.empty() && name != "." && name != ".." && name.size() <= maxNameBytes
           && name.find ('/') == std::string::npos && name.find ('\0') == std::string::npos;
}

std::string PresetFiles::parentOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? std::string() : path.substr (0, slash);
}

std::string PresetFiles::nameOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

//==============================================================================
bool PresetFiles::isFolder (const std::string& path)
{
    struct stat st
    {
    };
    return lstatOf (path, st) && S_ISDIR (st.st_mode);
}

bool PresetFiles::isFile (const std::string& path)
{
    struct stat st
    {
    };
    return ! path.empty() && ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
}

bool PresetFiles::isSameFile (const std::string& a, const std::string& b)
{
    struct stat first
    {
    }, second {};
    return ! a.empty() && ! b.empty() && ::stat (a.c_str(), &first) == 0 && ::stat (b.c_str(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool PresetFiles::exists (const std::string& path)
{
    struct stat st
    {
    };
    return lstatOf (path, st);
}

bool PresetFiles::makeNewFolder (const std::string& path)
{
    return ! path.empty() && ::mkdir (path.c_str(), 0777) == 0;
}

bool PresetFiles::createFolder (const std::string& path)
{
    if (path.empty())
        return false;

    if (::mkdir (path.c_str(), 0777) == 0)
        return true;

    return isFolder (path);
}

//==============================================================================
bool PresetFiles::renameNoReplace (const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return false;

    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;

    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;

    // File systems without the flag: a hard link fails when the name is taken, which gives
    // the same guarantee for files. Folders cannot be linked and are not renamed there.
    struct stat st
    {
    };

    if (! lstatOf (from, st) || S_ISDIR (st.st_mode) || ::link (from.c_str(), to.c_str()) != 0)
        return false;

    ::unlink (from.c_str());
    return true;
}

PresetFiles::CopyResult PresetFiles::copyFile (const std::string& source, const std::string& target,
                                               bool replace)
{
    // Non-blocking, so that a FIFO that stands where a preset was is refused instead of
    // waiting for a writer.
    FdCloser in { ::open (source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
    struct stat sourceStat
    {
    };

    if (source.empty() || in.fd < 0 || ::fstat (in.fd, &sourceStat) != 0 || ! S_ISREG (sourceStat.st_mode))
        return CopyResult::sourceUnreadable;

    struct stat targetStat
    {
    };

    if (::stat (target.c_str(), &targetStat) == 0 && targetStat.st_dev == sourceStat.st_dev
        && targetStat.st_ino == sourceStat.st_ino)
        return CopyResult::sameFile;

    if (! replace && exists (target))
        return CopyResult::targetExists;

    std::string temporaryPath;
    FdCloser out { FileWriting::createTemporaryIn (PresetFiles::parentOf (target), temporaryPath) };

    if (out.fd < 0)
        return CopyResult::failed;

    const bool written = copyAll (in.fd, out.fd) && ::fsync (out.fd) == 0;
    ::close (out.fd);
    out.fd = -1;

    if (! written)
    {
        ::unlink (temporaryPath.c_str());
        return CopyResult::failed;
    }

    if (moveIntoPlace (temporaryPath, target, replace))
        return CopyResult::copied;

    return ! replace && exists (target) ? CopyResult::targetExists : CopyResult::failed;
}

bool PresetFiles::removeFile (const std::string& path)
{
    struct stat st
    {
    };

    if (! lstatOf (path, st) || S_ISDIR (st.st_mode))
        return false;

    return ::unlink (path.c_str()) == 0;
}

bool PresetFiles::writeFileReplacing (const std::string& path, const std::string& text)
{
    if (! isAcceptableName (nameOf (path)) || isFolder (path))
        return false;

    return FileWriting::replaceWhole (path, text);
}

/*
 * Carries out the preset browser's file-system steps with raw POSIX calls: listing, path checks,
 * cleanup of stale temporaries, and changes made through a Folder that owns an open directory
 * descriptor. openInside walks down from the root one level at a time with openat and O_NOFOLLOW.
 * The Folder it returns makes each write, copy, rename or removal relative to that descriptor.
 * Writes and copies go to a FileWriting temporary, which is fsynced and closed and only then
 * renamed onto the target name.
 */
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
// Closes its descriptor on scope exit, so every early return in writeReplacing and copyFrom
// releases the file; exchanging fd for -1 hands ownership away.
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

// Calls visit (name, lstat of the entry) for each entry of folder but "." and "..", links not
// followed; entries that vanish meanwhile are skipped. @returns false when it cannot be read
template <typename Visitor>
bool forEachEntry (const std::string& folder, Visitor&& visit)
{
    // closedir is the deleter, so the directory is closed on every return; an empty path gives a
    // null handle and is reported as unreadable.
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

        // An entry whose lstat fails, for example because it vanished after readdir, is skipped
        // silently.
        if (name != "." && name != ".." && ::lstat ((folder + "/" + name).c_str(), &st) == 0)
            visit (name, st);
    }

    return true;
}

bool lessIgnoringCase (const PresetFiles::Entry& a, const PresetFiles::Entry& b)
{
    const auto order =
        juce::String::fromUTF8 (a.name.c_str()).compareIgnoreCase (juce::String::fromUTF8 (b.name.c_str()));
    // Names equal ignoring case fall back to byte order, so "Bass" sorts before "bass" ('B' is
    // 0x42, 'b' is 0x62) and the order is total.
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

                                            // st comes from lstat, so only a real directory counts
                                            // as a folder; a link falls through to isFile, which
                                            // follows it and accepts only a regular file at its
                                            // end.
                                            if (S_ISDIR (st.st_mode))
                                            {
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
        // Bound by value before pop_back, because the lambda below pushes onto pending while it
        // runs.
        const auto [current, depth] = pending.back();
        pending.pop_back();

        forEachEntry (current,
                      [&, current = current, depth = depth] (const std::string& name, const struct stat& st)
                      {
                          const auto path = current + "/" + name;

                          if (S_ISDIR (st.st_mode))
                          {
                              // Depth 0 is the starting folder; with the limit 16, a folder at
                              // depth 16 is still scanned but its sub-folders are not queued. A
                              // link to a folder is not S_ISDIR under lstat, so it is never
                              // entered.
                              if (depth < maxCleanupDepth)
                                  pending.emplace_back (path, depth + 1);
                          }
                          else if (S_ISREG (st.st_mode) && FileWriting::isTemporaryName (name)
                                   && now - st.st_mtime > minimumAgeSeconds && ::unlink (path.c_str()) == 0)
                          {
                              // Reached only for a regular file with a temporary name, older than
                              // minimumAgeSeconds by more than zero seconds, whose unlink
                              // succeeded.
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

    // Comparing against base + "/" keeps a sibling outside: with root /a/presets, /a/presets2
    // fails the test while /a/presets/bass passes.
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
    // Example: "a/b/c" gives "a/b", "/x" gives "", and "name" gives "".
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

bool PresetFiles::createFolder (const std::string& path)
{
    if (path.empty())
        return false;

    if (::mkdir (path.c_str(), 0777) == 0)
        return true;

    // mkdir failed, but a directory already there still counts as success; a file there gives
    // false.
    return isFolder (path);
}

//==============================================================================
PresetFiles::Folder::~Folder()
{
    if (fd >= 0)
        ::close (fd);
}

PresetFiles::Folder::Folder (Folder&& other) noexcept
    : fd (std::exchange (other.fd, -1))
{
}

PresetFiles::Folder& PresetFiles::Folder::operator= (Folder&& other) noexcept
{
    // Without this guard a self-move would close the descriptor and then keep its closed number.
    if (this != &other)
    {
        if (fd >= 0)
            ::close (fd);

        fd = std::exchange (other.fd, -1);
    }

    return *this;
}

PresetFiles::Folder PresetFiles::openInside (const std::string& root, const std::string& folder)
{
    if (root.empty() || folder.empty())
        return {};

    std::string rest;

    // The check is textual: folder must be root or start with root + "/". For root /p and folder
    // /p/a/b, rest is "a/b".
    if (folder != root)
    {
        if (folder.compare (0, root.size() + 1, root + "/") != 0)
            return {};

        rest = folder.substr (root.size() + 1);
    }

    // Only root is opened by its path, following links; O_DIRECTORY makes a non-directory fail.
    Folder current (::open (root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    // One level at a time, each opened relative to the one above and never through a link:
    // a level swapped for a link is refused however the path around it reads.
    for (size_t start = 0; current.isOpen() && start < rest.size();)
    {
        // Example: rest "a//b" yields "a", then an empty level, which isAcceptableName refuses, so
        // the whole open fails.
        const auto slash = rest.find ('/', start);
        const auto level =
            rest.substr (start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? rest.size() : slash + 1;

        if (! isAcceptableName (level))
            return {};

        // openat runs against the current level before the assignment closes it; a failed openat
        // gives -1, which ends the loop with a folder that is not open.
        current =
            Folder (::openat (current.fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    return current;
}

bool PresetFiles::writeFileInside (const std::string& root, const std::string& path, const std::string& text)
{
    // A path without "/" has an empty parent, which openInside refuses, so such a write fails.
    return openInside (root, parentOf (path)).writeReplacing (nameOf (path), text);
}

bool PresetFiles::isFileInside (const std::string& root, const std::string& path)
{
    return openInside (root, parentOf (path)).isFile (nameOf (path));
}

bool PresetFiles::Folder::exists (const std::string& name) const
{
    struct stat st
    {
    };
    return isOpen() && isAcceptableName (name) && ::fstatat (fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PresetFiles::Folder::isFile (const std::string& name) const
{
    struct stat st
    {
    };
    return isOpen() && isAcceptableName (name) && ::fstatat (fd, name.c_str(), &st, 0) == 0
           && S_ISREG (st.st_mode);
}

bool PresetFiles::Folder::writeReplacing (const std::string& name, const std::string& text)
{
    struct stat st
    {
    };

    if (! isOpen() || ! isAcceptableName (name)
        || (::fstatat (fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (st.st_mode)))
        return false;

    std::string temporaryName;
    FdCloser out { FileWriting::createTemporaryAt (fd, temporaryName) };

    if (out.fd < 0)
        return false;

    const bool written = FileWriting::writeAll (out.fd, text) && ::fsync (out.fd) == 0;
    // Closed here rather than by FdCloser, because a failing close must stop the rename; the
    // exchange leaves FdCloser nothing to close.
    const bool closed = ::close (std::exchange (out.fd, -1)) == 0;

    // renameat replaces the target in one step, so readers see either the old file or the whole
    // new one.
    if (written && closed && ::renameat (fd, temporaryName.c_str(), fd, name.c_str()) == 0)
        return true;

    ::unlinkat (fd, temporaryName.c_str(), 0);
    return false;
}

bool PresetFiles::Folder::renameNoReplace (const std::string& from, const std::string& to)
{
    if (! isOpen() || ! isAcceptableName (from) || ! isAcceptableName (to))
        return false;

    if (::renameat2 (fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;

    // Only the errors that mean the flag is unsupported fall back; EEXIST and any other error end
    // here.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;

    // File systems without the flag: a hard link fails when the name is taken, which gives
    // the same guarantee for files. Folders cannot be linked and are not renamed there.
    struct stat st
    {
    };

    // Directories are refused because linkat cannot link them.
    if (::fstatat (fd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR (st.st_mode)
        || ::linkat (fd, from.c_str(), fd, to.c_str(), 0) != 0)
        return false;

    ::unlinkat (fd, from.c_str(), 0);
    // Once linkat succeeded the new name exists, so the result is true even if removing from
    // fails.
    return true;
}

PresetFiles::CopyResult PresetFiles::Folder::copyFrom (const std::string& sourcePath, const std::string& name,
                                                       bool replace)
{
    // Non-blocking, so that a FIFO that stands where a preset was is refused instead of
    // waiting for a writer.
    FdCloser in { sourcePath.empty() ? -1 : ::open (sourcePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
    struct stat sourceStat
    {
    };

    // fstat on the opened descriptor checks the file that will be read; a FIFO or folder fails
    // S_ISREG and gives sourceUnreadable.
    if (in.fd < 0 || ::fstat (in.fd, &sourceStat) != 0 || ! S_ISREG (sourceStat.st_mode))
        return CopyResult::sourceUnreadable;

    if (! isOpen() || ! isAcceptableName (name))
        return CopyResult::failed;

    struct stat targetStat
    {
    };

    // This check follows links, so a link or a hard link to the source shares its device and inode
    // and gives sameFile before anything is written.
    if (::fstatat (fd, name.c_str(), &targetStat, 0) == 0 && targetStat.st_dev == sourceStat.st_dev
        && targetStat.st_ino == sourceStat.st_ino)
        return CopyResult::sameFile;

    if (! replace && exists (name))
        return CopyResult::targetExists;

    if (replace && ::fstatat (fd, name.c_str(), &targetStat, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR (targetStat.st_mode))
        return CopyResult::failed;

    std::string temporaryName;
    FdCloser out { FileWriting::createTemporaryAt (fd, temporaryName) };

    if (out.fd < 0)
        return CopyResult::failed;

    const bool written = copyAll (in.fd, out.fd) && ::fsync (out.fd) == 0;
    const bool closed = ::close (std::exchange (out.fd, -1)) == 0;

    if (written && closed)
    {
        // Without replace the move goes through renameNoReplace, so a target that appeared during
        // the copy is not overwritten.
        const bool moved = replace ? ::renameat (fd, temporaryName.c_str(), fd, name.c_str()) == 0
                                   : renameNoReplace (temporaryName, name);

        if (moved)
            return CopyResult::copied;
    }

    ::unlinkat (fd, temporaryName.c_str(), 0);
    // After a failed move without replace, a name that is now taken, for example by another
    // process, is reported as targetExists.
    return ! replace && exists (name) ? CopyResult::targetExists : CopyResult::failed;
}

bool PresetFiles::Folder::removeFile (const std::string& name)
{
    struct stat st
    {
    };

    // The entry is judged without following links, so a link is removed itself and never its
    // target.
    if (! isOpen() || ! isAcceptableName (name) || ::fstatat (fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || S_ISDIR (st.st_mode))
        return false;

    return ::unlinkat (fd, name.c_str(), 0) == 0;
}

bool PresetFiles::Folder::makeFolder (const std::string& name)
{
    // mkdirat fails when anything stands at name, so true means this call created the folder.
    return isOpen() && isAcceptableName (name) && ::mkdirat (fd, name.c_str(), 0777) == 0;
}

#pragma once

#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

/** A small tmpfs mounted on a folder for as long as it lives, in a mount namespace of the
    calling thread's own: nothing outside this thread (the message thread, when a test runs
    there) sees it, and the machine's mount table is never touched. Needs root.

    readOnly gives a folder nothing can be written into; a full one is made by filling a
    one-page tmpfs. isActive() is false when the mount could not be made.
*/
class ScopedMount
{
public:
    ScopedMount (const std::string& folder, bool readOnly)
        : path (folder)
    {
        active = ownNamespace()
                 && ::mount ("tmpfs", path.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=4k") == 0;
    }

    ~ScopedMount()
    {
        if (active)
            ::umount2 (path.c_str(), MNT_DETACH);
    }

    bool isActive() const noexcept { return active; }

private:
    static bool ownNamespace()
    {
        thread_local bool made = ::geteuid() == 0 && ::unshare (CLONE_NEWNS) == 0
                                 && ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return made;
    }

    std::string path;
    bool active = false;
};

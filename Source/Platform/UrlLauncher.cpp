#include "UrlLauncher.h"

#include <mutex>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
std::mutex launcherLock;
UrlLauncher::Launcher installedLauncher;

// Children of earlier launches. xdg-open may keep running while the browser starts, so it is
// never waited for; an ended child is reaped at the next launch instead of staying a zombie.
std::mutex childrenLock;
std::vector<pid_t> children;

void reapEndedChildren()
{
    for (auto it = children.begin(); it != children.end();)
    {
        int status = 0;
        const pid_t r = ::waitpid (*it, &status, WNOHANG);
        it = (r == 0) ? it + 1 : children.erase (it);
    }
}
} // namespace

bool UrlLauncher::open (const std::string& address)
{
    Launcher launcher;

    {
        const std::lock_guard<std::mutex> guard (launcherLock);
        launcher = installedLauncher;
    }

    return launcher ? launcher (address) : launchXdgOpen (address);
}

void UrlLauncher::setLauncher (Launcher newLauncher)
{
    const std::lock_guard<std::mutex> guard (launcherLock);
    installedLauncher = std::move (newLauncher);
}

std::string UrlLauncher::withScheme (const std::string& site)
{
    if (site.empty() || site.find ("://") != std::string::npos)
        return site;

    return "https://" + site;
}

bool UrlLauncher::launchXdgOpen (const std::string& address)
{
    const std::lock_guard<std::mutex> guard (childrenLock);
    reapEndedChildren();

    std::string program = "xdg-open";
    std::string argument = address;
    char* argv[] = { program.data(), argument.data(), nullptr };

    pid_t child = 0;
    if (::posix_spawnp (&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;

    children.push_back (child);
    return true;
}

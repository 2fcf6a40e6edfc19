/*
 * Opens addresses through a process-wide launcher that tests may replace, falling back to a direct
 * xdg-open start. The launcher is copied under launcherLock and called outside it, so a slow
 * launcher never holds up setLauncher.
 */
#include "UrlLauncher.h"

#include "ProcessLauncher.h"

#include <mutex>

namespace
{
std::mutex launcherLock;
UrlLauncher::Launcher installedLauncher;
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
    // The address is one argument, never a shell's text: it comes from files and the network.
    return ProcessLauncher::launch ({ "xdg-open", address });
}

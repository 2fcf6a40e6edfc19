#include "ProcessLauncher.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
std::mutex launcherLock;
ProcessLauncher::Launcher testLauncher;
std::vector<pid_t> unreaped;

// Children that were still running when their launch returned; a zombie is all that is left
// of one that has ended since.
void reapFinished()
{
    for (auto it = unreaped.begin(); it != unreaped.end();)
    {
        int status = 0;
        const auto result = ::waitpid (*it, &status, WNOHANG);
        it = result == 0 ? it + 1 : unreaped.erase (it);
    }
}

bool spawn (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;

    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);

    pid_t pid = 0;

    if (::posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;

    // xdg-open hands the folder to the file manager and ends at once, as a rule; the wait is
    // bounded so a slow opener never holds the message thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);

    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;

        if (::waitpid (pid, &status, WNOHANG) != 0)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    unreaped.push_back (pid);
    return true;
}
} // namespace

bool ProcessLauncher::launch (const std::vector<std::string>& arguments)
{
    if (arguments.empty() || arguments[0].empty())
        return false;

    const std::lock_guard<std::mutex> lock (launcherLock);

    if (testLauncher)
        return testLauncher (arguments);

    reapFinished();
    return spawn (arguments);
}

bool ProcessLauncher::openFolder (const std::string& folder)
{
    if (folder.empty())
        return false;

    return launch ({ "xdg-open", folder });
}

void ProcessLauncher::setLauncherForTests (Launcher launcher)
{
    const std::lock_guard<std::mutex> lock (launcherLock);
    testLauncher = std::move (launcher);
}

#pragma once

#include "Platform/UrlLauncher.h"

#include <mutex>
#include <string>
#include <vector>

/** Installs a launcher that only records the addresses it is given, for as long as it lives,
    so that no test ever opens a browser.
*/
class RecordingLauncher
{
public:
    RecordingLauncher()
    {
        UrlLauncher::setLauncher (
            [this] (const std::string& address)
            {
                const std::lock_guard<std::mutex> guard (lock);
                opened.push_back (address);
                return true;
            });
    }

    ~RecordingLauncher() { UrlLauncher::setLauncher ({}); }

    std::vector<std::string> getOpened() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return opened;
    }

private:
    mutable std::mutex lock;
    std::vector<std::string> opened;
};

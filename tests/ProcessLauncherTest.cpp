#include "Platform/ProcessLauncher.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// A path handed to a shell would run "$(...)" and split at spaces; the launcher must pass it
// to the program as one argument, untouched.
TEST (ProcessLauncherTest, PassesEachArgumentWithoutAShell)
{
    TempHome home;
    const auto folder = home.getPath().getFullPathName().toStdString();
    const auto oddName = folder + "/$(touch injected) a;b \"q\"";

    ASSERT_TRUE (ProcessLauncher::launch ({ "touch", oddName }));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (! juce::File (juce::String::fromUTF8 (oddName.c_str())).existsAsFile()
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_TRUE (juce::File (juce::String::fromUTF8 (oddName.c_str())).existsAsFile());
    EXPECT_FALSE (home.getPath().getChildFile ("injected").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("injected").exists());
}

// A program that cannot be started, or no program at all, must be reported as a failure;
// an installed test launcher must see the exact vector instead of anything being started.
TEST (ProcessLauncherTest, ReportsFailuresAndHonoursTheTestLauncher)
{
    EXPECT_FALSE (ProcessLauncher::launch ({}));
    EXPECT_FALSE (ProcessLauncher::launch ({ "velmora-no-such-program" }));

    std::vector<std::vector<std::string>> seen;
    ProcessLauncher::setLauncherForTests (
        [&seen] (const std::vector<std::string>& arguments)
        {
            seen.push_back (arguments);
            return true;
        });

    EXPECT_TRUE (ProcessLauncher::openFolder ("/a b/$(x)"));
    EXPECT_FALSE (ProcessLauncher::openFolder (""));
    ProcessLauncher::setLauncherForTests ({});

    EXPECT_EQ (seen, (std::vector<std::vector<std::string>> { { "xdg-open", "/a b/$(x)" } }));
}

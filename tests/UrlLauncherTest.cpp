#include "Platform/UrlLauncher.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace
{
/** Puts a stand-in xdg-open, which writes its argument count and arguments to a file, first on
    PATH for as long as it lives.
*/
class FakeXdgOpen
{
public:
    FakeXdgOpen()
    {
        const char* oldPath = std::getenv ("PATH");
        savedPath = oldPath != nullptr ? oldPath : "";

        auto folder = home.getPath().getChildFile ("bin");
        folder.createDirectory();
        record = home.getPath().getChildFile ("record").getFullPathName().toStdString();

        auto script = folder.getChildFile ("xdg-open");
        const std::string text = "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + record + ".tmp'\n"
                                 + "printf '%s' \"$1\" >> '" + record + ".tmp'\n" + "mv '" + record
                                 + ".tmp' '" + record + "'\n";
        script.replaceWithText (text, false, false, "\n");
        script.setExecutePermission (true);

        ::setenv ("PATH", (folder.getFullPathName().toStdString() + ":" + savedPath).c_str(), 1);
    }

    ~FakeXdgOpen() { ::setenv ("PATH", savedPath.c_str(), 1); }

    /** What the stand-in recorded, waiting up to 5 s for it. */
    std::string waitForRecord() const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (std::chrono::steady_clock::now() < end)
        {
            std::ifstream in (record, std::ios::binary);
            if (in)
                return std::string (std::istreambuf_iterator<char> (in), {});

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return {};
    }

    TempHome home;
    std::string savedPath, record;
};
} // namespace

// Catches an address that reaches a shell: quotes, $(...) and blanks must arrive as one argument.
TEST (UrlLauncherTest, HandsTheAddressToXdgOpenAsOneArgumentWithoutAShell)
{
    FakeXdgOpen fake;
    const auto marker = fake.home.getPath().getChildFile ("ran").getFullPathName().toStdString();
    const std::string address = "http://127.0.0.9/a b\"$(touch " + marker + ")`touch " + marker + "`;'";

    ASSERT_TRUE (UrlLauncher::launchXdgOpen (address));
    EXPECT_EQ (fake.waitForRecord(), "1\n" + address);
    EXPECT_FALSE (juce::File (marker).exists());
}

// Catches a launcher that claims success when the program is not there.
TEST (UrlLauncherTest, ReportsAMissingXdgOpen)
{
    TempHome home;
    const char* oldPath = std::getenv ("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    ::setenv ("PATH", home.getPath().getFullPathName().toRawUTF8(), 1);

    EXPECT_FALSE (UrlLauncher::launchXdgOpen ("https://127.0.0.9/"));
    ::setenv ("PATH", savedPath.c_str(), 1);
}

// Catches a test hook that does not replace the real launch (xdg-open would run as well), or
// one that cannot be removed (xdg-open would never run again).
TEST (UrlLauncherTest, AnInstalledLauncherReplacesXdgOpen)
{
    FakeXdgOpen fake;
    std::vector<std::string> opened;
    UrlLauncher::setLauncher (
        [&] (const std::string& a)
        {
            opened.push_back (a);
            return true;
        });

    EXPECT_TRUE (UrlLauncher::open ("https://127.0.0.9/x"));
    EXPECT_EQ (opened, std::vector<std::string> { "https://127.0.0.9/x" });
    // The stand-in ends within milliseconds when it runs; a second is plenty to see it did not.
    std::this_thread::sleep_for (std::chrono::seconds (1));
    EXPECT_FALSE (juce::File (fake.record).exists()) << "xdg-open ran although a launcher was installed";

    UrlLauncher::setLauncher ({});
    EXPECT_TRUE (UrlLauncher::open ("https://127.0.0.9/y"));
    EXPECT_EQ (fake.waitForRecord(), "1\nhttps://127.0.0.9/y");
    EXPECT_EQ (opened.size(), 1u);
}

// Catches a bare site name handed to the browser without a scheme, or a scheme doubled.
TEST (UrlLauncherTest, GivesABareSiteNameHttps)
{
    struct
    {
        const char* in;
        const char* expected;
    } cases[] = { { "example.org", "https://example.org" },
                  { "https://example.org", "https://example.org" },
                  { "http://127.0.0.1", "http://127.0.0.1" },
                  { "", "" } };

    for (const auto& c : cases)
        EXPECT_EQ (UrlLauncher::withScheme (c.in), c.expected) << c.in;
}

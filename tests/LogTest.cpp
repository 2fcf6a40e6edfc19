#include "Core/Log.h"
#include "Platform/SystemClock.h"
#include "Platform/SystemPaths.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace
{
juce::File logFolder (const TempHome& home, const std::string& tag)
{
    return home.getAppData().getChildFile ("Orsolent").getChildFile (juce::String (tag));
}

// Worked out here rather than through SystemClock, so a wrong date there shows up too.
std::string localDateNow()
{
    tzset();
    const std::time_t now = std::time (nullptr);
    std::tm local {};
    localtime_r (&now, &local);
    char text[32] {};
    std::strftime (text, sizeof (text), "%d-%m-%Y", &local);
    return text;
}

std::string readBytes (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

juce::Array<juce::File> filesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
}

// The home folder of the account the tests run as, from the password database.
std::string accountHome()
{
    const auto* entry = ::getpwuid (::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? std::string (entry->pw_dir) : std::string();
}

// A user id that the password database does not know: processes running as it have no home.
std::optional<std::string> environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? std::optional<std::string> (value) : std::nullopt;
}

// Sets or unsets an environment variable for one scope.
struct ScopedEnvironment
{
    ScopedEnvironment (const char* nameToUse, const std::optional<std::string>& value)
        : name (nameToUse),
          old (environment (nameToUse))
    {
        set (value);
    }

    ~ScopedEnvironment() { set (old); }

    void set (const std::optional<std::string>& value) const
    {
        if (value.has_value())
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    const char* name;
    std::optional<std::string> old;
};
} // namespace

//==============================================================================
// Bug: a field out of order, a missing ":::", LF instead of CR LF (also for a line break inside
// a message, which a text-mode stream writes as CR LF too), an escaped message, or a source path
// not cut after its last separator.
TEST (LogTest, WritesEachLineByteForByte)
{
    TempHome home;

    struct
    {
        int code;
        const char* message;
        const char* sourceFile;
        int line;
        const char* expected;
    } cases[] = {
        { 202, "message", "TCP & IP", 17, "202:::message:::TCP & IP:::17:::\r\n" },
        { -50, "lowest code written", "C:\\Projekt\\Globale module\\Logging\\Log.cpp", 3,
          "-50:::lowest code written:::Log.cpp:::3:::\r\n" },
        { 99, "a:::b\nc", "/home/dev/Source/PluginProcessor.cpp", 0,
          "99:::a:::b\r\nc:::PluginProcessor.cpp:::0:::\r\n" },
        { 101, "length is 4 returned = ab\r\n ", "PluginProcessor", 9,
          "101:::length is 4 returned = ab\r\r\n :::PluginProcessor:::9:::\r\n" },
        { 0, "Ger\xc3\xa4te", "mixed/path\\GlobalData", -1, "0:::Ger\xc3\xa4te:::GlobalData:::-1:::\r\n" },
        { 7, "trailing separator", "folder\\", 12, "7:::trailing separator::::::12:::\r\n" },
    };

    const auto dayBefore = localDateNow();
    std::string expected;

    for (const auto& c : cases)
    {
        Log (c.code, juce::String::fromUTF8 (c.message), c.sourceFile, c.line, "Velmora");
        expected += c.expected;
    }

    const auto dayAfter = localDateNow();
    const auto files = filesIn (logFolder (home, "Velmora"));

    ASSERT_EQ (files.size(), 1);
    const auto name = files[0].getFileName().toStdString();
    EXPECT_TRUE (name == dayBefore + ".txt" || name == dayAfter + ".txt") << name;
    EXPECT_EQ (readBytes (files[0]), expected);
}

// Bug: the "below -50" test off by one, or folders created before the code is looked at.
TEST (LogTest, CodesBelowMinus50TouchNothing)
{
    TempHome home;

    Log (-51, "dropped", "Log", 1, "Velmora");
    Log (-1000, "dropped", "Log", 2, "Velmora");
    EXPECT_TRUE (filesIn (home.getAppData()).isEmpty());

    Log (-50, "kept", "Log", 3, "Velmora");
    const auto files = filesIn (logFolder (home, "Velmora"));
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (readBytes (files[0]), "-50:::kept:::Log:::3:::\r\n");
}

// Bug: the tag ignored (all lines in one folder) or a file name chosen per tag.
TEST (LogTest, EachTagWritesIntoItsOwnFolder)
{
    TempHome home;
    const char* tags[] = { "Velmora", "Lorventhal", "PluginCommunication" };

    for (const auto* tag : tags)
        Log (1, tag, "Log", 5, tag);

    juce::String firstName;

    for (const auto* tag : tags)
    {
        const auto files = filesIn (logFolder (home, tag));
        ASSERT_EQ (files.size(), 1) << tag;

        if (firstName.isEmpty())
            firstName = files[0].getFileName();

        EXPECT_EQ (files[0].getFileName(), firstName) << tag;
        EXPECT_EQ (readBytes (files[0]), "1:::" + std::string (tag) + ":::Log:::5:::\r\n") << tag;
    }

    EXPECT_EQ (filesIn (home.getAppData().getChildFile ("Orsolent")).size(), 3);
}

// Bug: the file name worked out again for every line, so a process running past midnight
// splits its log. Relies on this test being the process's first log line (ctest runs every
// test in a process of its own). The local date is moved on by changing the time zone.
TEST (LogTest, KeepsTheDateOfTheFirstLine)
{
    TempHome home;
    std::optional<std::string> firstDay;

    {
        // UTC+14 and UTC-12 are 26 hours apart: their local dates always differ.
        ScopedEnvironment zone ("TZ", std::string ("EAST-14"));
        const auto before = localDateNow();
        Log (1, "first day", "Log", 1, "Velmora");
        const auto after = localDateNow();

        if (before != after)
            GTEST_SKIP() << "the date changed during the test";

        firstDay = before;

        zone.set (std::string ("WEST+12"));
        ASSERT_NE (localDateNow(), *firstDay) << "the time zone change had no effect";
        Log (2, "next day", "Log", 2, "Velmora");
    }

    const auto files = filesIn (logFolder (home, "Velmora"));
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getFileName().toStdString(), *firstDay + ".txt");
    EXPECT_EQ (readBytes (files[0]), "1:::first day:::Log:::1:::\r\n2:::next day:::Log:::2:::\r\n");
}

// Bug: lines of concurrent callers mixed inside one another, or two first lines choosing two
// file names. The lines are longer than a stream buffer, so a line written in pieces shows.
TEST (LogTest, ConcurrentLinesStayWhole)
{
    TempHome home;
    constexpr int threadCount = 8;
    constexpr int linesPerThread = 40;
    const std::string padding (20000, 'x');

    std::vector<std::thread> threads;

    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back (
            [t, &padding]
            {
                for (int i = 0; i < linesPerThread; ++i)
                {
                    const auto message = std::to_string (t) + "/" + std::to_string (i) + "/" + padding;
                    Log (t, juce::String (message), "Worker", i, "Velmora");
                }
            });

    for (auto& thread : threads)
        thread.join();

    const auto files = filesIn (logFolder (home, "Velmora"));
    ASSERT_EQ (files.size(), 1);

    std::set<std::string> expected;

    for (int t = 0; t < threadCount; ++t)
        for (int i = 0; i < linesPerThread; ++i)
            expected.insert (std::to_string (t) + ":::" + std::to_string (t) + "/" + std::to_string (i) + "/"
                             + padding + ":::Worker:::" + std::to_string (i) + ":::");

    const auto content = readBytes (files[0]);
    std::set<std::string> seen;
    size_t start = 0;

    while (start < content.size())
    {
        const auto end = content.find ("\r\n", start);
        ASSERT_NE (end, std::string::npos) << "unterminated line at byte " << start;

        const auto line = content.substr (start, end - start);
        start = end + 2;

        ASSERT_EQ (expected.count (line), 1u)
            << "mixed line at byte " << start << ": " << line.substr (0, 60);
        ASSERT_TRUE (seen.insert (line).second) << "line written twice: " << line.substr (0, 60);
    }

    EXPECT_EQ (seen.size(), expected.size());
}

// Bug: with no application-data folder (no HOME, and an account without a home folder) the
// line goes to a path relative to the working directory instead of being dropped.
TEST (LogTest, NoAppDataFolderWritesNothing)
{
    const auto unknown = unknownUserId();

    if (::geteuid() != 0 || ! unknown.has_value())
        GTEST_SKIP() << "needs root and a free user id to run as an account without a home folder";

    TempHome home;
    const auto oldDirectory = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (home.getPath().setAsCurrentWorkingDirectory());

    // Only the real user id changes, in a child process: file access stays as it was.
    EXPECT_EXIT (
        {
            ::unsetenv ("HOME");
            ::unsetenv ("XDG_DATA_HOME");
            if (::setresuid (*unknown, (uid_t) -1, (uid_t) -1) != 0)
                std::_Exit (2);
            const bool noFolders = SystemPaths::getLocalAppDataFolder() == juce::File()
                                   && SystemPaths::getDocumentsFolder() == juce::File();
            Log (1, "nowhere to go", "Log", 1, "Velmora");
            std::_Exit (noFolders ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");

    oldDirectory.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (filesIn (home.getPath()).isEmpty());
}

//==============================================================================
// Bug: a variable read once and cached, an empty or relative XDG_DATA_HOME taken as a folder,
// or, without HOME, no folder at all although the account has a home folder.
TEST (SystemPathsTest, FollowsTheEnvironmentAtEveryCall)
{
    TempHome home;
    const auto account = accountHome();
    ASSERT_FALSE (account.empty());

    struct
    {
        std::optional<std::string> dataHome, userHome;
        std::string appData;
        std::string documents;
    } cases[] = {
        { std::string ("/x/data"), std::string ("/home/a"), "/x/data", "/home/a/Documents" },
        { std::nullopt, std::string ("/home/b"), "/home/b/.local/share", "/home/b/Documents" },
        { std::string (""), std::string ("/home/c"), "/home/c/.local/share", "/home/c/Documents" },
        { std::string ("relative/data"), std::string ("/home/d"), "/home/d/.local/share",
          "/home/d/Documents" },
        { std::string ("/y/data"), std::nullopt, "/y/data", account + "/Documents" },
        { std::nullopt, std::nullopt, account + "/.local/share", account + "/Documents" },
        { std::nullopt, std::string ("not/absolute"), account + "/.local/share", account + "/Documents" },
    };

    for (const auto& c : cases)
    {
        ScopedEnvironment dataHome ("XDG_DATA_HOME", c.dataHome);
        ScopedEnvironment userHome ("HOME", c.userHome);
        const auto label = c.dataHome.value_or ("(unset)") + " " + c.userHome.value_or ("(unset)");

        EXPECT_EQ (SystemPaths::getLocalAppDataFolder().getFullPathName().toStdString(), c.appData) << label;
        EXPECT_EQ (SystemPaths::getDocumentsFolder().getFullPathName().toStdString(), c.documents) << label;
    }
}

// Bug: the date in another order or without leading zeros, so log files are not found by name.
TEST (SystemClockTest, DateIsDayMonthYearWithLeadingZeros)
{
    const auto before = localDateNow();
    const auto date = SystemClock::currentLocalDate();
    const auto after = localDateNow();

    EXPECT_TRUE (date == before || date == after) << date;
    ASSERT_EQ (date.size(), 10u) << date;
    EXPECT_EQ (date[2], '-');
    EXPECT_EQ (date[5], '-');
}

// Bug: the desktop's documents folder setting ignored ("$HOME/Documents" hard-wired), read from
// the machine's user instead of the redirected home, or a setting that names no existing folder
// taken.
TEST (SystemPathsTest, DocumentsFolderFollowsTheDesktopSetting)
{
    TempHome home;
    const auto base = home.getPath();
    ASSERT_TRUE (base.getChildFile ("Dokumente").createDirectory().wasOk());
    ASSERT_TRUE (base.getChildFile ("elsewhere/docs").createDirectory().wasOk());
    const auto basePath = base.getFullPathName().toStdString();

    const struct
    {
        const char* label;
        std::optional<std::string> userDirs; // nullopt: no file
        bool configElsewhere;
        std::string documents;
    } cases[] = {
        { "no setting", std::nullopt, false, basePath + "/Documents" },
        { "home relative", std::string ("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"), false,
          basePath + "/Dokumente" },
        { "among others, CR LF, blanks",
          std::string ("# comment\r\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\r\n  XDG_DOCUMENTS_DIR = "
                       "\"$HOME/Dokumente\"\r\n"),
          false, basePath + "/Dokumente" },
        { "absolute", "XDG_DOCUMENTS_DIR=\"" + basePath + "/elsewhere/docs\"\n", false,
          basePath + "/elsewhere/docs" },
        { "missing folder", std::string ("XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n"), false,
          basePath + "/Documents" },
        { "commented out", std::string ("#XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"), false,
          basePath + "/Documents" },
        { "other key with the same start", std::string ("XDG_DOCUMENTS_DIRX=\"$HOME/Dokumente\"\n"), false,
          basePath + "/Documents" },
        { "relative", std::string ("XDG_DOCUMENTS_DIR=\"Dokumente\"\n"), false, basePath + "/Documents" },
        { "XDG_CONFIG_HOME elsewhere", std::string ("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"), true,
          basePath + "/Dokumente" },
    };

    for (const auto& c : cases)
    {
        const auto config = base.getChildFile (c.configElsewhere ? "elsewhere/config" : ".config");
        ScopedEnvironment configHome ("XDG_CONFIG_HOME", config.getFullPathName().toStdString());
        base.getChildFile (".config").deleteRecursively();
        base.getChildFile ("elsewhere/config").deleteRecursively();

        if (c.userDirs.has_value())
        {
            ASSERT_TRUE (config.createDirectory().wasOk());
            ASSERT_TRUE (config.getChildFile ("user-dirs.dirs").replaceWithText (juce::String (*c.userDirs)));
        }

        EXPECT_EQ (SystemPaths::getDocumentsFolder().getFullPathName().toStdString(), c.documents) << c.label;
    }
}

// Bug: every non-ASCII byte of network text logged as "?" (UTF-8 unit names lost), or control
// characters and broken UTF-8 written into the log line.
TEST (LogTest, PrintableForLogKeepsUtf8AndReplacesControlsAndBrokenBytes)
{
    const struct
    {
        std::string text;
        std::string logged;
    } cases[] = {
        { "Ger\xc3\xa4t \xe2\x82\xac \xf0\x9f\x8e\x9b", "Ger\xc3\xa4t \xe2\x82\xac \xf0\x9f\x8e\x9b" },
        { std::string ("a\0b\r\nc\td\x7f", 9), "a?b??c?d?" },
        { "\xc2\x85next line", "?next line" },
        { "bad \xff\xfe end", "bad ?? end" },
        { "cut \xc3", "cut ?" },
        { "overlong \xc0\xaf", "overlong ??" },
        { "surrogate \xed\xa0\x80", "surrogate ???" },
        { "beyond \xf4\x90\x80\x80", "beyond ????" },
        { "lone \x80 continuation", "lone ? continuation" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (printableForLog (c.text).toStdString(), c.logged) << c.logged;
}

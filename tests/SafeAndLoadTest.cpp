#include "Core/SafeAndLoad.h"

#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/VelmoraDefinition.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
const std::string defaultSettings =
    "Size = 0.1;\r\nKnob Resolution = 0;\r\nSerial = ;\r\nFPS = 30;\r\nZeroPreset = 1;\r\nMonoMode = 0;\r\n";

// Read through one stream up to its end (juce::File::loadFileAsData takes the length from
// the path, which a concurrent rename changes).
std::string readBytes (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}

std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;

    while (start < text.size())
    {
        auto end = text.find ("\r\n", start);
        end = end == std::string::npos ? text.size() : end + 2;
        result.push_back (text.substr (start, end - start));
        start = end;
    }

    return result;
}

std::string velmoraLog (const TempHome& home)
{
    const auto files = home.getAppData()
                           .getChildFile ("Orsolent/Velmora")
                           .findChildFiles (juce::File::findFiles, false, "*-*.txt");
    return files.size() == 1 ? readBytes (files[0]) : std::string();
}

// Every folder line of the instance files is "code:::message:::LoadFiles:::<line>:::".
void expectFolderLine (const std::string& line, int code, const std::string& message)
{
    const auto prefix = std::to_string (code) + ":::" + message + ":::LoadFiles:::";
    EXPECT_EQ (line.rfind (prefix, 0), 0u) << line;
    EXPECT_EQ (line.substr (line.size() < 5 ? 0 : line.size() - 5), ":::\r\n") << line;
}

struct Instance
{
    explicit Instance (bool master, int slave = 0)
    {
        data.isMaster = master ? 1 : 0;
        data.slaveNumber = slave;
    }

    VelmoraDefinition definition;
    GlobalData data { &definition };
    SafeAndLoad files { &data, &definition };
};

class SafeAndLoadTest : public ::testing::Test
{
protected:
    juce::File instanceFolder (const char* n) const
    {
        return home.getAppData().getChildFile ("Orsolent").getChildFile ("Velmora").getChildFile (n);
    }

    TempHome home;
};
} // namespace

//==============================================================================
// Bug: the master not in folder "1", a slave not in the folder of its number, or the slave
// number used on the master.
TEST_F (SafeAndLoadTest, EachInstanceUsesItsOwnFolder)
{
    const struct
    {
        bool master;
        int slave;
        const char* folder;
        const char* address;
    } cases[] = {
        { true, 0, "1", "10.0.0.1" },
        { false, 2, "2", "10.0.0.2" },
        { false, 7, "7", "10.0.0.7" },
    };

    for (const auto& c : cases)
    {
        Instance instance (c.master, c.slave);
        EXPECT_EQ (instance.files.SafeFiles ("IP", std::string (c.address)), 1) << c.folder;
        EXPECT_EQ (readBytes (instanceFolder (c.folder).getChildFile ("IP.txt")), c.address) << c.folder;
    }

    // A slave that became master keeps its own folder, and with it its own unit.
    Instance master (true, 7);
    EXPECT_EQ (master.files.LoadFiles(), 1);
    EXPECT_EQ (master.data.getDeviceIp(), "10.0.0.7");

    Instance slave (false, 2);
    EXPECT_EQ (slave.files.LoadFiles(), 1);
    EXPECT_EQ (slave.data.getDeviceIp(), "10.0.0.2");
}

// Bug: "IP.txt" taken with its line end or blanks (the address then grows a CR at every save),
// a missing, empty or folder "IP.txt" taken as an address, or the file taken as raw bytes
// rather than as text (a byte-order mark that an editor wrote in front of the address kept in
// it, so the unit is never reached).
TEST_F (SafeAndLoadTest, LoadFilesTakesIpFileAsTrimmedText)
{
    using namespace std::string_literals;

    const struct
    {
        const char* label;
        std::optional<std::string> content; // nullopt: no file; "<folder>": a folder
        int result;
        const char* address;
    } cases[] = {
        { "plain", std::string ("192.168.1.20"), 1, "192.168.1.20" },
        { "line end dropped", std::string ("192.168.1.20\r\n"), 1, "192.168.1.20" },
        { "grown line end dropped", std::string ("127.0.0.5\r\r\r\n"), 1, "127.0.0.5" },
        { "blanks dropped", std::string (" 10.1.2.3 \t"), 1, "10.1.2.3" },
        { "blanks only", std::string (" \r\n"), 0, "previous" },
        { "empty", std::string (""), 0, "previous" },
        { "missing", std::nullopt, 0, "previous" },
        { "folder", std::string ("<folder>"), 0, "previous" },
        { "UTF-8 byte-order mark",
          "\xef\xbb\xbf"
          "10.0.0.5\r\n"s,
          1, "10.0.0.5" },
        { "UTF-16 text",
          "\xff\xfe"
          "1\0"
          "0\0"
          ".\0"
          "0\0"
          ".\0"
          "0\0"
          ".\0"
          "6\0"s,
          1, "10.0.0.6" },
        { "byte-order mark only", "\xef\xbb\xbf"s, 0, "previous" },
    };

    for (const auto& c : cases)
    {
        TempHome caseHome;
        Instance instance (true);
        instance.data.SetIP ("previous");
        const auto file = caseHome.getAppData().getChildFile ("Orsolent/Velmora/1/IP.txt");

        if (c.content == std::string ("<folder>"))
            file.createDirectory();
        else if (c.content.has_value())
            writeBytes (file, *c.content);

        EXPECT_EQ (instance.files.LoadFiles(), c.result) << c.label;
        EXPECT_EQ (instance.data.getDeviceIp(), c.address) << c.label;
    }
}

// Bug: LF line ends on disk, an old longer file's tail left behind, or temporary files left in
// the folder.
TEST_F (SafeAndLoadTest, SafeFilesReplacesTheWholeFileWithCrLf)
{
    Instance instance (true);
    const auto file = instanceFolder ("1").getChildFile ("Notes.txt");

    EXPECT_EQ (instance.files.SafeFiles ("Notes", std::string ("first line\nsecond\n\nend")), 1);
    EXPECT_EQ (readBytes (file), "first line\r\nsecond\r\n\r\nend");

    std::ostringstream stream;
    stream << "short" << '\n';
    EXPECT_EQ (instance.files.SafeFiles ("Notes", stream), 1);
    EXPECT_EQ (readBytes (file), "short\r\n");

    EXPECT_EQ (namesIn (instanceFolder ("1")), juce::StringArray ("Notes.txt"));
}

// Bug: a settings line with other keys, spacing, number formats or line ends than the reader
// and earlier versions expect, or a knob resolution rounded instead of cut toward zero.
TEST_F (SafeAndLoadTest, SaveGuiSettingsWritesTheSixLines)
{
    Instance instance (true);
    const auto file = instanceFolder ("1").getChildFile ("GuiSettings.txt");

    instance.data.SaveGuiSettings();
    EXPECT_EQ (readBytes (file), defaultSettings);

    instance.data.setGuiScale (2.25f);
    instance.data.setKnobResolution (0.999f);
    instance.data.setZeroPreset (0);
    instance.data.SetFps (60);
    instance.data.SetSerial ("A1B2C3D4E5");
    EXPECT_EQ (readBytes (file), "Size = 2.25;\r\nKnob Resolution = 0;\r\nSerial = A1B2C3D4E5;\r\nFPS = "
                                 "60;\r\nZeroPreset = 0;\r\nMonoMode = 0;\r\n");

    instance.data.setKnobResolution (250.7f);
    EXPECT_EQ (readBytes (file), "Size = 2.25;\r\nKnob Resolution = 250;\r\nSerial = A1B2C3D4E5;\r\nFPS = "
                                 "60;\r\nZeroPreset = 0;\r\nMonoMode = 0;\r\n");
}

// Bug: values read by key instead of by position, a cut past the end of the text, a size or
// frame rate that breaks the editor (0 frames per second divides by zero), or a load that
// leaves the file with the frame rate it had before the load.
TEST_F (SafeAndLoadTest, LoadLorventGuiSettingsReadsByPositionAndRefusesBadValues)
{
    const struct
    {
        const char* label;
        const char* file;
        float size, resolution;
        const char* serial;
        int fps, interval;
        bool fpsRaised;
        int zeroPreset;
        const char* savedFile;
    } cases[] = {
        { "own file",
          "Size = 1.5;\r\nKnob Resolution = 10;\r\nSerial = ABCDEFGHIJ;\r\nFPS = 60;\r\nZeroPreset = "
          "0;\r\nMonoMode = 1;\r\n",
          1.5f, 10.0f, "ABCDEFGHIJ", 60, 16, true, 0,
          "Size = 1.5;\r\nKnob Resolution = 10;\r\nSerial = ABCDEFGHIJ;\r\nFPS = 60;\r\nZeroPreset = "
          "0;\r\nMonoMode = 0;\r\n" },
        // Two characters after "=" are skipped, blank or not: FPS=60; reads as 0 and is refused.
        { "no blanks", "Size=0.5;\r\nKnob Resolution=3;\r\nSerial=X1;\r\nFPS=60;\r\nZeroPreset=0;\r\n", 0.5f,
          0.0f, "1", 30, 33, false, 1,
          "Size = 0.5;\r\nKnob Resolution = 0;\r\nSerial = 1;\r\nFPS = 30;\r\nZeroPreset = 1;\r\nMonoMode = "
          "0;\r\n" },
        { "keys in another order",
          "FPS = 2;\r\nSize = 3;\r\nSerial = S;\r\nZeroPreset = 0;\r\nKnob Resolution = 7;\r\n", 2.0f, 3.0f,
          "S", 30, 33, false, 1,
          "Size = 2;\r\nKnob Resolution = 3;\r\nSerial = S;\r\nFPS = 30;\r\nZeroPreset = 1;\r\nMonoMode = "
          "0;\r\n" },
        { "out of range",
          "Size = 7;\r\nKnob Resolution = 5000;\r\nSerial = ;\r\nFPS = abc;\r\nZeroPreset = 1;\r\n", 0.1f,
          0.001f, "", 30, 33, false, 1, defaultSettings.c_str() },
        { "not numbers",
          "Size = nan;\r\nKnob Resolution = -5;\r\nSerial = Error;\r\nFPS = 0;\r\nZeroPreset = 0;\r\n", 0.1f,
          0.001f, "Error", 30, 33, false, 0,
          "Size = 0.1;\r\nKnob Resolution = 0;\r\nSerial = Error;\r\nFPS = 30;\r\nZeroPreset = "
          "0;\r\nMonoMode = 0;\r\n" },
        { "limits", "Size = 5;\r\nKnob Resolution = 1000;\r\nSerial = Z;\r\nFPS = 1;\r\nZeroPreset = x;\r\n",
          5.0f, 1000.0f, "Z", 1, 1000, true, 1,
          "Size = 5;\r\nKnob Resolution = 1000;\r\nSerial = Z;\r\nFPS = 1;\r\nZeroPreset = 1;\r\nMonoMode = "
          "0;\r\n" },
        { "negative size, huge rate",
          "Size = -0.5;\r\nKnob Resolution = 0;\r\nSerial = ;\r\nFPS = 1001;\r\nZeroPreset = 0;\r\n", 0.1f,
          0.0f, "", 30, 33, false, 0,
          "Size = 0.1;\r\nKnob Resolution = 0;\r\nSerial = ;\r\nFPS = 30;\r\nZeroPreset = 0;\r\nMonoMode = "
          "0;\r\n" },
        { "two values only", "Size = 2.5;\r\nKnob Resolution = 20;\r\n", 2.5f, 20.0f, "", 30, 33, false, 1,
          "Size = 2.5;\r\nKnob Resolution = 20;\r\nSerial = ;\r\nFPS = 30;\r\nZeroPreset = 1;\r\nMonoMode = "
          "0;\r\n" },
        { "infinite size, one value", "Size = inf;", 0.1f, 0.0f, "", 30, 33, false, 1,
          defaultSettings.c_str() },
        { "= past the end", ";=", 0.1f, 0.0f, "", 30, 33, false, 1, defaultSettings.c_str() },
        { "no semicolon", "Size = 3\r\nFPS = 50\r\n", 0.1f, 0.0f, "", 30, 33, false, 1,
          defaultSettings.c_str() },
    };

    for (const auto& c : cases)
    {
        TempHome caseHome;
        Instance instance (true);
        const auto file = caseHome.getAppData().getChildFile ("Orsolent/Velmora/1/GuiSettings.txt");
        writeBytes (file, c.file);

        EXPECT_EQ (instance.files.LoadLorventGuiSettings(), 1) << c.label;
        EXPECT_EQ (instance.data.guiScale.load(), c.size) << c.label;
        EXPECT_EQ (instance.data.knobResolution.load(), c.resolution) << c.label;
        EXPECT_EQ (instance.data.getSerial(), c.serial) << c.label;
        EXPECT_EQ (instance.data.fps.load(), c.fps) << c.label;
        EXPECT_EQ (instance.data.fpsInterval.load(), c.interval) << c.label;
        EXPECT_EQ (instance.data.fpsChanged.load() != 0, c.fpsRaised) << c.label;
        EXPECT_EQ (instance.data.zeroPreset.load(), c.zeroPreset) << c.label;
        EXPECT_EQ (instance.data.knobResolutionChanged.load(), 1) << c.label;

        EXPECT_EQ (readBytes (file), c.savedFile) << c.label;
    }
}

// Bug: a missing, empty or unreadable settings file rewritten with defaults, or taken as a
// request to apply values.
TEST_F (SafeAndLoadTest, NoSettingsTextChangesNothing)
{
    const struct
    {
        const char* label;
        std::optional<std::string> content;
    } cases[] = {
        { "missing", std::nullopt },
        { "empty", std::string ("") },
        { "folder", std::string ("<folder>") },
    };

    for (const auto& c : cases)
    {
        TempHome caseHome;
        Instance instance (true);
        const auto file = caseHome.getAppData().getChildFile ("Orsolent/Velmora/1/GuiSettings.txt");

        if (c.content == std::string ("<folder>"))
            file.createDirectory();
        else if (c.content.has_value())
            writeBytes (file, *c.content);

        EXPECT_EQ (instance.files.LoadLorventGuiSettings(), 1) << c.label;
        EXPECT_EQ (instance.data.knobResolutionChanged.load(), 0) << c.label;
        EXPECT_EQ (instance.data.fpsChanged.load(), 0) << c.label;
        EXPECT_EQ (instance.data.guiScale.load(), 0.1f) << c.label;
        EXPECT_EQ (instance.data.knobResolution.load(), 0.001f) << c.label;

        if (! c.content.has_value())
            EXPECT_FALSE (file.exists()) << c.label;
        else if (c.content->empty())
            EXPECT_EQ (readBytes (file), "") << c.label;
        else
            EXPECT_TRUE (file.isDirectory()) << c.label;
    }
}

// Bug: a folder that cannot be created reported as success (and the file then written
// somewhere else or lost silently), or the wrong code or line for the level that failed.
// A regular file stands where a folder should be. The maker and product levels hold the log
// folder itself, so only the instance level's log line can be read back.
TEST_F (SafeAndLoadTest, FolderThatCannotBeCreatedGivesItsCode)
{
    const struct
    {
        const char* blocker;
        bool master;
        int slave;
        int loadResult, settingsResult, safeResult;
        const char* message;
    } cases[] = {
        { "Orsolent", true, 0, -3, -3, -4, nullptr },
        { "Orsolent/Velmora", true, 0, -4, -4, -5, nullptr },
        { "Orsolent/Velmora/1", true, 0, -5, -5, -5,
          "Fehler beim Erstellen des Ger\xc3\xa4te Ordners im APPData Ordner" },
        { "Orsolent/Velmora/2", false, 2, -5, -5, -5, "Error on create the Slave Number : 2folder" },
    };

    for (const auto& c : cases)
    {
        TempHome caseHome;
        const auto blocker = caseHome.getAppData().getChildFile (c.blocker);
        writeBytes (blocker, "in the way");

        Instance instance (c.master, c.slave);

        EXPECT_EQ (instance.files.LoadFiles(), c.loadResult) << c.blocker;
        EXPECT_EQ (instance.files.LoadLorventGuiSettings(), c.settingsResult) << c.blocker;
        EXPECT_EQ (instance.files.SafeFiles ("IP", std::string ("10.0.0.9")), c.safeResult) << c.blocker;
        EXPECT_EQ (instance.data.knobResolutionChanged.load(), 0) << c.blocker;
        EXPECT_EQ (readBytes (blocker), "in the way") << c.blocker;

        if (c.message == nullptr)
            continue;

        const auto logged = lines (velmoraLog (caseHome));
        ASSERT_EQ (logged.size(), 3u) << c.blocker;

        for (const auto& line : logged)
            expectFolderLine (line, 115, c.message);
    }
}

namespace
{
/** Runs as user "nobody" (real and effective id) for one scope, keeping root as the saved id
    so that the destructor can switch back. Root's write access ignores permission bits, so
    only another user shows the no-access path.
*/
class AsUnprivilegedUser
{
public:
    AsUnprivilegedUser()
        : switched (::setresuid (65534, 65534, 0) == 0)
    {
    }
    ~AsUnprivilegedUser()
    {
        if (switched)
            ::setresuid (0, 0, 0);
    }

    const bool switched;
};
} // namespace

// Bug: a folder level the user may not write to reported as a creation failure, as success,
// or with the wrong code or line.
TEST_F (SafeAndLoadTest, FolderWithoutWriteAccessGivesItsCode)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run the calls as another user";

    const struct
    {
        std::vector<const char*> existing;
        bool master;
        int slave;
        int loadResult, settingsResult, safeResult;
        const char* message;
    } cases[] = {
        { {}, true, 0, -1, -1, -1, nullptr },
        { { "Orsolent" }, true, 0, -2, -2, -2, nullptr },
        { { "Orsolent", "Orsolent/Velmora" },
          true,
          0,
          -2,
          -2,
          -2,
          "Keine Zugriffsrechte f\xc3\xbcr das Erstellen des Ger\xc3\xa4te Ordners im APPData Ordner" },
        { { "Orsolent", "Orsolent/Velmora" },
          false,
          2,
          -2,
          -2,
          -2,
          "No Access rights to create the Slave Number : 2folder" },
    };

    for (const auto& c : cases)
    {
        TempHome caseHome;
        ::chmod (caseHome.getPath().getFullPathName().toRawUTF8(), 0755);

        for (const auto* folder : c.existing)
        {
            const auto f = caseHome.getAppData().getChildFile (folder);
            f.createDirectory();
            ::chmod (f.getFullPathName().toRawUTF8(), 0755);
        }

        // A log file the other user may append to, in the product folder it may not write.
        const bool logReadable = c.message != nullptr;

        if (logReadable)
        {
            Log (1, "before", "Test", 1, "Velmora");
            const auto files = caseHome.getAppData()
                                   .getChildFile ("Orsolent/Velmora")
                                   .findChildFiles (juce::File::findFiles, false, "*.txt");
            ASSERT_EQ (files.size(), 1);
            ::chmod (files[0].getFullPathName().toRawUTF8(), 0666);
        }

        Instance instance (c.master, c.slave);
        int loadResult = 0, settingsResult = 0, safeResult = 0;

        {
            AsUnprivilegedUser nobody;
            ASSERT_TRUE (nobody.switched) << "setresuid failed";

            loadResult = instance.files.LoadFiles();
            settingsResult = instance.files.LoadLorventGuiSettings();
            safeResult = instance.files.SafeFiles ("IP", std::string ("10.0.0.9"));
        }

        const auto label = std::to_string (c.existing.size()) + " folders, slave " + std::to_string (c.slave);
        EXPECT_EQ (loadResult, c.loadResult) << label;
        EXPECT_EQ (settingsResult, c.settingsResult) << label;
        EXPECT_EQ (safeResult, c.safeResult) << label;

        if (! logReadable)
            continue;

        const auto logged = lines (velmoraLog (caseHome));
        ASSERT_EQ (logged.size(), 4u) << label;
        EXPECT_EQ (logged[0], "1:::before:::Test:::1:::\r\n");

        for (size_t i = 1; i < logged.size(); ++i)
            expectFolderLine (logged[i], 112, c.message);
    }
}

// Bug: no application-data folder treated as an error, or the files put relative to the
// working directory.
TEST_F (SafeAndLoadTest, NoAppDataFolderIsSuccessWithNothingDone)
{
    // Without HOME the account's home folder is used: only an account without one has no
    // application-data folder. The real user id changes in a child process only.
    uid_t unknown = 3999999;
    while (::getpwuid (unknown) != nullptr && unknown < 4000099)
        ++unknown;

    if (::geteuid() != 0 || ::getpwuid (unknown) != nullptr)
        GTEST_SKIP() << "needs root and a free user id to run as an account without a home folder";

    const auto oldDirectory = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (home.getPath().setAsCurrentWorkingDirectory());

    EXPECT_EXIT (
        {
            ::unsetenv ("HOME");
            ::unsetenv ("XDG_DATA_HOME");
            if (::setresuid (unknown, (uid_t) -1, (uid_t) -1) != 0)
                std::_Exit (2);

            Instance instance (true);
            instance.data.SetIP ("previous");

            bool ok = instance.files.LoadFiles() == 1;
            ok = ok && instance.files.LoadLorventGuiSettings() == 1;
            ok = ok && instance.files.SafeFiles ("IP", std::string ("10.0.0.9")) == 1;
            instance.data.SetSerial ("A1B2C3D4E5");

            ok = ok && instance.data.getDeviceIp() == "previous";
            ok = ok && instance.data.knobResolutionChanged.load() == 0;
            std::_Exit (ok ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");

    oldDirectory.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (namesIn (home.getPath()).isEmpty());
}

// Bug: two writers of one settings file (threads, or instances sharing a folder) leave a file
// mixed from both, or a reader sees one half written.
TEST_F (SafeAndLoadTest, ConcurrentWritersLeaveOneWholeVersion)
{
    constexpr int writers = 4;
    constexpr int savesEach = 30;

    std::vector<std::unique_ptr<Instance>> instances;
    std::set<std::string> wholeVersions;

    auto serialFor = [] (int writer, int save)
    {
        // Long enough that a file written in pieces would show it.
        return std::string (20000, (char) ('a' + writer)) + std::to_string (save);
    };

    for (int w = 0; w < writers; ++w)
    {
        instances.push_back (std::make_unique<Instance> (true));

        for (int s = 0; s < savesEach; ++s)
            wholeVersions.insert ("Size = 0.1;\r\nKnob Resolution = 0;\r\nSerial = " + serialFor (w, s)
                                  + ";\r\nFPS = 30;\r\nZeroPreset = 1;\r\nMonoMode = 0;\r\n");
    }

    const auto file = instanceFolder ("1").getChildFile ("GuiSettings.txt");
    std::atomic<int> writing { writers };
    std::atomic<int> mixedReads { 0 }, reads { 0 };

    std::thread reader (
        [&]
        {
            while (writing > 0)
            {
                const auto content = readBytes (file);

                if (content.empty())
                    continue;

                ++reads;

                if (wholeVersions.count (content) == 0)
                    ++mixedReads;
            }
        });

    std::vector<std::thread> threads;

    for (int w = 0; w < writers; ++w)
        threads.emplace_back (
            [&, w]
            {
                for (int s = 0; s < savesEach; ++s)
                    instances[(size_t) w]->data.SetSerial (serialFor (w, s));

                --writing;
            });

    for (auto& thread : threads)
        thread.join();

    reader.join();

    EXPECT_EQ (mixedReads.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ (wholeVersions.count (readBytes (file)), 1u);
    EXPECT_EQ (namesIn (instanceFolder ("1")), juce::StringArray ("GuiSettings.txt"));
}

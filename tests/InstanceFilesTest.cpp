// The instance files as other programs, hand edits and concurrent writers leave them.

#include "Core/GlobalData.h"
#include "Core/SafeAndLoad.h"
#include "Core/SettingsText.h"
#include "Core/UnitProtocol.h"
#include "Core/VelmoraDefinition.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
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

struct Instance
{
    explicit Instance (int slave = 0)
    {
        data.isMaster = slave == 0 ? 1 : 0;
        data.slaveNumber = slave;
    }

    VelmoraDefinition definition;
    GlobalData data { &definition };
    SafeAndLoad files { &data, &definition };
};

class InstanceFilesTest : public ::testing::Test
{
protected:
    juce::File instanceFile (const char* name) const
    {
        return home.getAppData().getChildFile ("Orsolent/Velmora/1").getChildFile (name);
    }

    TempHome home;
};
} // namespace

// Bug: a serial from the unit or the file written into "GuiSettings.txt" unchecked, so
// "A;= 1;= 0;" rewrites FPS and ZeroPreset on the next start (and "A" then matches every unit).
TEST_F (InstanceFilesTest, SerialsThatCouldBreakTheSettingsFileAreRefused)
{
    const char* badSerials[] = { "A;= 1;= 0;", "A=B", "AB\r\nFPS", "A\nB", "A\x01", " A", "Ger\xc3\xa4t" };

    for (const auto* bad : badSerials)
    {
        TempHome caseHome;
        {
            Instance instance;
            instance.data.SetSerial ("VM10000001");
            instance.data.SetSerial (bad);
            EXPECT_EQ (instance.data.getSerial(), "VM10000001") << bad;
        }

        Instance next;
        ASSERT_EQ (next.files.LoadLorventGuiSettings(), 1);
        EXPECT_EQ (next.data.getSerial(), "VM10000001") << bad;
        EXPECT_EQ (next.data.fps.load(), 30) << bad;
        EXPECT_EQ (next.data.zeroPreset.load(), 1) << bad;

        const std::string reply = std::string ("HTTP/1.1 200 OK\r\n\r\n{SNR: \"") + bad + "\", dname: \"x\"}";
        EXPECT_FALSE (UnitProtocol::parseSerial (reply).has_value()) << bad;

        const std::string discovery = std::string ("{SNR:\"") + bad + "\", type:\"VELMORA\"}";
        EXPECT_FALSE (UnitProtocol::parseDiscoveryReply (discovery, "VELMORA").accepted) << bad;
    }

    // Hand-edited into the file, such a serial is read like a missing one; the rest still counts.
    Instance instance;
    instance.data.SetSerial ("VM10000001");
    writeBytes (instanceFile ("GuiSettings.txt"),
                "Size = 2;\r\nKnob Resolution = 5;\r\nSerial = A=B\x01;\r\nFPS = 50;\r\nZeroPreset = 0;\r\n");
    ASSERT_EQ (instance.files.LoadLorventGuiSettings(), 1);
    EXPECT_EQ (instance.data.getSerial(), "VM10000001");
    EXPECT_EQ (instance.data.fps.load(), 50);
    EXPECT_EQ (instance.data.zeroPreset.load(), 0);

    EXPECT_TRUE (UnitProtocol::isPlainSerial ("VM10000001"));
    EXPECT_TRUE (UnitProtocol::isPlainSerial ("Error"));
    EXPECT_TRUE (UnitProtocol::isPlainSerial (""));
    EXPECT_FALSE (UnitProtocol::isPlainSerial ("A "));
    EXPECT_TRUE (
        UnitProtocol::parseDiscoveryReply ("{SNR:\"VM10000001\", type:\"VELMORA\"}", "VELMORA").accepted);
}

// Bug: every save turns each LF into CR LF even after a CR, and values are read untrimmed, so
// "127.0.0.5\n" grows a CR per start and "Serial =;" swallows the rest of the settings.
TEST_F (InstanceFilesTest, FilesKeepTheirContentOverRepeatedStarts)
{
    writeBytes (instanceFile ("IP.txt"), "127.0.0.5\n");
    writeBytes (instanceFile ("GuiSettings.txt"),
                "Size = 1;\nKnob Resolution = 10;\nSerial =;\nFPS = 60;\nZeroPreset = 0;\nMonoMode = 0;\n");

    for (int start = 0; start < 3; ++start)
    {
        Instance instance;
        ASSERT_EQ (instance.files.LoadFiles(), 1);
        EXPECT_EQ (instance.data.getDeviceIp(), "127.0.0.5");

        // As the link saves the address it was given.
        instance.files.SafeFiles ("IP", instance.data.getDeviceIp());

        ASSERT_EQ (instance.files.LoadLorventGuiSettings(), 1);
        EXPECT_EQ (instance.data.getSerial(), "");
        EXPECT_EQ (instance.data.fps.load(), 60);
        EXPECT_EQ (instance.data.zeroPreset.load(), 0);
    }

    EXPECT_EQ (readBytes (instanceFile ("IP.txt")), "127.0.0.5");
    EXPECT_EQ (readBytes (instanceFile ("GuiSettings.txt")),
               "Size = 1;\r\nKnob Resolution = 10;\r\nSerial = ;\r\nFPS = 60;\r\nZeroPreset = 0;\r\nMonoMode "
               "= 0;\r\n");

    const struct
    {
        const char* text;
        const char* written;
    } lineEnds[] = {
        { "a\nb\n", "a\r\nb\r\n" }, { "a\r\nb", "a\r\nb" }, { "\n\n", "\r\n\r\n" },
        { "a\r\r\nb", "a\r\r\nb" }, { "a\rb", "a\rb" },     { "", "" },
    };

    for (const auto& c : lineEnds)
        EXPECT_EQ (SettingsText::withCrLf (c.text), c.written) << c.text;
}

// Bug: two threads creating the instance folder at once make the loser report a creation
// failure and drop its write.
TEST_F (InstanceFilesTest, ConcurrentFirstWritesAllSucceed)
{
    constexpr int trials = 40;
    constexpr int writers = 6;
    int failures = 0;

    for (int trial = 0; trial < trials; ++trial)
    {
        TempHome trialHome;
        std::vector<std::unique_ptr<Instance>> instances;

        for (int w = 0; w < writers; ++w)
            instances.push_back (std::make_unique<Instance> (3));

        std::atomic<int> ready { 0 };
        std::atomic<int> failed { 0 };
        std::vector<std::thread> threads;

        for (int w = 0; w < writers; ++w)
        {
            threads.emplace_back (
                [&, w]
                {
                    ++ready;
                    while (ready.load() < writers)
                        std::this_thread::yield();

                    if (instances[(size_t) w]->files.SafeFiles ("T" + std::to_string (w), std::string ("x"))
                        != 1)
                        ++failed;
                });
        }

        for (auto& t : threads)
            t.join();

        failures += failed.load();

        for (int w = 0; w < writers; ++w)
            EXPECT_EQ (readBytes (trialHome.getAppData().getChildFile (juce::String ("Orsolent/Velmora/3/T")
                                                                       + juce::String (w) + ".txt")),
                       "x");
    }

    EXPECT_EQ (failures, 0);
}

// Bug: a FIFO or other non-regular file as "IP.txt" or "GuiSettings.txt" blocks the reader for
// ever, or a huge one is read whole.
TEST_F (InstanceFilesTest, InstanceFilesThatAreNoSmallRegularFileCountAsMissing)
{
    const auto folder = instanceFile ("IP.txt").getParentDirectory();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_EQ (::mkfifo (instanceFile ("IP.txt").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo (instanceFile ("GuiSettings.txt").getFullPathName().toRawUTF8(), 0600), 0);

    Instance instance;
    instance.data.SetIP ("previous");
    EXPECT_EQ (instance.files.LoadFiles(), 0);
    EXPECT_EQ (instance.files.LoadLorventGuiSettings(), 1);
    EXPECT_EQ (instance.data.getDeviceIp(), "previous");
    EXPECT_EQ (instance.data.knobResolutionChanged.load(), 0);

    instanceFile ("IP.txt").deleteFile();
    writeBytes (instanceFile ("IP.txt"), "10.0.0.1" + std::string (2 * 1024 * 1024, ' '));
    EXPECT_EQ (instance.files.LoadFiles(), 0);
    EXPECT_EQ (instance.data.getDeviceIp(), "previous");
}

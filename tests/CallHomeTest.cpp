// The plug-in update check against a local HTTPS service made at test time, with a recording
// launcher in place of the browser.

#include "Core/GlobalData.h"
#include "Core/VelmoraDefinition.h"
#include "Editor/CallHome.h"

#include "support/DesktopWindows.h"
#include "support/HttpsTestService.h"
#include "support/RecordingLauncher.h"
#include "support/TempHome.h"
#include "support/TestWorkers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <iterator>

namespace
{
std::string readFile (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

class CallHomeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv (name);

        ASSERT_TRUE (service.isReady()) << service.getError();
        useService (service.getCaFile());
        globalData.SetSerial ("VM10000001");
    }

    void TearDown() override
    {
        workers.joinAll();
        pumpMessages (50);
        closeAlerts();
        CallHome::setService ({});
    }

    void useService (const std::string& caFile)
    {
        CallHome::Service s;
        s.baseUrl = service.getBaseUrl();
        s.webSite = "maker.example";
        s.caFile = caFile;
        s.connectTimeoutMs = 5000;
        s.totalTimeoutMs = 8000;
        CallHome::setService (s);
    }

    static void closeAlerts()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                alert->exitModalState (0);

        pumpMessages (50);
    }

    juce::File stateFile() const
    {
        return home.getAppData().getChildFile ("Orsolent/Quendril/UpdateSettings.ini");
    }

    /** Runs the manual check and waits until its worker has ended and its result is shown. */
    void manualCheck()
    {
        CallHome check (&globalData, &definition);
        check.ManualCheck (workers.starter());
        workers.joinAll();
        pumpMessages (100);
    }

    TempHome home;
    VelmoraDefinition definition;
    GlobalData globalData { &definition };
    HttpsTestService service;
    RecordingLauncher launcher;
    TestWorkers workers;
};

CallHome::Clock fixedDay (int yday, int year)
{
    return [=] { return CallHome::Day { yday, year }; };
}
} // namespace

// Catches a key cut at the wrong place, left unescaped, or cut from an unusable serial.
TEST (CallHomeKeyTest, CutsAndEscapesTheKeyFromACheckedSerial)
{
    struct
    {
        const char* serial;
        const char* key;
    } cases[] = {
        { "VM10000001", "0000001" },
        { "Error", "" },
        { "abc", "" },
        { "", "" },
        { "abcd", "d" },
        { "VM1a b/c?d", "a%20b%2Fc%3Fd" },
        { "VM1_x.y-z", "_x%2Ey-z" },
        { "VM1..", "%2E%2E" }, // ".." would take a segment out of the path
        { "VM1.", "%2E" },
        { "VM1ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRST" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (CallHome::makeKey (c.serial), c.key) << c.serial;

    EXPECT_EQ (CallHome::requestPath ("0000001", "1_6_8"), "/Plugin/Windows/0000001/1_6_8");
}

// Catches each way the three-field answer can be misread, and reads past its end.
TEST (CallHomeAnswerTest, ReadsTheAnswerAsTheFieldsSay)
{
    struct
    {
        const char* answer;
        bool readable, notFound, update;
        const char* path;
    } cases[] = {
        { R"({"state":"ok","update":true,"link":"/downloads/x"})", true, false, true, "/downloads/x" },
        { R"({"state":"ok","update":false,"link":"/downloads/x"})", true, false, false, "/downloads/x" },
        { R"({"state":"ok","update":false,"link":"/d/404"})", false, true, false, "" }, // "404" anywhere
        { "404", false, true, false, "" },
        { "40", false, false, false, "" },
        { "a:1,update:no,true:\"/p\"", true, false, true, "/p" }, // the flag text reaches the third field
        { "a:1,b:tr,c:\"/p\"", true, false, false, "/p" },        // flag text under 4 characters
        { "a:1,b:true,c: /x", true, false, true, "/x" },          // no quote: to the end
        { "a:1,b:true,c:", false, false, false, "" },             // the path would start past the end
        { "no colon at all", false, false, false, "" },
        { "a:1,b", false, false, false, "" }, // R1 without ":"
        { "a:1,b:true,c", false, false, false, "" },
        { "", false, false, false, "" },
    };

    for (const auto& c : cases)
    {
        const auto a = CallHome::readAnswer (c.answer);
        EXPECT_EQ (a.readable, c.readable) << c.answer;
        EXPECT_EQ (a.notFound, c.notFound) << c.answer;
        EXPECT_EQ (a.updateAvailable, c.update) << c.answer;
        EXPECT_EQ (a.path, c.path) << c.answer;
    }
}

// Catches a gate that runs twice a day, never again, or writes a file the reader cannot read.
TEST_F (CallHomeTest, TheDailyGateDecidesAndRecordsToday)
{
    struct
    {
        const char* name;
        const char* content; // nullptr: no file; "<dir>": a folder in its place
        int yday, year;
        bool due;
        const char* after; // the file's bytes afterwards; nullptr: unchanged / not a file
    } cases[] = {
        { "no file", nullptr, 39, 126, true, "39:::126" },
        { "same day", "39:::126", 39, 126, false, "39:::126" },
        { "next day", "39:::126", 40, 126, true, "40:::126" },
        { "year end", "364:::125", 0, 126, true, "0:::126" },
        { "clock set back, smaller stored day", "10:::127", 39, 126, true, "39:::126" },
        { "clock set back, larger stored day", "50:::127", 39, 126, false, "50:::127" },
        { "empty file", "", 39, 126, true, "39:::126" },
        { "no colon", "39", 39, 126, true, "39:::126" },
        { "huge numbers saturate", "99999999999:::99999999999", 39, 126, false, "99999999999:::99999999999" },
        { "colon at the end", "50:", 39, 126, true, "39:::126" },
        { "a folder in its place", "<dir>", 39, 126, true, nullptr },
    };

    for (const auto& c : cases)
    {
        stateFile().deleteRecursively();
        stateFile().getParentDirectory().createDirectory();

        if (c.content != nullptr && std::string (c.content) == "<dir>")
            stateFile().createDirectory();
        else if (c.content != nullptr)
            std::ofstream (stateFile().getFullPathName().toStdString(), std::ios::binary) << c.content;

        CallHome check (&globalData, &definition);
        check.setClock (fixedDay (c.yday, c.year));

        EXPECT_EQ (check.IsCheckDue(), c.due) << c.name;

        if (c.after != nullptr)
            EXPECT_EQ (readFile (stateFile()), c.after) << c.name;
        else
            EXPECT_TRUE (stateFile().isDirectory()) << c.name;
    }
}

// Catches a gate that fails when the folders do not exist yet.
TEST_F (CallHomeTest, TheGateMakesItsFolders)
{
    CallHome check (&globalData, &definition);
    check.setClock (fixedDay (5, 126));

    EXPECT_TRUE (check.IsCheckDue());
    EXPECT_EQ (readFile (stateFile()), "5:::126");
    EXPECT_FALSE (check.IsCheckDue());
}

// Catches the day recorded after the request (a failed request must still count), and a wrong GET.
TEST_F (CallHomeTest, TheAutomaticCheckRecordsTheDayBeforeItsGetLeaves)
{
    service.stall();
    std::string fileWhenRequested;

    ASSERT_TRUE (CallHome::startDailyCheck (workers.starter(), &globalData, &definition, fixedDay (39, 126)));
    ASSERT_TRUE (service.waitForRequests (1, 30000));
    fileWhenRequested = readFile (stateFile());
    globalData.pleaseExit = 1;
    workers.joinAll();

    EXPECT_EQ (fileWhenRequested, "39:::126");
    const auto requests = service.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].rfind ("GET /Plugin/Windows/0000001/1_6_8 HTTP/1.1\r\n", 0), 0u) << requests[0];
}

// Catches a synchronous box on the worker, or one whose "OK" opens the wrong address.
TEST_F (CallHomeTest, TheAutomaticCheckAsksOnTheMessageThreadAndOpensTheDownload)
{
    service.answer (200, R"({"state":"ok","update":true,"link":"/downloads/velmora"})");

    ASSERT_TRUE (CallHome::startDailyCheck (workers.starter(), &globalData, &definition, fixedDay (39, 126)));
    workers.joinAll();

    auto* box = waitForDesktopWindow<juce::AlertWindow> ("Plug-in update available");
    ASSERT_NE (box, nullptr);
    box->exitModalState (1);
    pumpMessages (50);

    EXPECT_EQ (launcher.getOpened(), std::vector<std::string> { "https://maker.example/downloads/velmora" });
    EXPECT_NE (home.logText ("Lorventhal").find ("0:::Delete Choose Device and v3 done:::CallHome:::"),
               std::string::npos);
}

// Catches a check that sends a serial or touches the file when the build names no service, or
// sends an empty serial.
TEST_F (CallHomeTest, NothingLeavesWithoutAServiceOrASerial)
{
    CallHome::setService ({});
    EXPECT_TRUE (CallHome::startDailyCheck (workers.starter(), &globalData, &definition, fixedDay (1, 126)));
    CallHome (&globalData, &definition).ManualCheck (workers.starter());
    workers.joinAll();
    EXPECT_FALSE (stateFile().exists());
    EXPECT_NE (home.logText ("Velmora").find ("No update service in this build"), std::string::npos);

    useService (service.getCaFile());
    globalData.SetSerial ("");
    EXPECT_TRUE (CallHome::startDailyCheck (workers.starter(), &globalData, &definition, fixedDay (1, 126)));
    workers.joinAll();
    EXPECT_EQ (readFile (stateFile()), "1:::126");

    globalData.SetSerial ("Error");
    manualCheck();
    EXPECT_TRUE (service.getRequests().empty());
}

// Catches a manual check with a body, a wrong box, or a path not kept after "Perfect".
TEST_F (CallHomeTest, ManualCheckPostsAndShowsPerfectKeepingThePath)
{
    service.answer (200, R"({"state":"ok","update":false,"link":"/downloads/current"})");
    manualCheck();

    const auto requests = service.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].rfind ("POST /Plugin/Windows/0000001/1_6_8 HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE (requests[0].find ("\r\nContent-Length: 0\r\n"), std::string::npos);
    EXPECT_EQ (requests[0].substr (requests[0].size() - 4), "\r\n\r\n");

    EXPECT_NE (waitForDesktopWindow<juce::AlertWindow> ("Perfect"), nullptr);
    EXPECT_EQ (CallHome::getWebPagePath(), "/downloads/current");
    EXPECT_FALSE (stateFile().exists()); // the manual check has no gate
}

// Catches a "404" answer shown as anything but the unavailable box.
TEST_F (CallHomeTest, ManualCheckShowsServerUnavailableFor404)
{
    service.answer (404, "Error 404: no such plug-in");
    manualCheck();

    EXPECT_NE (waitForDesktopWindow<juce::AlertWindow> ("Server is unavailable"), nullptr);
}

// Catches a download opened from a path the network made unsafe, and a safe one not opened.
TEST_F (CallHomeTest, DownloadOpensOnlySafePaths)
{
    struct
    {
        const char* link;
        const char* opened; // nullptr: nothing may be launched
    } cases[] = {
        { "/downloads/v1_7_0?os=linux", "https://maker.example/downloads/v1_7_0?os=linux" },
        { "", "https://maker.example" },
        { "/x$(touch${IFS}/tmp/velmora-pwned)", nullptr },
        { "/x`id`", nullptr },
        { "/x';id;'", nullptr },
        { "/x y", nullptr },
        { "javascript:alert(1)", nullptr },
        { "@evil.example/", nullptr },
    };

    for (const auto& c : cases)
    {
        service.answer (200, std::string (R"({"state":"ok","update":true,"link":")") + c.link + "\"}");
        const auto before = launcher.getOpened().size();
        manualCheck();

        auto* box = waitForDesktopWindow<juce::AlertWindow> ("Plug-In update available");
        ASSERT_NE (box, nullptr) << c.link;
        box->exitModalState (1);
        pumpMessages (50);

        const auto opened = launcher.getOpened();
        if (c.opened == nullptr)
        {
            EXPECT_EQ (opened.size(), before) << c.link;
        }
        else
        {
            ASSERT_EQ (opened.size(), before + 1) << c.link;
            EXPECT_EQ (opened.back(), c.opened);
        }
    }
}

// Catches "Cancel" opening the browser.
TEST_F (CallHomeTest, CancelOpensNothing)
{
    service.answer (200, R"({"state":"ok","update":true,"link":"/downloads/x"})");
    manualCheck();

    auto* box = waitForDesktopWindow<juce::AlertWindow> ("Plug-In update available");
    ASSERT_NE (box, nullptr);
    box->exitModalState (0);
    pumpMessages (50);

    EXPECT_TRUE (launcher.getOpened().empty());
}

// Catches a stalled, refused or untrusted service that shows a box or is not logged.
TEST_F (CallHomeTest, AServiceThatCannotAnswerShowsNothingAndLogsOneLine)
{
    service.stall();
    auto stalled = CallHome::getService();
    stalled.totalTimeoutMs = 2000;
    CallHome::setService (stalled);
    manualCheck();

    useService (service.getUntrustedCaFile());
    service.answer (200, R"({"state":"ok","update":true,"link":"/x"})");
    manualCheck();

    auto s = CallHome::getService();
    s.baseUrl = "https://127.0.0.1:" + std::to_string (HttpsTestService::findRefusingPort());
    CallHome::setService (s);
    manualCheck();

    pumpMessages (100);
    EXPECT_EQ (findDesktopWindow<juce::AlertWindow> ("Plug-In update available"), nullptr);
    EXPECT_EQ (findDesktopWindow<juce::AlertWindow> ("Perfect"), nullptr);

    const auto log = home.logText ("Velmora");
    int lines = 0;
    for (auto at = log.find ("122:::Update service did not answer"); at != std::string::npos;
         at = log.find ("122:::Update service did not answer", at + 1))
        ++lines;

    EXPECT_EQ (lines, 3) << log;
}

// Catches an unreadable answer shown as "Perfect".
TEST_F (CallHomeTest, AnUnreadableAnswerShowsNothing)
{
    service.answer (200, "a:1,b:true,c:");
    manualCheck();

    EXPECT_EQ (findDesktopWindow<juce::AlertWindow> ("Perfect"), nullptr);
    EXPECT_NE (home.logText ("Velmora").find ("123:::Update service answer cannot be read"),
               std::string::npos);
}

// Catches a second manual check started while one still waits.
TEST_F (CallHomeTest, OneManualCheckAtATime)
{
    service.stall();
    CallHome check (&globalData, &definition);
    check.ManualCheck (workers.starter());
    ASSERT_TRUE (service.waitForRequests (1, 30000));
    check.ManualCheck (workers.starter());
    workers.joinAll();

    EXPECT_EQ (service.getRequests().size(), 1u);
}

// Catches a FIFO (or any special file) at "UpdateSettings.ini" holding the check's worker, and
// with it the instance's end, for ever.
TEST_F (CallHomeTest, ASpecialFileInTheStateFilesPlaceIsNotWaitedOn)
{
    stateFile().getParentDirectory().createDirectory();
    const auto path = stateFile().getFullPathName().toStdString();
    ASSERT_EQ (::mkfifo (path.c_str(), 0666), 0);

    std::atomic<bool> done { false };
    bool due = false;
    std::thread gate (
        [&]
        {
            CallHome check (&globalData, &definition);
            check.setClock (fixedDay (39, 126));
            due = check.IsCheckDue();
            done = true;
        });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (! done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    const bool finished = done.load();

    // Releases a reader stuck on the FIFO, so that the test can end either way.
    while (! done)
    {
        const int writer = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close (writer);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    gate.join();
    EXPECT_TRUE (finished) << "the gate waited on the FIFO";
    EXPECT_TRUE (due);
}

// Catches a key of dots sent as path segments, which the client would squeeze out
// ("/Plugin/Windows/../1_6_8" is "/Plugin/1_6_8").
TEST_F (CallHomeTest, AKeyOfDotsStaysInThePath)
{
    globalData.SetSerial ("VM1..");
    service.answer (200, R"({"state":"ok","update":false,"link":"/d"})");
    manualCheck();

    const auto requests = service.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].rfind ("POST /Plugin/Windows/%2E%2E/1_6_8 HTTP/1.1\r\n", 0), 0u) << requests[0];
}

// Catches libcurl's error text logged as it is: a certificate subject with line breaks in it
// forges log lines.
TEST (CallHomeLogTest, TheServicesErrorTextCannotForgeLogLines)
{
    for (const char* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        ::unsetenv (name);

    TempHome home;
    HttpsTestService::Options options;
    options.leafCommonName = "evil\r\n1:::forged:::x:::1:::\r\nmore";
    HttpsTestService service (options);
    ASSERT_TRUE (service.isReady()) << service.getError();

    // The certificate is for 127.0.0.1: asked for by another name, the check fails and libcurl
    // quotes the subject in its error text.
    const auto base = service.getBaseUrl();
    CallHome::Service s;
    s.baseUrl = "https://localhost:" + base.substr (base.rfind (':') + 1);
    s.webSite = "maker.example";
    s.caFile = service.getCaFile();
    CallHome::setService (s);

    VelmoraDefinition definition;
    GlobalData globalData { &definition };
    globalData.SetSerial ("VM10000001");
    TestWorkers workers;
    CallHome (&globalData, &definition).ManualCheck (workers.starter());
    workers.joinAll();
    CallHome::setService ({});

    const auto log = home.logText ("Velmora");
    EXPECT_NE (log.find ("122:::Update service did not answer: "), std::string::npos) << log;
    EXPECT_EQ (log.find ("\n1:::forged"), std::string::npos) << log;
    EXPECT_EQ (log.find ("\nmore"), std::string::npos) << log;
}

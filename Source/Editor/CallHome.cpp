/*
 * Runs the plug-in's update check against a web service, in two ways: a daily automatic check
 * gated by a small state file, and a manual check from the menu. Both build
 * "/Plugin/Windows/<key>/<version>" from the serial and version and send it over HTTPS on a
 * worker. Both post their question or message box to the message thread. The service settings are
 * one locked, process-wide copy. A single atomic flag lets only one manual check run at a time. A
 * download path from an answer is opened in the browser only after isSafeDownloadPath accepts it.
 */
#include "CallHome.h"

#include "Core/Conversions.h"
#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Platform/FileReading.h"
#include "Platform/HttpsClient.h"
#include "Platform/SystemPaths.h"
#include "Platform/UrlLauncher.h"

#include "WebSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

namespace
{
constexpr const char* sourceFile = "CallHome";

std::mutex serviceLock;
CallHome::Service& serviceSettings()
{
    static CallHome::Service service = []
    {
        CallHome::Service s;
        s.baseUrl = VELMORA_UPDATE_SERVICE;
        s.webSite = VELMORA_WEB_SITE;

        while (! s.baseUrl.empty() && s.baseUrl.back() == '/')
            s.baseUrl.pop_back();

        return s;
    }();
    return service;
}

// Written and read on the message thread only.
std::string webPagePath;

// True while a manual check's worker body exists; ManualCheck takes it with exchange and
// ManualCheckClaim gives it back.
std::atomic<bool> manualCheckRunning { false };

/** The process's one manual check, held by its worker's body: the next check may start once
    the body is gone, whether it ran or was dropped unrun because its instance closed first.
*/
struct ManualCheckClaim
{
    ~ManualCheckClaim() { manualCheckRunning = false; }
};

// "ddd:::yyy" needs a dozen bytes; anything much longer was not written by the gate.
constexpr size_t largestStateFile = 256;

CallHome::Day localToday()
{
    // tzset picks up a time zone changed since start; if localtime_r fails the day comes back as
    // {0, 0}.
    tzset();
    const std::time_t now = std::time (nullptr);
    std::tm local {};

    if (localtime_r (&now, &local) == nullptr)
        return {};

    return { local.tm_yday, local.tm_year };
}

// One request whose every bound comes from the service; abortFlag goes with it, so the client can
// watch pleaseExit while it waits.
HttpsClient::Response ask (const CallHome::Service& service, const std::string& path, bool post,
                           const std::atomic<std::uint8_t>* abortFlag)
{
    HttpsClient::Request request;
    request.url = service.baseUrl + path;
    request.post = post;
    request.caFile = service.caFile;
    request.connectTimeoutMs = service.connectTimeoutMs;
    request.totalTimeoutMs = service.totalTimeoutMs;
    request.maxBodyBytes = service.maxAnswerBytes;
    request.abortFlag = abortFlag;
    return HttpsClient::perform (request);
}

// Letters, digits and the characters a URL path with a query or fragment needs; a space or a quote
// fails.
bool isUrlSafe (char c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c)
           || std::string ("-._~/%?=&+#").find (c) != std::string::npos;
}
} // namespace

//==============================================================================
CallHome::Service CallHome::getService()
{
    // A copy is returned under the lock, so a caller on any thread gets one whole set even while
    // setService runs.
    const std::lock_guard<std::mutex> guard (serviceLock);
    return serviceSettings();
}

void CallHome::setService (const Service& service)
{
    const std::lock_guard<std::mutex> guard (serviceLock);
    serviceSettings() = service;
}

std::string CallHome::makeKey (const std::string& serial)
{
    // An empty key is how callers learn that nothing is to be sent.
    if (serial == "Error" || serial.size() < 4)
        return {};

    static const char* hex = "0123456789ABCDEF";
    std::string key;

    // Example: serial "ABC12.3" gives "12.3" from the fourth character on, and the loop turns it
    // into "12%2E3".
    for (const char c : serial.substr (3, 20))
    {
        const auto u = (unsigned char) c;

        // "." is encoded too: a key of dots would otherwise be read as "." and ".." path
        // segments, which take segments out of the path.
        if (juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-')
        {
            key += c;
        }
        else
        {
            key += '%';
            // The high and low nibbles of the byte: '.' is 0x2E, giving "%2E".
            key += hex[u >> 4];
            key += hex[u & 15];
        }
    }

    return key;
}

std::string CallHome::requestPath (const std::string& key, const std::string& version)
{
    // The service keys on the platform word; it stays "Windows" on every platform.
    return "/Plugin/Windows/" + key + "/" + version;
}

bool CallHome::isSafeDownloadPath (const std::string& path)
{
    // An empty path opens the site's own start page.
    if (path.empty())
        return true;

    if (path[0] != '/')
        return false;

    // Bytes from 0x80 up are refused before isUrlSafe sees them; "/dl?v=2" passes, "/a b" fails on
    // the space.
    for (const char c : path)
        if ((unsigned char) c >= 0x80 || ! isUrlSafe (c))
            return false;

    return true;
}

bool CallHome::openDownload (const std::string& path)
{
    const auto site = getService().webSite;

    if (site.empty() || ! isSafeDownloadPath (path))
        return false;

    return UrlLauncher::open (UrlLauncher::withScheme (site) + path);
}

//==============================================================================
CallHome::CallHome (GlobalData* globalDataToUse, DeviceDefinition* definitionToUse)
    : globalData (globalDataToUse),
      definition (definitionToUse),
      clock (localToday)
{
}

void CallHome::setClock (Clock newClock)
{
    // An empty clock falls back to local time, so clock() can always be called.
    clock = newClock ? std::move (newClock) : Clock (localToday);
}

int CallHome::prepareFolders (bool forWriting, juce::File& file)
{
    // With no application-data folder, 1 comes back and file stays empty; LoadFile and SafeFile
    // pass that on as 1 without touching anything.
    const auto appData = SystemPaths::getLocalAppDataFolder();
    if (appData == juce::File())
        return 1;

    const std::string tag = definition->getLogTag();

    struct Step
    {
        juce::File folder;
        int accessCode, accessLog, createCode, createLog;
        const char* accessText;
        const char* createText;
    };

    const auto maker = appData.getChildFile (juce::String (definition->getCompany()));
    const auto device = maker.getChildFile ("Quendril");

    // Codes depend on direction: a maker folder gives -1 for access and -3 reading or -4 writing
    // for creation; a device folder gives -2, and -4 or -5.
    const Step steps[] = {
        { maker, -1, forWriting ? 111 : 101, forWriting ? -4 : -3, forWriting ? 114 : 103,
          "No access rights for creating the company folder in the AppData folder",
          "Error on create the company folder in AppData folder" },
        { device, -2, forWriting ? 112 : 102, forWriting ? -5 : -4, forWriting ? 115 : 104,
          "No access rights for creating the device folder in the AppData folder",
          "Error on create the device folder in AppData folder" },
    };

    for (const auto& step : steps)
    {
        if (step.folder.isDirectory())
            continue;

        // An unwritable folder is reported by its access code ahead of any creation result.
        const bool writable = step.folder.hasWriteAccess();
        // Another instance may create the folder at the same moment: then it is there.
        const bool created = step.folder.createDirectory().wasOk() || step.folder.isDirectory();

        if (! writable)
        {
            Log (step.accessLog, step.accessText, sourceFile, __LINE__, tag);
            return step.accessCode;
        }

        if (! created)
        {
            Log (step.createLog, step.createText, sourceFile, __LINE__, tag);
            return step.createCode;
        }
    }

    // file is set only once both folders exist as directories.
    file = device.getChildFile ("UpdateSettings.ini");
    return 1;
}

int CallHome::LoadFile()
{
    juce::File file;
    const int folders = prepareFolders (false, file);

    if (folders != 1 || file == juce::File())
        return folders;

    // A folder in the file's place gives 0, which IsCheckDue treats as due.
    if (file.isDirectory())
        return 0;

    if (! file.existsAsFile())
        return -10;

    // Anything may stand at the path: a FIFO would hold this worker, and the instance's end
    // with it, for ever. Only a small regular file is read; anything else counts as missing.
    const auto bytes = FileReading::readRegularFile (file.getFullPathName().toStdString(), largestStateFile);

    if (! bytes.has_value())
        return -10;

    const std::string& text = *bytes;

    if (text.empty())
        return -5;

    const auto colon = text.find (':');
    if (colon == std::string::npos)
        return -10;

    storedYday = StringToInt (text.substr (0, colon));
    // Example: "45:::124" has its colon at 2, so yday comes from "45" and year from offset 5,
    // "124"; a text ending before offset 5 leaves year 0.
    storedYear = colon + 3 < text.size() ? StringToInt (text.substr (colon + 3)) : 0;
    return 1;
}

int CallHome::SafeFile (const std::string& text)
{
    juce::File file;
    const int folders = prepareFolders (true, file);

    if (folders != 1 || file == juce::File())
        return folders;

    // A folder in the file's place is the user's: it is neither replaced nor reported.
    if (file.isDirectory())
        return 1;

    // Through a temporary file, so the file is never seen half written.
    file.replaceWithData (text.data(), text.size());
    // replaceWithData's result is not looked at; 1 comes back either way.
    return 1;
}

bool CallHome::IsCheckDue()
{
    const Day today = clock();
    todayYday = today.yday;
    todayYear = today.year;

    // Reset first, so a file that cannot be read leaves 0 in both.
    storedYday = 0;
    storedYear = 0;
    const int loaded = LoadFile();

    // Example: today {10, 125} against stored {364, 124} is due by the year; today {40, 125}
    // against {40, 125} is not.
    const bool due = loaded != 1 || todayYear > storedYear || todayYday > storedYday;

    // Today is recorded before any request, so a request that fails still uses up the day.
    if (due)
        SafeFile (IntToString (todayYday) + ":::" + IntToString (todayYear));

    return due;
}

//==============================================================================
bool CallHome::startDailyCheck (const StartWorker& startWorker, GlobalData* globalData,
                                DeviceDefinition* definition, Clock clock)
{
    // With nothing to check, true reports no failure to start.
    if (globalData == nullptr || definition == nullptr)
        return true;

    // The worker builds its own CallHome; it captures only the borrowed pointers and the clock.
    return startWorker (
        [globalData, definition, clock = std::move (clock)]
        {
            Log (99, "call home start", "PluginEditor", __LINE__, "Velmora");

            CallHome check (globalData, definition);
            // An empty clock keeps the constructor's local-time clock.
            if (clock)
                check.setClock (clock);

            check.calling();
            Log (99, "call home ende", "PluginEditor", __LINE__, "Velmora");
        });
}

void CallHome::calling()
{
    if (globalData == nullptr || definition == nullptr)
        return;

    const auto service = getService();
    // Without a service the gate is never reached, so the state file is neither read nor written.
    if (service.baseUrl.empty())
        return;

    if (! IsCheckDue())
        return;

    const auto key = makeKey (globalData->getSerial());
    if (key.empty())
        return;

    const auto response =
        ask (service, requestPath (key, definition->getVersion()), false, &globalData->pleaseExit);
    if (response.result != HttpsClient::Result::ok)
        return;

    const auto answer = readAnswer (response.body);
    // pleaseExit is checked again after the request: an instance that ended meanwhile gets no box.
    if (! answer.readable || ! answer.updateAvailable || globalData->pleaseExit != 0)
        return;

    // A worker cannot wait for a box: the question is asked on the message thread, and its
    // answer needs nothing of this instance.
    juce::MessageManager::callAsync (
        [path = answer.path]
        {
            juce::AlertWindow::showOkCancelBox (
                juce::MessageBoxIconType::QuestionIcon, "Plug-in update available",
                "Do you want to download the latest version of the plug-in?", "OK", "Cancel", nullptr,
                juce::ModalCallbackFunction::create (
                    [path] (int result)
                    {
                        // 1 is the OK button; Cancel and dismissing give other values.
                        if (result == 1)
                            openDownload (path);

                        Log (0, "Delete Choose Device and v3", sourceFile, __LINE__, "Lorventhal");
                        Log (0, "Delete Choose Device and v3 done", sourceFile, __LINE__, "Lorventhal");
                    }));
        });
}

int CallHome::ManualCheck (const StartWorker& startWorker)
{
    // A fallback tag lets the first log line be written before the pointers are checked.
    const std::string tag = definition != nullptr ? definition->getLogTag() : std::string ("Velmora");
    const auto service = getService();

    if (service.baseUrl.empty())
    {
        Log (120, "No update service in this build: nothing was asked", sourceFile, __LINE__, tag);
        return 1;
    }

    if (globalData == nullptr || definition == nullptr)
        return 1;

    const auto key = makeKey (globalData->getSerial());
    if (key.empty())
    {
        Log (121, "No serial number to check for an update with", sourceFile, __LINE__, tag);
        return 1;
    }

    // exchange returns the earlier value, so a check asked for while one runs returns here with
    // nothing sent.
    if (manualCheckRunning.exchange (true))
        return 1;

    const auto path = requestPath (key, definition->getVersion());
    const auto* abortFlag = &globalData->pleaseExit;

    // The claim lives inside the worker's function, so destroying that function releases the flag.
    startWorker (
        [service, path, abortFlag, tag, claim = std::make_shared<ManualCheckClaim>()]
        {
            // POST without a body; the answer is parsed even after a failure but is used only when
            // the result is ok.
            const auto response = ask (service, path, true, abortFlag);
            const auto answer = readAnswer (response.body);

            if (response.result != HttpsClient::Result::ok)
                // libcurl's text may quote the peer's certificate, whose line breaks would
                // forge log lines.
                Log (122, "Update service did not answer: " + printableForLog (response.error), sourceFile,
                     __LINE__, tag);
            else if (! answer.notFound && ! answer.readable)
                Log (123, "Update service answer cannot be read", sourceFile, __LINE__, tag);
            else if (abortFlag->load() == 0)
                juce::MessageManager::callAsync (
                    [answer]
                    {
                        // A notFound answer is shown as an unavailable server, not as "latest
                        // version".
                        if (answer.notFound)
                        {
                            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                                                    "Server is unavailable",
                                                                    "Please check your internet connection");
                            return;
                        }

                        // Kept for ManuelUpdate_AlertWindowResultWorker, which reads it once the
                        // user answers; a later manual answer replaces it.
                        webPagePath = answer.path;

                        if (answer.updateAvailable)
                            juce::AlertWindow::showOkCancelBox (
                                juce::MessageBoxIconType::NoIcon, "Plug-In update available",
                                "Do you want to download the latest version of the Plug-In?", "Download",
                                "Cancel", nullptr,
                                juce::ModalCallbackFunction::create (&ManuelUpdate_AlertWindowResultWorker));
                        else
                            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                                                    "Perfect",
                                                                    "you are on the latest version");
                    });
        });

    return 1;
}

void CallHome::ManuelUpdate_AlertWindowResultWorker (int result)
{
    // 1 is the "Download" button.
    if (result == 1)
        openDownload (webPagePath);
}

std::string CallHome::getWebPagePath()
{
    return webPagePath;
}

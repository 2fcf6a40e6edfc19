#pragma once

#include "Core/UpdateAnswer.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <string>

class DeviceDefinition;
class GlobalData;

/** Asks the maker's web service whether a newer plug-in exists and offers its download page.

    Two ways: the automatic check (startDailyCheck), at most once per local calendar day, gated
    by "UpdateSettings.ini"; and the manual check from the device menu (ManualCheck). Both send
    "/Plugin/Windows/<key>/<version>" by HTTPS (GET and POST without a body) and run on a
    counted worker of the instance; questions and messages are asynchronous boxes on the
    message thread. Builds that name no service (the default) send nothing at all.

    The object borrows the instance's GlobalData and DeviceDefinition; workers borrow only
    those, which outlive the instance's counted workers.
*/
class CallHome
{
public:
    /** Where the service and the maker's site are, and the request's bounds. */
    struct Service
    {
        std::string baseUrl; ///< "https://host[:port]"; empty: no check sends anything
        std::string webSite; ///< the maker's site, a bare host name or an address
        std::string caFile;  ///< empty: the system's trusted certificates
        int connectTimeoutMs = 5000;
        int totalTimeoutMs = 10000;
        std::size_t maxAnswerBytes = 64 * 1024;
    };

    /** The process's service settings: the build's (VELMORA_UPDATE_SERVICE, VELMORA_WEB_SITE)
        unless setService replaced them. Any thread.
    */
    static Service getService();
    static void setService (const Service& service);

    /** What an answer says. */
    using Answer = UpdateAnswer;

    /** Reads an answer (UpdateAnswer::read). */
    static Answer readAnswer (const std::string& text) { return UpdateAnswer::read (text); }

    /** The key for a serial: from its fourth character on, at most 20 characters,
        percent-encoded outside [A-Za-z0-9_-]. @returns "" for "Error" and for serials shorter
        than four characters, which then send nothing.
    */
    static std::string makeKey (const std::string& serial);

    /** "/Plugin/Windows/" + key + "/" + version */
    static std::string requestPath (const std::string& key, const std::string& version);

    /** A download path the browser may be given: empty, or "/" followed by URL-safe characters. */
    static bool isSafeDownloadPath (const std::string& path);

    /** Opens the maker's site followed by path in the browser (UrlLauncher).
        @returns false when no site is set or the path is not safe; nothing is opened then
    */
    static bool openDownload (const std::string& path);

    //==============================================================================
    /** A local calendar day: day of the year (0 for 1 January) and years since 1900. */
    struct Day
    {
        int yday = 0;
        int year = 0;
    };

    using Clock = std::function<Day()>;
    using StartWorker = std::function<bool (std::function<void()>)>;

    /** Borrows the instance's record and definition; neither may be nullptr for a check. */
    CallHome (GlobalData* globalData, DeviceDefinition* definition);

    /** Replaces the local-time clock of the daily gate (tests). */
    void setClock (Clock newClock);

    /** Starts the automatic check on a counted worker (an object of its own, made here),
        which logs its start and end. Without a service in the build the check itself does
        nothing, not even the gate.
        @returns false when the worker could not be started
    */
    static bool startDailyCheck (const StartWorker& startWorker, GlobalData* globalData,
                                 DeviceDefinition* definition, Clock clock = {});

    /** The automatic check itself: the daily gate, then the request and, for an update, a
        question box posted to the message thread. Worker thread; blocks for at most the
        service's time-outs; pleaseExit ends it.
    */
    void calling();

    /** The manual check: starts the request on a counted worker and returns at once; the
        answer's box appears on the message thread. One manual check at a time in the process;
        one asked for meanwhile is dropped. Message thread. @returns 1
    */
    int ManualCheck (const StartWorker& startWorker);

    /** Whether the automatic check is due today; if so records today in the file first. */
    bool IsCheckDue();

    /** Reads "UpdateSettings.ini" into storedYday and storedYear.
        @returns 1 read (or no application-data folder); 0 a folder stands in the file's place;
                 -1/-2 maker/device folder missing and not writable; -3/-4 creating it
                 failed; -5 empty file; -10 no file, no ":" in it, or no small regular file
                 (a FIFO or device there is never opened for a blocking read)
    */
    int LoadFile();

    /** Replaces "UpdateSettings.ini" whole with text (through a temporary file).
        @returns 1 written, or not openable (not reported), or no application-data folder;
                 -1/-2 maker/device folder missing and not writable; -4/-5 creating it failed
    */
    int SafeFile (const std::string& text);

    /** The callback of the manual check's question: 1 ("Download") opens the site followed
        by webPagePath. Message thread.
    */
    static void ManuelUpdate_AlertWindowResultWorker (int result);

    /** The download path of the last manual answer. Message thread. */
    static std::string getWebPagePath();

    //==============================================================================
    int todayYday = 0, storedYday = 0, todayYear = 0, storedYear = 0;

private:
    int prepareFolders (bool forWriting, juce::File& file);

    GlobalData* globalData;
    DeviceDefinition* definition;
    Clock clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CallHome)
};

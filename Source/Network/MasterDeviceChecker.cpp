#include "MasterDeviceChecker.h"

#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Network/Broadcast.h"
#include "Network/DeviceFinder.h"
#include "Platform/SystemClock.h"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
constexpr const char* sourceFile = "MasterDeviceChecker";
constexpr const char* productTag = "Velmora";
} // namespace

MasterDeviceChecker::MasterDeviceChecker (GlobalData* globalDataToUse, TCPIP* tcpipToUse,
                                          Broadcast* broadcastToUse, Timing timingToUse, bool runOnTimer)
    : globalData (globalDataToUse),
      tcpip (tcpipToUse),
      broadcast (broadcastToUse),
      timing (timingToUse)
{
    if (runOnTimer)
        startTimer (juce::jmax (1, timing.intervalMs));
}

MasterDeviceChecker::MasterDeviceChecker (GlobalData* globalDataToUse, TCPIP* tcpipToUse,
                                          Broadcast* broadcastToUse)
    : MasterDeviceChecker (globalDataToUse, tcpipToUse, broadcastToUse, Timing(), true)
{
}

MasterDeviceChecker::~MasterDeviceChecker()
{
    Log (99, "MasterDeviceChecker ende", sourceFile, __LINE__, productTag);
    stopTimer();

    checks.waitForAll();
}

void MasterDeviceChecker::stopChecking()
{
    stopTimer();
    checks.close();
}

void MasterDeviceChecker::StartCheckNow()
{
    startCheck();
}

void MasterDeviceChecker::timerCallback()
{
    Log (99, "MasterDeviceChecker timercallback start", sourceFile, __LINE__, productTag);
    startCheck();
    Log (99, "MasterDeviceChecker timercallback ende", sourceFile, __LINE__, productTag);
}

bool MasterDeviceChecker::startCheck()
{
    // Taking checkIdle and starting the check are one decision: two callers that both saw it
    // set would start two checks on the same Broadcast.
    std::uint8_t idle = 1;

    if (globalData->pleaseExit != 0 || ! globalData->checkIdle.compare_exchange_strong (idle, 0))
        return false;

    auto* g = globalData;
    return checks.start (
        "delegatorCheck",
        [this]
        { runSearchCaught ([this] { delegatorCheck (this); }, sourceFile, productTag, "delegatorCheck"); },
        [g] { g->checkIdle = 1; });
}

void delegatorCheck (MasterDeviceChecker* checker)
{
    auto* g = checker->globalData;

    // The check's last act on the record, on every path: the destructor's wait for it may
    // end now, and a check that threw does not stop every later one.
    const juce::ScopeGuard idleAgain { [g] { g->checkIdle = 1; } };

    Log (99, "Check Device Thread started", sourceFile, __LINE__, productTag);

    // A search and a check would share one Broadcast's lists: the check goes second.
    while (g->finderRunning != 0 && g->pleaseExit == 0)
        SystemClock::sleepMilliseconds (juce::jlimit (1, 10, checker->timing.searchStepMs));

    if (g->pleaseExit == 0)
    {
        Broadcast::Found found;
        checker->broadcast->BroadcastToAllInterfaces (&found);

        // A run cut short by shut-down found nothing worth keeping.
        if (g->pleaseExit == 0)
        {
            std::vector<std::string> ips, serials;

            for (int i = 1; i <= found.count && i < Broadcast::nameSlots && i < Broadcast::ipSlots; ++i)
            {
                ips.push_back (found.ips[(size_t) i]);
                serials.push_back (found.names[(size_t) i]);
            }

            g->SetCheckResult (ips, serials);
            ++g->checksEnded;
        }
    }

    Log (99, "Check Device Thread ended", sourceFile, __LINE__, productTag);
}

bool claimMasterChecker (GlobalData& globalData)
{
    // A master without a unit offers what it found as well: once its own search has ended, its
    // lists are kept current the same way, or a unit gone since that search stays offered.
    const bool searchedWithoutUnit =
        globalData.masterSearchDue == 0 && globalData.finderRunning == 0 && globalData.searchesEnded > 0;

    std::uint8_t none = 0;
    return globalData.isMaster != 0 && (globalData.deviceConnected != 0 || searchedWithoutUnit)
           && globalData.checkerCreated.compare_exchange_strong (none, 1);
}

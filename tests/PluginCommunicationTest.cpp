// The instance mailbox: numbering, the master's role and its hand-over, and the conversation
// in which a slave gets a unit, on light instances whose mailboxes the test ticks itself.

#include "Network/PluginCommunication.h"

#include "support/LoopbackUnit.h"
#include "support/MailboxInstance.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Mailbox = PluginCommunication;

bool allSlotsEmpty()
{
    for (int k = 1; k <= Mailbox::highestNumber; ++k)
        if (Mailbox::getMessage (k).code != 0)
            return false;

    return true;
}

std::string slotDump()
{
    std::ostringstream out;

    for (int k = 1; k <= Mailbox::highestNumber; ++k)
    {
        const auto m = Mailbox::getMessage (k);

        if (m.code != 0)
            out << " slot " << k << ": code " << m.code << " from " << m.sender;
    }

    return out.str();
}

bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

/** What an editor does with a choice alert: the chosen address, or closed without a choice
    for an empty one.
*/
struct EditorStandIn
{
    GlobalData& g;
    std::string choice;
    int alertsShown = 0;
    bool occupiedAlert = false;

    void operator()()
    {
        const bool choose = GlobalData::testAndClear (g.showChooseDeviceAlert);
        const bool occupied = GlobalData::testAndClear (g.showAllOccupiedAlert);

        if (! choose && ! occupied)
            return;

        ++alertsShown;
        occupiedAlert = occupied;

        if (! choice.empty())
            g.SetIP (choice);

        g.alertOpen = 0;
    }
};

class PluginCommunicationTest : public ::testing::Test
{
protected:
    TempHome home;
};
} // namespace

//==============================================================================
// Catches a wrong offer (free units, all units, empty ones), a saved address not preferred,
// an alert not asked for or its choice ignored, an address taken that was not offered, a
// slave left on "connecting", or the master not recording the slave's address.
TEST_F (PluginCommunicationTest, ConversationGivesTheSlaveAUnit)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> units; // found by the master's check
        std::string masterIp;           // the master's own unit
        std::string saved;              // the slave's "IP.txt"
        std::string choice;             // the user's choice in an alert ("" closes it)
        int answer;                     // 13 or 23
        int alerts;                     // 0, or 1 (occupied: whether the all-occupied alert)
        bool occupied;
        std::string taken;
    };

    const Case cases[] = {
        { "saved free unit",
          { "10.9.0.1", "10.9.0.2", "10.9.0.3" },
          "10.9.0.1",
          "10.9.0.3",
          "",
          13,
          0,
          false,
          "10.9.0.3" },
        { "one free unit", { "10.9.0.1", "10.9.0.2" }, "10.9.0.1", "", "", 13, 0, false, "10.9.0.2" },
        { "choose among free",
          { "10.9.0.1", "10.9.0.2", "10.9.0.3" },
          "10.9.0.1",
          "10.9.0.7",
          "10.9.0.3",
          13,
          1,
          false,
          "10.9.0.3" },
        { "choice alert closed",
          { "10.9.0.1", "10.9.0.2", "10.9.0.3" },
          "10.9.0.1",
          "10.9.0.7",
          "",
          13,
          1,
          false,
          "" },
        { "only the master's unit", { "10.9.0.1" }, "10.9.0.1", "", "", 23, 0, false, "10.9.0.1" },
        { "all occupied, choose",
          { "10.9.0.1", "10.9.0.2" },
          "10.9.0.1",
          "",
          "10.9.0.2",
          23,
          1,
          true,
          "10.9.0.2" },
        { "nothing found", {}, "", "", "", 23, 0, false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempHome caseHome;

        auto master = std::make_unique<MailboxInstance>();
        ASSERT_EQ (master->number(), 1);
        master->settleMaster (c.units, c.masterIp);

        if (c.what == std::string ("all occupied, choose"))
        {
            // A third instance, gone since, used the second unit.
            master->globalData.knownInstanceCount = 3;
            master->globalData.SetInstanceIp (3, "10.9.0.2");
            master->globalData.SetCheckResult (c.units, { "VM1", "VM2" });
        }

        // The slave's saved address is read when it registers.
        {
            GlobalData g (&master->definition);
            g.slaveNumber = 2;
            SafeAndLoad files (&g, &master->definition);

            if (! c.saved.empty())
                files.SafeFiles ("IP", c.saved);
        }

        auto slave = std::make_unique<MailboxInstance>();
        ASSERT_EQ (slave->number(), 2);
        EXPECT_EQ (slave->globalData.isMaster.load(), 0);
        EXPECT_EQ (slave->globalData.getDeviceIp(), c.saved);

        EditorStandIn editor { slave->globalData, c.choice };

        const bool done = tickUntil (
            { master.get(), slave.get() },
            [&]
            {
                return slave->globalData.awaitingDevice == 0 && slave->mailbox->getRunningThreads() == 0
                       && allSlotsEmpty();
            },
            10000, std::ref (editor));

        ASSERT_TRUE (done) << slotDump();

        const auto& s = slave->globalData;
        EXPECT_EQ (editor.alertsShown, c.alerts);
        EXPECT_EQ (editor.occupiedAlert, c.occupied);
        EXPECT_EQ (slave->mailbox->offerIsFree.load(), c.answer == 13 ? 1 : 0);
        EXPECT_EQ (s.deviceConnected.load(), c.taken.empty() ? 0 : 1);
        EXPECT_EQ (slave->tcpip.GetIP(), c.taken);
        EXPECT_EQ (master->globalData.getInstanceIp (2), c.taken);
        EXPECT_EQ (master->globalData.knownInstanceCount.load(),
                   c.what == std::string ("all occupied, choose") ? 3 : 2);

        if (! c.taken.empty())
            EXPECT_EQ (s.getDeviceIp(), c.taken);

        const auto log = caseHome.logText ("Velmora");
        EXPECT_TRUE (contains (log, "1:::Accept Register:::PluginCommunication"));
        EXPECT_TRUE (contains (log, "1:::IP's zur abgabe bereit, geht an : 2 Message num : "
                                        + std::to_string (c.answer)));
        EXPECT_TRUE (contains (log, "1:::IP Selected:::PluginCommunication"));
        EXPECT_EQ (contains (caseHome.logText ("PluginCommunication"), "Ip vorhangen und nu connected"),
                   c.what == std::string ("saved free unit"));

        const auto threads = caseHome.logText ("Lorventhal");
        for (const char* line :
             { "Slave Register Thread started", "Slave Register Thread ended", "Accept Register Thread ended",
               "Receive Ip Thread started", "Receive Ip Thread ended" })
            EXPECT_TRUE (contains (threads, line)) << line;

        slave.reset();
        master.reset();
        EXPECT_EQ (Mailbox::getInstanceCount(), 0);
    }
}

// Catches a request answered before the master's first search and first check have ended,
// or one dropped meanwhile instead of waiting in slot 1.
TEST_F (PluginCommunicationTest, RequestWaitsForTheMastersFirstCheck)
{
    MailboxInstance master;
    master.globalData.SetInstanceIp (1, "10.9.0.1");
    master.globalData.deviceConnected = 1;
    master.globalData.awaitingDevice = 0;

    MailboxInstance slave;

    ASSERT_TRUE (
        tickUntil ({ &master, &slave }, [] { return Mailbox::getMessage (1).code == Mailbox::requestCode; }))
        << slotDump();

    for (int i = 0; i < 20; ++i)
        tickUntil ({ &master, &slave }, [] { return true; });

    EXPECT_EQ (Mailbox::getMessage (1).code, Mailbox::requestCode) << "no answer before the first check";
    EXPECT_EQ (slave.globalData.awaitingDevice.load(), 1);

    master.globalData.checkIdle = 0; // the first check runs
    master.globalData.SetCheckResult ({ "10.9.0.1", "10.9.0.2" }, { "VM1", "VM2" });
    master.globalData.checksEnded = 1;

    for (int i = 0; i < 20; ++i)
        tickUntil ({ &master, &slave }, [] { return true; });

    EXPECT_EQ (Mailbox::getMessage (1).code, Mailbox::requestCode) << "no answer while a check runs";

    master.globalData.checkIdle = 1;
    ASSERT_TRUE (tickUntil ({ &master, &slave },
                            [&] { return slave.globalData.deviceConnected == 1 && allSlotsEmpty(); }))
        << slotDump();
    EXPECT_EQ (slave.tcpip.GetIP(), "10.9.0.2");
}

// Catches colliding numbers after a removal, 1 given to a later instance, no master or two
// after the master goes, or the hand-over not taking the oldest live instance.
TEST_F (PluginCommunicationTest, NumbersAndHandOver)
{
    struct Case
    {
        const char* steps; // "+" creates, a digit k removes the instance numbered k
        std::vector<int> live;
        int master;
    };

    const Case cases[] = {
        { "+++", { 1, 2, 3 }, 1 },   { "+++2+", { 1, 2, 3 }, 1 },   { "+++1", { 2, 3 }, 2 },
        { "+++1+", { 2, 3, 4 }, 2 }, { "+++2+1", { 2, 3 }, 3 },     { "+++12", { 3 }, 3 },
        { "++12+", { 1 }, 1 },       { "+++3+1+", { 2, 3, 4 }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.steps);
        std::vector<std::unique_ptr<MailboxInstance>> instances;

        for (const char* p = c.steps; *p != 0; ++p)
        {
            if (*p == '+')
            {
                instances.push_back (std::make_unique<MailboxInstance>());
                continue;
            }

            const int k = *p - '0';

            for (auto& instance : instances)
                if (instance != nullptr && instance->number() == k)
                    instance.reset();
        }

        std::vector<MailboxInstance*> live;
        for (auto& instance : instances)
            if (instance != nullptr)
                live.push_back (instance.get());

        ASSERT_TRUE (tickUntil (live, [] { return true; }));

        EXPECT_EQ (Mailbox::getLiveNumbers(), c.live);
        EXPECT_EQ (Mailbox::getMasterNumber(), c.master);

        int masters = 0;
        for (auto* instance : live)
        {
            masters += instance->globalData.isMaster.load();
            EXPECT_EQ (instance->globalData.isMaster.load(), instance->number() == c.master ? 1 : 0);
            EXPECT_EQ (instance->globalData.slaveNumber.load(), instance->number());
        }

        EXPECT_EQ (masters, 1);
        instances.clear();
        EXPECT_EQ (Mailbox::getInstanceCount(), 0);
        EXPECT_EQ (Mailbox::getMasterNumber(), 0);
    }

    const auto log = home.logText ("Velmora");
    EXPECT_TRUE (contains (log, "35:::Plugin Count ist : 1:::PluginCommunication"));
    EXPECT_TRUE (contains (log, "35:::Me is master:::PluginCommunication"));
    EXPECT_TRUE (
        contains (home.logText ("PluginCommunication"), "0:::Register me as: 1:::PluginCommunication"));
}

// Catches a promoted master that does not serve slot 1, does not know the others' units, or
// leaves a slave without an answer.
TEST_F (PluginCommunicationTest, NewMasterServesTheSlaves)
{
    auto first = std::make_unique<MailboxInstance>();
    first->settleMaster ({ "10.9.0.1", "10.9.0.2" }, "10.9.0.1");

    auto second = std::make_unique<MailboxInstance>();
    ASSERT_TRUE (tickUntil ({ first.get(), second.get() },
                            [&]
                            {
                                return second->globalData.deviceConnected == 1 && allSlotsEmpty()
                                       && second->mailbox->getRunningThreads() == 0;
                            }))
        << slotDump();
    const auto secondIp = second->tcpip.GetIP();
    ASSERT_FALSE (secondIp.empty());

    first.reset();
    ASSERT_TRUE (tickUntil ({ second.get() }, [] { return true; }));
    EXPECT_EQ (second->globalData.isMaster.load(), 1);
    EXPECT_EQ (Mailbox::getMasterNumber(), 2);

    // The new master's own search and check settle; its unit is its instance entry 1.
    second->globalData.SetCheckResult ({ "10.9.0.2", "10.9.0.3" }, { "VM2", "VM3" });
    second->globalData.checksEnded = 1;
    second->globalData.finderRunning = 0;

    const auto free = second->globalData.getDeviceLists().free;
    EXPECT_EQ (std::count (free.begin(), free.end(), secondIp), 0) << "its own unit is not free";

    auto third = std::make_unique<MailboxInstance>();
    EXPECT_EQ (third->number(), 3);
    ASSERT_TRUE (tickUntil ({ second.get(), third.get() },
                            [&]
                            {
                                return third->globalData.deviceConnected == 1 && allSlotsEmpty()
                                       && third->mailbox->getRunningThreads() == 0;
                            }))
        << slotDump();
    EXPECT_NE (third->tcpip.GetIP(), secondIp);
    EXPECT_EQ (second->globalData.getInstanceIp (3), third->tcpip.GetIP());
}

// Catches a removal that leaves a message in a slot, a sender waiting for ever, a destructor
// that hangs on a thread's wait, or a master that never answers the slaves that stay.
TEST_F (PluginCommunicationTest, RemovalAtEveryStage)
{
    enum Stage
    {
        afterRegister,  // code 1 in slot 1
        afterAccepted,  // code 11 in the slave's slot
        afterRequest,   // code 3 in slot 1, master not settled
        alertOpen,      // the slave's thread waits for the user's choice
        masterWithAlert // the master goes while the slave's alert is open; a third instance takes over
    };

    const Stage stages[] = { afterRegister, afterAccepted, afterRequest, alertOpen, masterWithAlert };

    for (const auto stage : stages)
    {
        SCOPED_TRACE (stage);
        TempHome stageHome; // no address saved by an earlier stage
        auto master = std::make_unique<MailboxInstance>();
        std::unique_ptr<MailboxInstance> older;

        if (stage == masterWithAlert)
        {
            master->settleMaster ({ "10.9.0.1", "10.9.0.2", "10.9.0.3", "10.9.0.4" }, "10.9.0.1");
            older = std::make_unique<MailboxInstance>();
            EditorStandIn olderEditor { older->globalData, "10.9.0.2" };
            ASSERT_TRUE (tickUntil (
                { master.get(), older.get() },
                [&]
                {
                    return older->globalData.deviceConnected == 1 && allSlotsEmpty()
                           && older->mailbox->getRunningThreads() == 0;
                },
                10000, std::ref (olderEditor)));
        }

        auto slave = std::make_unique<MailboxInstance>();
        const int n = slave->number();
        std::vector<MailboxInstance*> all { master.get(), older.get(), slave.get() };

        const auto startedAt = std::chrono::steady_clock::now();

        switch (stage)
        {
            case afterRegister:
                ASSERT_TRUE (
                    tickUntil ({}, [] { return Mailbox::getMessage (1).code == Mailbox::registerCode; }));
                slave.reset();
                break;

            case afterAccepted:
                ASSERT_TRUE (
                    tickUntil ({}, [] { return Mailbox::getMessage (1).code == Mailbox::registerCode; }));
                master->mailbox->tick();
                ASSERT_EQ (Mailbox::getMessage (n).code, Mailbox::acceptedCode);
                slave.reset();
                break;

            case afterRequest:
                ASSERT_TRUE (
                    tickUntil (all, [] { return Mailbox::getMessage (1).code == Mailbox::requestCode; }));
                slave.reset();
                break;

            case alertOpen:
                master->settleMaster ({ "10.9.0.1", "10.9.0.2", "10.9.0.3" }, "10.9.0.1");
                ASSERT_TRUE (tickUntil (all, [&] { return slave->globalData.showChooseDeviceAlert == 1; }));
                slave.reset();
                break;

            case masterWithAlert:
                ASSERT_TRUE (tickUntil (all, [&] { return slave->globalData.showChooseDeviceAlert == 1; }));
                master.reset();
                break;
        }

        EXPECT_LT (std::chrono::steady_clock::now() - startedAt, std::chrono::seconds (3));

        if (stage == masterWithAlert)
        {
            // The older slave is master now; the user answers, and the new master records it.
            EditorStandIn editor { slave->globalData, "10.9.0.4" };
            older->globalData.SetCheckResult ({ "10.9.0.1", "10.9.0.2", "10.9.0.3", "10.9.0.4" }, {});
            older->globalData.checksEnded = 1;

            ASSERT_TRUE (tickUntil (
                { older.get(), slave.get() },
                [&]
                {
                    return slave->globalData.deviceConnected == 1 && allSlotsEmpty()
                           && slave->mailbox->getRunningThreads() == 0;
                },
                10000, std::ref (editor)))
                << slotDump();

            EXPECT_EQ (older->globalData.isMaster.load(), 1);
            EXPECT_EQ (older->globalData.getInstanceIp (n), "10.9.0.4");
            continue;
        }

        ASSERT_TRUE (tickUntil ({ master.get() }, [] { return true; }));
        EXPECT_TRUE (allSlotsEmpty()) << slotDump();

        // The master goes on serving: a new slave gets its answer.
        master->settleMaster ({ "10.9.0.1", "10.9.0.2" }, "10.9.0.1");
        auto next = std::make_unique<MailboxInstance>();
        EXPECT_EQ (next->number(), n);
        ASSERT_TRUE (tickUntil ({ master.get(), next.get() },
                                [&] { return next->globalData.deviceConnected == 1 && allSlotsEmpty(); }))
            << slotDump();
    }
}

// Catches a slave offered nothing that stays on "connecting", or an "OK" on page 5 that is
// lost while slot 1 is full instead of being posted when it empties.
TEST_F (PluginCommunicationTest, NothingOfferedEndsAsNotFoundAndOkAsksAgain)
{
    MailboxInstance master;
    master.settleMaster ({}, "");
    MailboxInstance slave;

    ASSERT_TRUE (tickUntil ({ &master, &slave },
                            [&]
                            {
                                return slave.globalData.awaitingDevice == 0 && allSlotsEmpty()
                                       && slave.mailbox->getRunningThreads() == 0;
                            }))
        << slotDump();
    EXPECT_EQ (slave.globalData.deviceConnected.load(), 0);

    // A unit turns up; the user presses "OK" on page 5.
    master.settleMaster ({ "10.9.0.5" }, "");
    slave.globalData.awaitingDevice = 1;
    slave.globalData.requestIpsAgain = 1;

    ASSERT_TRUE (tickUntil ({ &master, &slave },
                            [&] { return slave.globalData.deviceConnected == 1 && allSlotsEmpty(); }))
        << slotDump();
    EXPECT_EQ (slave.tcpip.GetIP(), "10.9.0.5");
}

// Catches slaves that do not get the master's list of units, or lose entries above it.
TEST_F (PluginCommunicationTest, SlavesCopyTheMastersList)
{
    MailboxInstance master;
    MailboxInstance slave;
    slave.globalData.SetKnownDeviceIp (3, "10.9.9.9");

    master.globalData.SetCheckResult ({ "10.9.0.1", "10.9.0.2" }, { "VM1", "VM2" });
    ASSERT_TRUE (tickUntil ({ &master, &slave }, [&] { return slave.globalData.knownDeviceCount == 2; }));

    EXPECT_EQ (slave.globalData.getKnownDeviceIp (1), "10.9.0.1");
    EXPECT_EQ (slave.globalData.getKnownDeviceIp (2), "10.9.0.2");
    EXPECT_EQ (slave.globalData.getKnownDeviceIp (3), "10.9.9.9");
    EXPECT_EQ (Mailbox::getSharedDeviceIps(), (std::vector<std::string> { "10.9.0.1", "10.9.0.2" }));
}

// Catches a 99th instance that shares a slot or folder with a live one instead of running
// without the mailbox, or that stays on "connecting".
TEST_F (PluginCommunicationTest, NinetyNinthInstanceRunsWithoutTheMailbox)
{
    std::vector<std::unique_ptr<MailboxInstance>> instances;

    for (int i = 0; i < Mailbox::highestNumber; ++i)
        instances.push_back (std::make_unique<MailboxInstance>());

    MailboxInstance extra;
    EXPECT_EQ (extra.number(), 0);
    EXPECT_EQ (extra.globalData.isMaster.load(), 0);
    EXPECT_EQ (extra.globalData.awaitingDevice.load(), 0);
    EXPECT_EQ (extra.globalData.slaveNumber.load(), 99);
    EXPECT_EQ (Mailbox::getInstanceCount(), Mailbox::highestNumber);
    EXPECT_TRUE (contains (home.logText ("Velmora"), "running without the mailbox"));
}

// Catches a slave whose master knows no unit (its discovery does not reach the slave's unit)
// staying without its saved unit although that unit answers, or taking a saved one that
// does not answer.
TEST_F (PluginCommunicationTest, NothingOfferedTakesTheSavedUnitThatAnswers)
{
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);

    for (const bool answering : { true, false })
    {
        SCOPED_TRACE (answering ? "answering" : "refusing");
        TempHome caseHome;
        ASSERT_TRUE (unit->setRefusing (! answering));

        MailboxInstance master;
        master.settleMaster ({}, "");

        {
            GlobalData g (&master.definition);
            g.slaveNumber = 2;
            SafeAndLoad files (&g, &master.definition);
            files.SafeFiles ("IP", unit->getAddress());
        }

        MailboxInstance slave;
        ASSERT_TRUE (tickUntil ({ &master, &slave },
                                [&]
                                {
                                    return slave.globalData.awaitingDevice == 0 && allSlotsEmpty()
                                           && slave.mailbox->getRunningThreads() == 0;
                                }))
            << slotDump();

        EXPECT_EQ (slave.globalData.deviceConnected.load(), answering ? 1 : 0);
        EXPECT_EQ (master.globalData.getInstanceIp (2), answering ? unit->getAddress() : std::string());
        EXPECT_EQ (unit->getDiscoveryRequestCount(), 0u);
    }
}

// The instance mailbox: numbering, the master's role and its hand-over, and the conversation
// in which a slave gets a unit, on light instances whose mailboxes the test ticks itself.

#include "Network/PluginCommunication.h"

#include "support/LoopbackUnit.h"
#include "support/MailboxInstance.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    for (int k = Mailbox::masterSlot; k <= Mailbox::highestNumber; ++k)
        if (Mailbox::getMessage (k).code != 0)
            return false;

    return true;
}

std::string slotDump()
{
    std::ostringstream out;

    for (int k = Mailbox::masterSlot; k <= Mailbox::highestNumber; ++k)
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
    bool hold = false; // the user has not answered yet
    bool open = false;

    void operator()()
    {
        const bool choose = GlobalData::testAndClear (g.showChooseDeviceAlert);
        const bool occupied = GlobalData::testAndClear (g.showAllOccupiedAlert);

        if (choose || occupied)
        {
            ++alertsShown;
            occupiedAlert = occupied;
            open = true;
        }

        if (! open || hold)
            return;

        open = false;

        if (! choice.empty())
            g.SetIP (choice);

        g.alertOpen = 0;
    }
};

int countOf (const std::string& text, const std::string& part)
{
    int n = 0;

    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++n;

    return n;
}

/** Every instance settled: no wait left, no thread, no message. */
bool allSettled (const std::vector<MailboxInstance*>& instances)
{
    for (auto* instance : instances)
        if (instance->globalData.awaitingDevice != 0 || instance->mailbox->getRunningThreads() != 0)
            return false;

    return allSlotsEmpty();
}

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
          { liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) },
          liveUnitAddress (1),
          liveUnitAddress (3),
          "",
          13,
          0,
          false,
          liveUnitAddress (3) },
        { "one free unit",
          { liveUnitAddress (1), liveUnitAddress (2) },
          liveUnitAddress (1),
          "",
          "",
          13,
          0,
          false,
          liveUnitAddress (2) },
        { "choose among free",
          { liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) },
          liveUnitAddress (1),
          "10.9.0.7",
          liveUnitAddress (3),
          13,
          1,
          false,
          liveUnitAddress (3) },
        { "choice alert closed",
          { liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) },
          liveUnitAddress (1),
          "10.9.0.7",
          "",
          13,
          1,
          false,
          "" },
        { "only the master's unit, shared",
          { liveUnitAddress (1) },
          liveUnitAddress (1),
          "",
          liveUnitAddress (1),
          23,
          1,
          true,
          liveUnitAddress (1) },
        { "all occupied, choose",
          { liveUnitAddress (1), liveUnitAddress (2) },
          liveUnitAddress (1),
          "",
          liveUnitAddress (2),
          23,
          1,
          true,
          liveUnitAddress (2) },
        { "all occupied, closed",
          { liveUnitAddress (1), liveUnitAddress (2) },
          liveUnitAddress (1),
          liveUnitAddress (2),
          "",
          23,
          1,
          true,
          "" },
        { "nothing found", {}, "", "", "", 23, 0, false, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempHome caseHome;

        auto master = std::make_unique<MailboxInstance>();
        ASSERT_EQ (master->number(), 1);
        master->settleMaster (c.units, c.masterIp);

        const bool thirdUsedTheSecond =
            c.what == std::string ("all occupied, choose") || c.what == std::string ("all occupied, closed");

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

        // A third instance drives the second unit.
        std::unique_ptr<MailboxInstance> third;
        std::vector<MailboxInstance*> all { master.get(), slave.get() };

        if (thirdUsedTheSecond)
        {
            third = std::make_unique<MailboxInstance>();
            ASSERT_TRUE (Mailbox::claimUnit (liveUnitAddress (2), &third->globalData));
            all.push_back (third.get());
        }

        EditorStandIn editor { slave->globalData, c.choice };

        const bool done = tickUntil (
            all,
            [&]
            {
                // The master records a unit taken after the slave has emptied its slot.
                return slave->globalData.awaitingDevice == 0 && slave->mailbox->getRunningThreads() == 0
                       && allSlotsEmpty()
                       && (c.taken.empty() || ! master->globalData.getInstanceIp (2).empty());
            },
            10000, std::ref (editor));

        ASSERT_TRUE (done) << slotDump();

        const auto& s = slave->globalData;
        EXPECT_EQ (editor.alertsShown, c.alerts);
        EXPECT_EQ (editor.occupiedAlert, c.occupied);
        EXPECT_EQ (s.deviceConnected.load(), c.taken.empty() ? 0 : 1);
        EXPECT_EQ (slave->tcpip.GetIP(), c.taken);
        EXPECT_EQ (master->globalData.getInstanceIp (2), c.taken);
        EXPECT_EQ (master->globalData.knownInstanceCount.load(), thirdUsedTheSecond ? 3 : 2);

        if (! c.taken.empty())
            EXPECT_EQ (s.getDeviceIp(), c.taken);
        else
            EXPECT_EQ (s.getDeviceIp(), c.saved)
                << "an alert closed without a choice keeps the saved address";

        // Taken means no longer free; offered and not taken means free again.
        const auto free = master->globalData.getDeviceLists().free;
        EXPECT_EQ (std::count (free.begin(), free.end(), c.taken), 0);
        if (c.what == std::string ("choice alert closed"))
            EXPECT_EQ (free.size(), 2u);

        const auto log = caseHome.logText ("Velmora");
        EXPECT_TRUE (contains (log, "1:::Accept Register:::PluginCommunication"));
        EXPECT_TRUE (contains (log, "1:::IP's zur abgabe bereit, geht an : 2 Message num : "
                                        + std::to_string (c.answer)));
        EXPECT_TRUE (contains (log, "1:::IP Selected:::PluginCommunication"));
        // The slave took the offer as the kind the master sent (where the third is there too,
        // it may be the one that logged a free offer; the alert's kind tells there).
        const auto slaveLog = caseHome.logText ("PluginCommunication");
        if (! thirdUsedTheSecond)
            EXPECT_EQ (contains (slaveLog, "A IP ist free"), c.answer == 13);
        EXPECT_EQ (contains (slaveLog, "Ip vorhangen und nu connected"),
                   c.what == std::string ("saved free unit"));

        const auto threads = caseHome.logText ("Lorventhal");
        for (const char* line :
             { "Slave Register Thread started", "Slave Register Thread ended", "Accept Register Thread ended",
               "Receive Ip Thread started", "Receive Ip Thread ended" })
            EXPECT_TRUE (contains (threads, line)) << line;

        third.reset();
        slave.reset();
        master.reset();
        EXPECT_EQ (Mailbox::getInstanceCount(), 0);
    }
}

// Catches a request answered before the master's first check has ended or while a check
// runs, one that blocks the master's inbox meanwhile so that no other instance can register,
// or a later request whose saved unit is free answered after an earlier one that is then
// offered that unit.
TEST_F (PluginCommunicationTest, RequestWaitsForTheMastersFirstCheck)
{
    saveUnitAddress (3, liveUnitAddress (2));

    MailboxInstance master;
    master.globalData.SetInstanceIp (1, liveUnitAddress (1));
    master.globalData.deviceConnected = 1;
    master.globalData.awaitingDevice = 0;
    master.globalData.searchesEnded = 1;

    MailboxInstance slave;

    const auto waitAWhile = [&] (std::vector<MailboxInstance*> all)
    {
        tickUntil (
            all, [] { return false; }, 300);
    };

    ASSERT_TRUE (
        tickUntil ({ &master, &slave },
                   [&] { return contains (home.logText ("Lorventhal"), "Accept Register Thread ended"); }));
    waitAWhile ({ &master, &slave });
    EXPECT_EQ (countOf (home.logText ("Velmora"), "IP's zur abgabe bereit"), 0)
        << "no answer before the first check";
    EXPECT_EQ (slave.globalData.awaitingDevice.load(), 1);

    MailboxInstance later;
    ASSERT_TRUE (tickUntil ({ &master, &slave, &later },
                            [&] { return countOf (home.logText ("Velmora"), "1:::Accept Register") == 2; }))
        << "a later instance registers meanwhile" << slotDump();

    master.globalData.checkIdle = 0; // the first check runs
    master.globalData.SetCheckResult ({ liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) },
                                      { "VM1", "VM2", "VM3" });
    master.globalData.checksEnded = 1;

    waitAWhile ({ &master, &slave, &later });
    EXPECT_EQ (countOf (home.logText ("Velmora"), "IP's zur abgabe bereit"), 0)
        << "no answer while a check runs";

    master.globalData.checkIdle = 1;
    EditorStandIn slaveEditor { slave.globalData, liveUnitAddress (2) };
    ASSERT_TRUE (tickUntil (
        { &master, &slave, &later },
        [&] {
            return allSettled ({ &slave, &later });
        },
        10000, std::ref (slaveEditor)))
        << slotDump();
    EXPECT_EQ (later.tcpip.GetIP(), liveUnitAddress (2)) << "the request whose saved unit is free first";
    EXPECT_EQ (slave.tcpip.GetIP(), liveUnitAddress (3));
    EXPECT_EQ (slaveEditor.alertsShown, 0);
}

// Catches a master whose own search ended with an alert that nobody answers (no editor open)
// and that therefore never answers a slave, leaving every later instance on "connecting".
TEST_F (PluginCommunicationTest, MasterWaitingForItsUserStillAnswersSlaves)
{
    MailboxInstance master;
    master.globalData.searchesEnded = 1;
    master.globalData.showOtherDevicesAlert = 1; // nobody takes it

    std::vector<std::unique_ptr<MailboxInstance>> slaves;
    for (int i = 0; i < 3; ++i)
        slaves.push_back (std::make_unique<MailboxInstance>());

    std::vector<MailboxInstance*> all { &master }, onlySlaves;
    for (auto& slave : slaves)
    {
        all.push_back (slave.get());
        onlySlaves.push_back (slave.get());
    }

    ASSERT_TRUE (tickUntil (all, [&] { return allSettled (onlySlaves); })) << slotDump();
    EXPECT_EQ (master.globalData.awaitingDevice.load(), 1) << "the master's own alert still waits";
    EXPECT_EQ (countOf (home.logText ("Velmora"), "1:::IP Selected"), 3);
}

// Catches a free unit offered to a second slave in the same interval after the first took
// it (two instances on one unit), an offer of free units made while another is outstanding,
// or an instance without a free unit taking an occupied one without being asked.
TEST_F (PluginCommunicationTest, NoUnitIsGivenToTwoInstances)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> units; // found by the master's one check; the first is its own
        std::vector<std::string> saved; // each slave's "IP.txt", slaves created together
        std::vector<std::string> taken; // what each slave ends with ("" for nothing)
    };

    const Case cases[] = {
        { "two units, three instances",
          { liveUnitAddress (1), liveUnitAddress (2) },
          { "", "" },
          { liveUnitAddress (2), "" } },
        { "two units, four instances, the second's unit saved",
          { liveUnitAddress (1), liveUnitAddress (2) },
          { liveUnitAddress (2), "", "" },
          { liveUnitAddress (2), "", "" } },
        { "three units, three slaves",
          { liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) },
          { liveUnitAddress (3), "", "" },
          { liveUnitAddress (3), liveUnitAddress (2), "" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempHome caseHome;

        for (size_t i = 0; i < c.saved.size(); ++i)
        {
            VelmoraDefinition definition;
            GlobalData g (&definition);
            g.slaveNumber = (int) i + 2;
            SafeAndLoad files (&g, &definition);

            if (! c.saved[i].empty())
                files.SafeFiles ("IP", c.saved[i]);
        }

        MailboxInstance master;
        master.settleMaster (c.units, c.units.front());

        std::vector<std::unique_ptr<MailboxInstance>> slaves;
        std::vector<std::unique_ptr<EditorStandIn>> editors;
        std::vector<MailboxInstance*> all { &master }, onlySlaves;

        const auto answerAlerts = [&]
        {
            for (auto& editor : editors)
                (*editor)();
        };

        // Each asks once the one before has had its answer, all within one check interval.
        for (size_t i = 0; i < c.saved.size(); ++i)
        {
            slaves.push_back (std::make_unique<MailboxInstance>());
            editors.push_back (
                std::make_unique<EditorStandIn> (EditorStandIn { slaves.back()->globalData, "" }));
            all.push_back (slaves.back().get());
            onlySlaves.push_back (slaves.back().get());

            ASSERT_TRUE (tickUntil (
                all,
                [&]
                { return countOf (caseHome.logText ("Velmora"), "IP's zur abgabe bereit") == (int) i + 1; },
                10000, answerAlerts))
                << slotDump();
        }

        ASSERT_TRUE (tickUntil (
            all, [&] { return allSettled (onlySlaves); }, 10000, answerAlerts))
            << slotDump();

        for (size_t i = 0; i < slaves.size(); ++i)
        {
            EXPECT_EQ (slaves[i]->tcpip.GetIP(), c.taken[i]) << "slave " << i + 2;
            EXPECT_EQ (slaves[i]->globalData.deviceConnected.load(), c.taken[i].empty() ? 0 : 1);

            // Nothing free left for it: it was asked, and closing the alert took nothing.
            if (c.taken[i].empty())
                EXPECT_TRUE (editors[i]->occupiedAlert) << "slave " << i + 2;
        }
    }
}

// Catches an instance held by another's unanswered choice alert: a later instance whose saved
// unit stands in that alert's offer, or one with nothing saved, left on "connecting"; or a unit
// chosen in the alert after another instance took it given to a second instance.
TEST_F (PluginCommunicationTest, NoInstanceWaitsForAnothersAlert)
{
    saveUnitAddress (3, liveUnitAddress (3));

    MailboxInstance master;
    master.settleMaster ({ liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) },
                         liveUnitAddress (1));

    // Nobody answers the second's alert, as while a project loads without an editor.
    MailboxInstance second;
    EditorStandIn secondEditor { second.globalData, liveUnitAddress (3) };
    secondEditor.hold = true;
    ASSERT_TRUE (tickUntil (
        { &master, &second }, [&] { return secondEditor.alertsShown == 1; }, 10000, std::ref (secondEditor)));
    EXPECT_TRUE (master.globalData.getDeviceLists().free.empty()) << "offered units leave the free list";

    MailboxInstance third;
    EditorStandIn thirdEditor { third.globalData, "" };
    std::unique_ptr<MailboxInstance> fourth;
    std::unique_ptr<EditorStandIn> fourthEditor;

    const auto editors = [&]
    {
        thirdEditor();
        secondEditor();

        if (fourthEditor != nullptr)
            (*fourthEditor)();

        // The user's second answer, if asked again, is to close the alert.
        if (secondEditor.alertsShown == 1 && ! secondEditor.open && ! secondEditor.hold)
            secondEditor.choice.clear();
    };

    ASSERT_TRUE (tickUntil (
        { &master, &second, &third }, [&] { return allSettled ({ &third }); }, 5000, editors))
        << "an instance waits for another's alert" << slotDump();

    // One with nothing saved, once the third has its unit: the one unit nobody drives.
    fourth = std::make_unique<MailboxInstance>();
    fourthEditor = std::make_unique<EditorStandIn> (EditorStandIn { fourth->globalData, "" });
    const std::vector<MailboxInstance*> all { &master, &second, &third, fourth.get() };
    ASSERT_TRUE (tickUntil (
        all, [&] { return allSettled ({ fourth.get() }); }, 5000, editors))
        << "an instance waits for another's alert" << slotDump();

    EXPECT_EQ (third.tcpip.GetIP(), liveUnitAddress (3))
        << "its saved unit, although it stands in an open offer";
    EXPECT_EQ (fourth->tcpip.GetIP(), liveUnitAddress (2));
    EXPECT_EQ (thirdEditor.alertsShown + fourthEditor->alertsShown, 0);
    EXPECT_EQ (second.globalData.awaitingDevice.load(), 1) << "its user has not answered yet";

    // Its user now chooses a unit taken meanwhile: it is asked again, with what is free then
    // (nothing), and takes nothing when it closes that alert.
    secondEditor.hold = false;
    ASSERT_TRUE (tickUntil (
        all,
        [&] {
            return allSettled ({ &second, &third, fourth.get() });
        },
        10000, editors))
        << slotDump();

    EXPECT_EQ (secondEditor.alertsShown, 2);
    EXPECT_TRUE (secondEditor.occupiedAlert);
    EXPECT_EQ (second.globalData.deviceConnected.load(), 0);
    EXPECT_EQ (second.tcpip.GetIP(), "");
    EXPECT_EQ (master.globalData.getInstanceIp (2), "");
    EXPECT_EQ (master.globalData.getInstanceIp (3), liveUnitAddress (3));
    EXPECT_EQ (master.globalData.getInstanceIp (4), liveUnitAddress (2));
    EXPECT_TRUE (master.globalData.getDeviceLists().free.empty());
}

// Catches colliding numbers after a removal, a free number (1 included) not given again, no
// master or two after the master goes, or the hand-over not taking the oldest live instance.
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
        { "+++1+", { 1, 2, 3 }, 2 }, { "+++2+1", { 2, 3 }, 3 },     { "+++12", { 3 }, 3 },
        { "++12+", { 1 }, 1 },       { "+++3+1+", { 1, 2, 3 }, 2 }, { "+++1++", { 1, 2, 3, 4 }, 2 },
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
    first->settleMaster ({ liveUnitAddress (1), liveUnitAddress (2) }, liveUnitAddress (1));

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
    second->globalData.SetCheckResult ({ liveUnitAddress (2), liveUnitAddress (3) }, { "VM2", "VM3" });
    second->globalData.checksEnded = 1;
    second->globalData.finderRunning = 0;

    const auto free = second->globalData.getDeviceLists().free;
    EXPECT_EQ (std::count (free.begin(), free.end(), secondIp), 0) << "its own unit is not free";

    auto third = std::make_unique<MailboxInstance>();
    EXPECT_EQ (third->number(), 1) << "the first instance's number is free again";
    EXPECT_EQ (third->globalData.isMaster.load(), 0);
    ASSERT_TRUE (tickUntil ({ second.get(), third.get() },
                            [&]
                            {
                                // The master records the unit after the slave has emptied its slot.
                                return third->globalData.deviceConnected == 1 && allSlotsEmpty()
                                       && third->mailbox->getRunningThreads() == 0
                                       && ! second->globalData.getInstanceIp (0).empty();
                            }))
        << slotDump();
    EXPECT_NE (third->tcpip.GetIP(), secondIp);
    EXPECT_EQ (second->globalData.getInstanceIp (1), secondIp) << "entry 1 stays the master's own unit";
    EXPECT_EQ (second->globalData.getInstanceIp (0), third->tcpip.GetIP());

    // The unit the slave numbered 1 took is in use, not free.
    second->globalData.SetCheckResult ({ liveUnitAddress (2), liveUnitAddress (3) }, { "VM2", "VM3" });
    EXPECT_TRUE (second->globalData.getDeviceLists().free.empty());
}

// Catches a slave that takes over as master before it has a unit and then looks for the
// departed master's saved unit (settings folder "1") instead of its own.
TEST_F (PluginCommunicationTest, PromotedMasterKeepsItsOwnSavedUnit)
{
    saveUnitAddress (1, liveUnitAddress (1));
    saveUnitAddress (2, "10.9.0.7");

    auto first = std::make_unique<MailboxInstance>();
    auto second = std::make_unique<MailboxInstance>(); // no answer yet: the master never ticks
    EXPECT_EQ (second->globalData.getDeviceIp(), "10.9.0.7");

    first.reset();
    ASSERT_TRUE (tickUntil ({ second.get() }, [] { return true; }));
    ASSERT_EQ (second->globalData.isMaster.load(), 1);

    // What the master's search reads first.
    EXPECT_EQ (second->safeAndLoad.LoadFiles(), 1);
    EXPECT_EQ (second->globalData.getDeviceIp(), "10.9.0.7");
}

// Catches a removal that leaves a message in a slot, a sender waiting for ever, a destructor
// that hangs on a thread's wait, an offer that dies with its slave and takes its units with
// it, or a conversation that no master finishes: at every stage of a slave's conversation,
// the slave goes (the master serves the next one) or the master goes (the oldest slave takes
// over and finishes the conversation).
TEST_F (PluginCommunicationTest, RemovalAtEveryStage)
{
    enum Stage
    {
        afterRegister, // code 1 in the master's inbox
        afterAccepted, // code 11 in the slave's slot
        afterRequest,  // code 3 taken by the master, which cannot answer yet (a check runs)
        offerUnread,   // code 13 in the slave's slot
        alertOpen      // the slave's thread waits for the user's choice
    };

    const std::vector<std::string> units { liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3),
                                           liveUnitAddress (4) };

    for (const auto stage : { afterRegister, afterAccepted, afterRequest, offerUnread, alertOpen })
    {
        for (const bool masterGoes : { false, true })
        {
            SCOPED_TRACE (std::to_string (stage) + (masterGoes ? ", the master goes" : ", the slave goes"));
            TempHome stageHome; // no address saved by an earlier stage

            auto master = std::make_unique<MailboxInstance>();
            master->settleMaster (units, units[0]);

            // An older slave with a unit: the one that takes over when the master goes.
            auto older = std::make_unique<MailboxInstance>();
            EditorStandIn olderEditor { older->globalData, units[1] };
            ASSERT_TRUE (tickUntil (
                { master.get(), older.get() }, [&] { return allSettled ({ older.get() }); }, 10000,
                std::ref (olderEditor)))
                << slotDump();
            ASSERT_EQ (older->tcpip.GetIP(), units[1]);

            auto slave = std::make_unique<MailboxInstance>();
            const int n = slave->number();
            std::vector<MailboxInstance*> all { master.get(), older.get(), slave.get() };

            const auto requestPosted = [&]
            {
                return countOf (stageHome.logText ("Lorventhal"), "Accept Register Thread ended") == 2
                       && Mailbox::getMessage (Mailbox::masterSlot).code == 0;
            };

            switch (stage)
            {
                case afterRegister:
                case afterAccepted:
                    ASSERT_TRUE (tickUntil ({},
                                            [&]
                                            {
                                                const auto m = Mailbox::getMessage (Mailbox::masterSlot);
                                                return m.code == Mailbox::registerCode && m.sender == n;
                                            }));

                    if (stage == afterAccepted)
                    {
                        master->mailbox->tick();
                        ASSERT_EQ (Mailbox::getMessage (n).code, Mailbox::acceptedCode);
                    }
                    break;

                case afterRequest:
                case offerUnread:
                    master->globalData.checkIdle = 0;
                    ASSERT_TRUE (tickUntil (all, requestPosted)) << slotDump();
                    master->globalData.checkIdle = 1;

                    if (stage == offerUnread)
                        ASSERT_TRUE (
                            tickUntil ({ master.get(), older.get() }, [&]
                                       { return Mailbox::getMessage (n).code == Mailbox::freeOfferCode; }))
                            << slotDump();
                    else
                        older->globalData.checkIdle = 0; // the new master's first check runs
                    break;

                case alertOpen:
                    ASSERT_TRUE (
                        tickUntil (all, [&] { return slave->globalData.showChooseDeviceAlert == 1; }));
                    break;
            }

            const auto startedAt = std::chrono::steady_clock::now();
            (masterGoes ? master : slave).reset();
            EXPECT_LT (std::chrono::steady_clock::now() - startedAt, std::chrono::seconds (3));

            if (masterGoes)
            {
                // The older slave is master now: its check settles, the user answers, and the
                // new master records the slave's unit.
                older->globalData.SetCheckResult (units, {});
                older->globalData.checksEnded = 1;
                older->globalData.checkIdle = 1;
                EditorStandIn editor { slave->globalData, units[3] };

                ASSERT_TRUE (tickUntil (
                    { older.get(), slave.get() },
                    [&] {
                        return allSettled ({ slave.get() })
                               && older->globalData.getInstanceIp (n) == units[3];
                    },
                    10000, std::ref (editor)))
                    << slotDump();

                EXPECT_EQ (older->globalData.isMaster.load(), 1);
                EXPECT_EQ (slave->tcpip.GetIP(), units[3]);
                EXPECT_EQ (older->globalData.getInstanceIp (n), units[3]);
                continue;
            }

            ASSERT_TRUE (tickUntil ({ master.get(), older.get() }, [] { return true; }));
            EXPECT_TRUE (allSlotsEmpty()) << slotDump();

            // The master goes on serving, with every unit the removed slave was offered.
            auto next = std::make_unique<MailboxInstance>();
            EXPECT_EQ (next->number(), n);
            EditorStandIn editor { next->globalData, units[2] };
            ASSERT_TRUE (tickUntil (
                { master.get(), older.get(), next.get() }, [&] { return allSettled ({ next.get() }); }, 10000,
                std::ref (editor)))
                << slotDump();
            EXPECT_EQ (next->tcpip.GetIP(), units[2]);
            EXPECT_EQ (master->globalData.getDeviceLists().free, std::vector<std::string> { units[3] });
        }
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
    master.settleMaster ({ liveUnitAddress (5) }, "");
    slave.globalData.awaitingDevice = 1;
    slave.globalData.requestIpsAgain = 1;

    ASSERT_TRUE (tickUntil ({ &master, &slave },
                            [&] { return slave.globalData.deviceConnected == 1 && allSlotsEmpty(); }))
        << slotDump();
    EXPECT_EQ (slave.tcpip.GetIP(), liveUnitAddress (5));
}

// Catches slaves that do not get the master's list of units, or lose entries above it.
TEST_F (PluginCommunicationTest, SlavesCopyTheMastersList)
{
    MailboxInstance master;
    MailboxInstance slave;
    slave.globalData.SetKnownDeviceIp (3, "10.9.9.9");

    master.globalData.SetCheckResult ({ liveUnitAddress (1), liveUnitAddress (2) }, { "VM1", "VM2" });
    ASSERT_TRUE (tickUntil ({ &master, &slave }, [&] { return slave.globalData.knownDeviceCount == 2; }));

    EXPECT_EQ (slave.globalData.getKnownDeviceIp (1), liveUnitAddress (1));
    EXPECT_EQ (slave.globalData.getKnownDeviceIp (2), liveUnitAddress (2));
    EXPECT_EQ (slave.globalData.getKnownDeviceIp (3), "10.9.9.9");
    EXPECT_EQ (Mailbox::getSharedDeviceIps(),
               (std::vector<std::string> { liveUnitAddress (1), liveUnitAddress (2) }));
}

// Catches a 99th instance that shares a slot or folder with a live one instead of running
// without the mailbox, stays on "connecting" or does not say which folder it uses; or a
// number (1 as well) that is not given again once its instance has gone.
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
    EXPECT_TRUE (contains (home.logText ("Velmora"), "running without the mailbox, with settings folder 99"));

    for (const int gone : { 1, 50 })
    {
        instances[(size_t) gone - 1].reset();
        instances.push_back (std::make_unique<MailboxInstance>());
        EXPECT_EQ (instances.back()->number(), gone);
        EXPECT_EQ (instances.back()->globalData.slaveNumber.load(), gone);
        EXPECT_EQ (instances.back()->globalData.isMaster.load(), 0);
    }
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

        // The master records a unit taken after the slave has emptied its slot.
        MailboxInstance slave;
        ASSERT_TRUE (tickUntil ({ &master, &slave },
                                [&]
                                {
                                    return slave.globalData.awaitingDevice == 0 && allSlotsEmpty()
                                           && slave.mailbox->getRunningThreads() == 0
                                           && (! answering || ! master.globalData.getInstanceIp (2).empty());
                                }))
            << slotDump();

        EXPECT_EQ (slave.globalData.deviceConnected.load(), answering ? 1 : 0);
        EXPECT_EQ (master.globalData.getInstanceIp (2), answering ? unit->getAddress() : std::string());
        EXPECT_EQ (unit->getDiscoveryRequestCount(), 0u);
    }
}

// Catches a slave switched to another unit (device menu, address page) that the master does
// not hear of: the next instance is handed the unit it drives now, and the one it left stays
// counted as taken.
TEST_F (PluginCommunicationTest, ASlaveSwitchedToAnotherUnitIsRecorded)
{
    MailboxInstance master;
    master.settleMaster ({ liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) },
                         liveUnitAddress (1));

    MailboxInstance second;
    EditorStandIn secondEditor { second.globalData, liveUnitAddress (2) };
    ASSERT_TRUE (tickUntil (
        { &master, &second }, [&] { return allSettled ({ &second }); }, 10000, std::ref (secondEditor)));
    ASSERT_EQ (second.tcpip.GetIP(), liveUnitAddress (2));

    // What the processor does after the device menu or the address page changed the address.
    second.globalData.SetIP (liveUnitAddress (3));
    second.tcpip.SetIP (liveUnitAddress (3));

    ASSERT_TRUE (
        tickUntil ({ &master, &second }, [&]
                   { return master.globalData.getInstanceIp (2) == liveUnitAddress (3) && allSlotsEmpty(); }))
        << "the master never heard of the switch" << slotDump();
    EXPECT_EQ (master.globalData.getDeviceLists().free, std::vector<std::string> { liveUnitAddress (2) });

    MailboxInstance third;
    EditorStandIn thirdEditor { third.globalData, liveUnitAddress (3) };
    const auto editors = [&]
    {
        secondEditor();
        thirdEditor();
    };
    ASSERT_TRUE (tickUntil (
        { &master, &second, &third }, [&] { return allSettled ({ &third }); }, 10000, editors));
    EXPECT_EQ (third.tcpip.GetIP(), liveUnitAddress (2));
    EXPECT_EQ (thirdEditor.alertsShown, 0) << "one free unit is taken without asking";
}

// Catches a slave promoted to master in the middle of its own conversation that keeps what it
// waited for as a slave: its thread waiting for ever, an alert request or open mark left
// behind, a message of its slave days in a slot, or no answer for the next slave.
TEST_F (PluginCommunicationTest, APromotedSlaveDropsItsOwnConversation)
{
    enum Stage
    {
        requestQueued, // code 3 taken by the master, which cannot answer yet (a check runs)
        offerUnread,   // code 13 in the slave's slot
        alertOpen      // the slave's thread waits for the user's choice
    };

    const std::vector<std::string> units { liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) };

    for (const auto stage : { requestQueued, offerUnread, alertOpen })
    {
        SCOPED_TRACE ("stage " + std::to_string (stage));
        TempHome stageHome;

        auto master = std::make_unique<MailboxInstance>();
        master->settleMaster (units, units[0]);
        auto slave = std::make_unique<MailboxInstance>();
        const int n = slave->number();

        switch (stage)
        {
            case requestQueued:
            case offerUnread:
                master->globalData.checkIdle = 0;
                ASSERT_TRUE (tickUntil (
                    { master.get(), slave.get() },
                    [&]
                    {
                        return countOf (stageHome.logText ("Lorventhal"), "Accept Register Thread ended") == 1
                               && Mailbox::getMessage (Mailbox::masterSlot).code == 0;
                    }))
                    << slotDump();
                master->globalData.checkIdle = 1;

                if (stage == offerUnread)
                    ASSERT_TRUE (
                        tickUntil ({ master.get() },
                                   [&] { return Mailbox::getMessage (n).code == Mailbox::freeOfferCode; }));
                break;

            case alertOpen:
                ASSERT_TRUE (tickUntil ({ master.get(), slave.get() },
                                        [&] { return slave->globalData.showChooseDeviceAlert == 1; }));
                slave->globalData.alertOpen = 1; // the editor shows it
                break;
        }

        master.reset();

        auto& g = slave->globalData;
        ASSERT_TRUE (tickUntil (
            { slave.get() }, [&] { return slave->mailbox->getRunningThreads() == 0; }, 3000))
            << "its thread still waits as a slave";
        EXPECT_EQ (g.isMaster.load(), 1);
        EXPECT_EQ (g.alertOpen.load(), 0);
        EXPECT_EQ (g.showChooseDeviceAlert.load(), 0);
        EXPECT_EQ (g.showAllOccupiedAlert.load(), 0);
        EXPECT_TRUE (allSlotsEmpty()) << slotDump();

        // Its own search and check settle; the next slave is served.
        slave->settleMaster (units, units[2]);
        auto next = std::make_unique<MailboxInstance>();
        EditorStandIn editor { next->globalData, units[1] };
        ASSERT_TRUE (tickUntil (
            { slave.get(), next.get() }, [&] { return allSettled ({ next.get() }); }, 10000,
            std::ref (editor)))
            << slotDump();
        EXPECT_EQ (next->tcpip.GetIP(), units[1]);
        EXPECT_EQ (g.getInstanceIp (next->number() == 1 ? 0 : next->number()), units[1]);
    }
}

// Catches a master without a unit of its own (nothing found, or its own alert waits for its
// user) that answers every request with an empty offer and records whatever a slave took: two
// slaves that saved the same unit then both drive it.
TEST_F (PluginCommunicationTest, AMasterWithoutAUnitLetsOneSlaveTakeASavedUnit)
{
    auto unit = startTestUnit();
    ASSERT_NE (unit, nullptr);
    saveUnitAddress (2, unit->getAddress());
    saveUnitAddress (3, unit->getAddress());

    MailboxInstance master;
    master.settleMaster ({}, "");
    MailboxInstance second, third;

    ASSERT_TRUE (tickUntil ({ &master, &second, &third },
                            [&] {
                                return allSettled ({ &second, &third });
                            }))
        << slotDump();

    const auto drives = [&] (MailboxInstance& i)
    { return i.globalData.deviceConnected != 0 && i.tcpip.GetIP() == unit->getAddress() ? 1 : 0; };

    EXPECT_EQ (drives (second) + drives (third), 1) << "the saved unit is driven by one instance";
    EXPECT_NE (master.globalData.getInstanceIp (2).empty(), master.globalData.getInstanceIp (3).empty())
        << "the master recorded it for one of them";
}

// Catches a slave whose choice of a unit taken meanwhile is answered with a fresh offer that
// it settles at once (one free unit), while the conversation of the old offer still waits: both
// then take a unit when the master records the new one, and the old one is another's.
TEST_F (PluginCommunicationTest, AnAnswerToAnOlderOfferIsNeverTaken)
{
    for (int trial = 0; trial < 20; ++trial)
    {
        SCOPED_TRACE ("trial " + std::to_string (trial));
        TempHome trialHome;
        saveUnitAddress (3, liveUnitAddress (2));

        MailboxInstance master;
        master.settleMaster ({ liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) },
                             liveUnitAddress (1));

        // The second, with nothing saved, chooses among the free units once the third has
        // taken its saved one, and chooses that one.
        MailboxInstance second;
        EditorStandIn secondEditor { second.globalData, liveUnitAddress (2) };
        secondEditor.hold = true;
        ASSERT_TRUE (tickUntil (
            { &master, &second }, [&] { return secondEditor.alertsShown == 1; }, 10000,
            std::ref (secondEditor)));

        MailboxInstance third;
        ASSERT_TRUE (tickUntil (
            { &master, &second, &third }, [&] { return allSettled ({ &third }); }, 10000,
            std::ref (secondEditor)))
            << slotDump();
        ASSERT_EQ (third.tcpip.GetIP(), liveUnitAddress (2));

        secondEditor.hold = false;
        ASSERT_TRUE (tickUntil (
            { &master, &second, &third },
            [&] {
                return allSettled ({ &second, &third });
            },
            10000, std::ref (secondEditor)))
            << slotDump();

        EXPECT_EQ (second.tcpip.GetIP(), liveUnitAddress (3)) << "the fresh offer's one free unit";
        EXPECT_EQ (third.tcpip.GetIP(), liveUnitAddress (2));
        EXPECT_EQ (master.globalData.getInstanceIp (2), liveUnitAddress (3));
        EXPECT_EQ (master.globalData.getInstanceIp (3), liveUnitAddress (2));
        EXPECT_EQ (secondEditor.alertsShown, 1);

        if (::testing::Test::HasFailure())
            break;
    }
}

// Catches "OK" on a slave's "not found" page that asks again without its saved address while
// the master still counts the slave's old unit as the slave's: with another unit free the
// slave is moved there without being asked, and its "IP.txt" is rewritten.
TEST_F (PluginCommunicationTest, AskingAgainOffersTheSavedUnitFirst)
{
    saveUnitAddress (2, liveUnitAddress (2));

    MailboxInstance master;
    master.settleMaster ({ liveUnitAddress (1), liveUnitAddress (2), liveUnitAddress (3) },
                         liveUnitAddress (1));
    MailboxInstance slave;
    ASSERT_TRUE (tickUntil ({ &master, &slave }, [&] { return allSettled ({ &slave }); })) << slotDump();
    ASSERT_EQ (slave.tcpip.GetIP(), liveUnitAddress (2));

    // Its unit was lost (the processor noticed); the user presses "OK" with the fields empty.
    auto& g = slave.globalData;
    g.deviceConnected = 0;
    g.awaitingDevice = 1;
    g.requestIpsAgain = 1;

    EditorStandIn editor { g, "" };
    ASSERT_TRUE (tickUntil (
        { &master, &slave }, [&] { return allSettled ({ &slave }); }, 10000, std::ref (editor)))
        << slotDump();

    EXPECT_EQ (editor.alertsShown, 0);
    EXPECT_EQ (g.deviceConnected.load(), 1);
    EXPECT_EQ (slave.tcpip.GetIP(), liveUnitAddress (2)) << "moved to another unit without being asked";
    EXPECT_EQ (g.getDeviceIp(), liveUnitAddress (2));
    EXPECT_EQ (master.globalData.getInstanceIp (2), liveUnitAddress (2));
}

// Catches a slave whose saved unit does not answer going on to ask its user among the other
// units of the offer: the master holds an offer with a slave's saved unit as one settled
// without its user, so a later instance waited for that unanswered alert on "connecting".
TEST_F (PluginCommunicationTest, ASavedUnitThatDoesNotAnswerHoldsNobodyUp)
{
    const std::string silent = "10.9.0.6"; // nothing answers there
    saveUnitAddress (2, silent);

    MailboxInstance master;
    master.settleMaster ({ silent, liveUnitAddress (1), liveUnitAddress (2) }, "");

    // Nobody answers the second's alert.
    MailboxInstance second;
    EditorStandIn secondEditor { second.globalData, "" };
    secondEditor.hold = true;
    ASSERT_TRUE (tickUntil (
        { &master, &second }, [&] { return secondEditor.alertsShown == 1; }, 10000, std::ref (secondEditor)))
        << slotDump();
    EXPECT_EQ (second.globalData.choiceCount.load(), 2) << "the units that answer, not the silent one";

    MailboxInstance third;
    EditorStandIn thirdEditor { third.globalData, "" };
    thirdEditor.hold = true;
    const auto editors = [&]
    {
        secondEditor();
        thirdEditor();
    };

    // The third is offered what is free (both units the alert holds), and is asked itself.
    EXPECT_TRUE (tickUntil (
        { &master, &second, &third }, [&] { return thirdEditor.alertsShown == 1; }, 10000, editors))
        << "an instance waits for another's alert" << slotDump();
    EXPECT_FALSE (thirdEditor.occupiedAlert);
}

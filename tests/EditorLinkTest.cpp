// The editor's timer against a processor linked to the simulated unit over loopback.
#include "Network/TCPIP.h"
#include "support/EditorFixture.h"
#include "support/LoopbackUnit.h"

#include "UnitSim.h"

namespace
{
using namespace std::chrono_literals;

class EditorLinkTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        UnitSim::Config config;
        config.mac = "00:1A:2B:3C:4D:5E";
        unit = startTestUnit (config);
        ASSERT_NE (unit, nullptr);

        for (int id = 1; id <= 9; ++id)
            unit->setRow (id, { 25, 100, 0, 1, 0 });

        EditorFixture::SetUp();
    }

    void TearDown() override
    {
        editor.reset();
        EditorFixture::TearDown();
        unit.reset();
    }

    /** Points the instance at the unit and reads its values, as the device menu's choice does. */
    void connect()
    {
        global().SetIP (unit->getAddress());
        global().ipChanged = 1;
        global().setDeviceConnected (1);
        global().awaitingDevice = 0;
        processor->runTimerTickNow();
        ASSERT_TRUE (processor->areValuesRead());
        pump (20);
    }

    bool tickUntil (const std::function<bool()>& condition)
    {
        return waitFor (
            [&]
            {
                pump (5);
                editor->runTimerTickNow();
                return condition();
            },
            10s);
    }

    std::unique_ptr<UnitSim> unit;
    std::unique_ptr<ZirvamondEditor> editor;
};

// The unit's values must reach the knobs on the front panel and the MAC labels must show
// the unit's address from its "/dinfo" reply.
TEST_F (EditorLinkTest, FrontPanelShowsTheUnitsValuesAndMac)
{
    connect();
    editor = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*editor));
    ASSERT_TRUE (tickUntil ([&] { return editor->getPage() == 4; }));

    EXPECT_TRUE (tickUntil ([&] { return std::abs (processor->getKnobs()[0]->getValue() - 0.25) < 1e-6; }))
        << "knob 0 shows " << processor->getKnobs()[0]->getValue();

    const char* expected[] = { "0 0", "1 A", "2 B", "3 C", "4 D", "5 E" };
    EXPECT_TRUE (tickUntil ([&] { return Access::macLabel (*editor, 5)->getText() == "5 E"; }));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (Access::macLabel (*editor, i)->getText(), expected[i]);

    bool asked = false;
    for (const auto& path : unit->getRequestPaths())
        asked = asked || path == "/dinfo";
    EXPECT_TRUE (asked);
}

// A unit lost while the front panel shows must bring page 5 through GlobalData alone.
TEST_F (EditorLinkTest, LostUnitShowsPage5)
{
    connect();
    editor = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*editor));
    ASSERT_TRUE (tickUntil ([&] { return editor->getPage() == 4; }));

    ASSERT_TRUE (unit->setRefusing (true));
    for (int i = 0; i < 11; ++i)
        processor->ReceiveMeterData();

    EXPECT_EQ (global().page.load(), 5);
    EXPECT_EQ (editor->getPage(), 4) << "the processor never touches the editor";
    editor->runTimerTickNow();
    EXPECT_EQ (editor->getPage(), 5);
    EXPECT_TRUE (Access::addressField (*editor, 0)->isVisible());
}

// On the preset page a lost unit must not pull the page to 5 behind the user's back.
TEST_F (EditorLinkTest, LostUnitLeavesOtherPagesAlone)
{
    connect();
    editor = openEditor (*processor);
    ASSERT_TRUE (waitForImages (*editor));
    editor->setState (30);

    ASSERT_TRUE (unit->setRefusing (true));
    for (int i = 0; i < 11; ++i)
        processor->ReceiveMeterData();

    editor->runTimerTickNow();
    EXPECT_EQ (global().page.load(), 30);
    EXPECT_EQ (editor->getPage(), 30);
}
} // namespace

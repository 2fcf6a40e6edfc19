// The unit's status record: a text that left the unit before a restore, another unit or a push
// must never fill the table, and a push's marks replace the unit's "changed on the unit" ones.
#include "Plugin/UnitStatus.h"

#include <gtest/gtest.h>

namespace
{
std::string statusText (int knobValue, int changedOnUnit)
{
    std::string text = "{\"data\":[[";
    for (int r = 0; r < 14; ++r)
        text += (r > 0 ? "],[" : "") + std::to_string (r == 1 ? knobValue : 0) + ", 100, 0, 0, "
                + std::to_string (r == 1 ? changedOnUnit : 0);
    return text + "]], \"meter\": 0}";
}

const std::array<float, 256> needles {};
} // namespace

// A status text received across a restore or a change of unit put the unit's old values and
// marks back into the table, and the loop then applied them over the host's state.
TEST (UnitStatusTest, TextsOfAnEarlierEpochAreDropped)
{
    struct Case
    {
        const char* name;
        void (*between) (UnitStatus&);
        bool taken;
    };

    const Case cases[] = {
        { "nothing happened", [] (UnitStatus&) {}, true },
        { "a restore", [] (UnitStatus& s) { s.beginEpoch(); }, false },
        { "another unit", [] (UnitStatus& s) { s.forget(); }, false },
        { "a push reached the unit", [] (UnitStatus& s) { s.notePushed ({}); }, false },
    };

    for (const auto& c : cases)
    {
        UnitStatus status;
        const int epoch = status.currentEpoch();
        c.between (status);

        EXPECT_EQ (status.take (statusText (80, 1), epoch, needles), c.taken) << c.name;
        EXPECT_EQ (status.getTable()[1][UnitProtocol::value], c.taken ? 80.0f : 0.0f) << c.name;
    }
}

TEST (UnitStatusTest, APushReplacesTheUnitsValuesAndMarks)
{
    UnitStatus status;
    ASSERT_TRUE (status.take (statusText (80, 1), status.currentEpoch(), needles));

    std::array<float, 20> pushed {};
    pushed[0] = 37.0f; // knob 0 is request id 1
    status.notePushed (pushed);

    const auto table = status.getTable();
    EXPECT_EQ (table[1][UnitProtocol::value], 37.0f);
    EXPECT_EQ (table[1][UnitProtocol::changedOnUnit], 0.0f);

    status.forget();
    EXPECT_FALSE (status.hasUsableRowZero());
    EXPECT_EQ (status.getTable()[1][UnitProtocol::maximum], 0.0f);
}

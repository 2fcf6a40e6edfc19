// The order of the unit link's steps, as the situations a tick sees. What a restore, a preset or
// another unit makes of a step on its way is checked on the processor itself (RecallTest).
#include "Plugin/LinkSteps.h"

#include <gtest/gtest.h>

namespace
{
using LinkSteps::Situation;
using LinkSteps::Step;

// Every row except the two built from Situation {} starts from this, so each row's lambda sets
// only what differs from a connected unit whose other fields keep their defaults.
Situation connected()
{
    Situation s;
    s.deviceConnected = true;
    return s;
}

// One row of the table: a label, the tick's view and the step LinkSteps::next must choose for it.
struct NextCase
{
    // Printed by the loop only when the row's check fails, to tell which row it was; string
    // literals last the whole test.
    const char* name;
    // Passed by value to LinkSteps::next, so rows share no state and their order in the table does
    // not matter.
    Situation situation;
    // Both this and the chosen step go through LinkSteps::name, and one side becomes a
    // std::string, so EXPECT_EQ compares the text rather than two pointers, and a failure shows
    // readable step names.
    Step expected;
};

// Takes the situation by value and returns the changed copy, so a row can be built inside the
// const array's initializer. The function-pointer parameter accepts only lambdas that capture
// nothing, which every row's lambda keeps to.
Situation with (Situation s, void (*change) (Situation&))
{
    // Changes the local copy only; the caller's situation, such as the one connected() returned,
    // is left as it was.
    change (s);
    return s;
}
} // namespace

// Each row is a tick's view; the link must take its steps in this order whatever the timing.
TEST (LinkStepsTest, NextStepFollowsTheOrderOfTheLoop)
{
    // One situation a row.
    // clang-format off
    const NextCase cases[] = {
        { "nothing connected", Situation {}, Step::none },
        { "connected, nothing read: first read", connected(), Step::firstRead },
        { "first read on its way", with (connected(), [] (Situation& s) { s.running = Step::firstRead; }), Step::none },
        { "address change on its way", with (connected(), [] (Situation& s) { s.running = Step::identify; }), Step::none },
        { "restore before the first read: push first",
          with (connected(), [] (Situation& s) { s.restorePending = true; }), Step::push },
        { "restore while the first read is on its way: nothing starts",
          with (connected(), [] (Situation& s) { s.restorePending = true; s.running = Step::firstRead; }), Step::none },
        { "restore while an address change is on its way: nothing starts",
          with (connected(), [] (Situation& s) { s.restorePending = true; s.running = Step::identify; }), Step::none },
        { "restore while a push is on its way: status still comes in",
          with (connected(), [] (Situation& s) { s.restorePending = true; s.running = Step::push; }),
          Step::receiveOnly },
        { "restore while a push is on its way and a receive runs",
          with (connected(), [] (Situation& s) { s.restorePending = true; s.running = Step::push; s.receiveRunning = true; }),
          Step::none },
        { "restore in the steady state: push",
          with (connected(), [] (Situation& s) { s.restorePending = true; s.valuesRead = true; }), Step::push },
        { "failed push backing off: status and the unit's own turns come in",
          with (connected(), [] (Situation& s) { s.restorePending = true; s.valuesRead = true; s.pushDue = false; }),
          Step::receiveOnly },
        { "restore while switched off waits",
          with (connected(), [] (Situation& s) { s.restorePending = true; s.deactivated = true; s.valuesRead = true; }),
          Step::none },
        { "first read held while the host may still restore its project",
          with (connected(), [] (Situation& s) { s.firstReadHeld = true; }), Step::none },
        { "restore while the first read is held: push",
          with (connected(), [] (Situation& s) { s.firstReadHeld = true; s.restorePending = true; }), Step::push },
        { "values read: steady state", with (connected(), [] (Situation& s) { s.valuesRead = true; }), Step::steadyState },
        { "steady state waits for its receive",
          with (connected(), [] (Situation& s) { s.valuesRead = true; s.receiveRunning = true; }), Step::none },
        { "steady state waits for the knobs",
          with (connected(), [] (Situation& s) { s.valuesRead = true; s.knobsCreated = false; }), Step::none },
        { "steady state waits for a resend on its way",
          with (connected(), [] (Situation& s) { s.valuesRead = true; s.running = Step::resend; }), Step::none },
        { "switched off before the first read",
          with (connected(), [] (Situation& s) { s.deactivated = true; }), Step::switchedOff },
        { "power back on: resend, before a pending restore",
          with (connected(), [] (Situation& s) { s.reactivated = true; s.restorePending = true; }), Step::resend },
        { "power back on with no unit: resend all the same",
          with (Situation {}, [] (Situation& s) { s.reactivated = true; }), Step::resend },
        { "power back on, link busy: the resend waits, so does the link",
          with (connected(), [] (Situation& s) { s.reactivated = true; s.valuesRead = true; s.running = Step::push; }),
          Step::none },
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_EQ (LinkSteps::name (LinkSteps::next (c.situation)),
                   std::string (LinkSteps::name (c.expected)))
            << c.name;
}

#include "LinkSteps.h"

#include <iterator>

namespace LinkSteps
{
namespace
{
bool linkFree (const Situation& s)
{
    return s.running == Step::none;
}

/** A status receive may start: nothing that reads the unit's identity or values is on its
    way (a push or resend does not stop the status from coming in).
*/
bool receiveFree (const Situation& s)
{
    return (s.running == Step::none || s.running == Step::push || s.running == Step::resend)
           && ! s.receiveRunning && s.knobsCreated;
}

bool pushOwed (const Situation& s)
{
    return s.restorePending && ! s.deactivated;
}

struct Rule
{
    const char* when;
    bool (*applies) (const Situation&);
    Step step;
};

// Read from the top: the first rule that applies decides. A step that waits on the unit starts
// only on a free link, so the unit gets the steps in this order.
constexpr Rule rules[] = {
    { "power back on, link free: the resend is all this tick does",
      [] (const Situation& s) { return s.reactivated && linkFree (s); }, Step::resend },
    { "power back on, link busy: the link waits for the resend",
      [] (const Situation& s) { return s.reactivated; }, Step::none },
    { "no unit connected", [] (const Situation& s) { return ! s.deviceConnected; }, Step::none },
    { "restored state, link free: push it before anything is read or sent",
      [] (const Situation& s) { return pushOwed (s) && linkFree (s) && s.pushDue; }, Step::push },
    { "push owed or on its way: the unit's status and own turns still come in",
      [] (const Situation& s) { return pushOwed (s) && receiveFree (s); }, Step::receiveOnly },
    { "push owed, the link busy", [] (const Situation& s) { return pushOwed (s); }, Step::none },
    { "values read: steady state",
      [] (const Situation& s)
      { return s.valuesRead && ! s.restorePending && linkFree (s) && ! s.receiveRunning && s.knobsCreated; },
      Step::steadyState },
    { "values read, a step or receive still on its way", [] (const Situation& s) { return s.valuesRead; },
      Step::none },
    // What the first read finds is told to the host, and a host may hand that back after the
    // state it opens a project with: then the unit's values would stand over the project's.
    { "first read held while the host may still restore its project",
      [] (const Situation& s) { return s.firstReadHeld; }, Step::none },
    { "first read", [] (const Situation& s) { return ! s.deactivated && linkFree (s); }, Step::firstRead },
    { "first read, the link busy", [] (const Situation& s) { return ! s.deactivated; }, Step::none },
    { "switched off before the first read", [] (const Situation&) { return true; }, Step::switchedOff },
};

struct Staleness
{
    Step step;
    bool afterRestore, afterPresetLoad, afterAddressChange;
    bool restoreOwedAfterAddressChange;
};

// What each step on a worker found still holds after an event? A first read would put the
// unit's old values over the restored or loaded ones. Nothing of one unit is ever applied to
// the next, and a push that went to the previous unit leaves the restore owed to the new one.
// (The status receives of the steady state are dropped by the status table's epochs instead.)
constexpr Staleness staleness[] = {
    //                       restore  preset  address  owed again
    { Step::resend, false, false, true, false },
    { Step::identify, false, false, true, false },
    { Step::push, false, false, true, true },
    { Step::firstRead, true, true, true, false },
};

const Staleness* rowOf (Step step)
{
    for (const auto& row : staleness)
        if (row.step == step)
            return &row;

    return nullptr;
}
} // namespace

Step next (const Situation& situation) noexcept
{
    for (const auto& rule : rules)
        if (rule.applies (situation))
            return rule.step;

    return Step::none;
}

bool isStaleAfter (Step running, Event event) noexcept
{
    const auto* row = rowOf (running);

    if (row == nullptr)
        return false;

    switch (event)
    {
        case Event::restore: return row->afterRestore;
        case Event::presetLoad: return row->afterPresetLoad;
        case Event::addressChange: return row->afterAddressChange;
    }

    return false;
}

bool isRestoreOwedAgainAfter (Step running, Event event) noexcept
{
    const auto* row = rowOf (running);
    return row != nullptr && event == Event::addressChange && row->restoreOwedAfterAddressChange;
}

const char* name (Step step) noexcept
{
    switch (step)
    {
        case Step::none: return "none";
        case Step::resend: return "resend";
        case Step::identify: return "identify";
        case Step::push: return "push";
        case Step::firstRead: return "firstRead";
        case Step::steadyState: return "steadyState";
        case Step::receiveOnly: return "receiveOnly";
        case Step::switchedOff: return "switchedOff";
    }

    return "?";
}
} // namespace LinkSteps

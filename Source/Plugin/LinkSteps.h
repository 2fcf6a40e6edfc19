#pragma once

#include <cstdint>

/** The unit link's steps and their order, on one page.

    Every tick of the processor's polling loop looks at what it finds (a Situation) and starts
    at most one step on the unit link. The steps that wait on the unit run on a counted worker;
    a later tick applies what they found, unless something the host or the user did meanwhile
    (a restored state, a preset, another unit) has made it stale: the host's state always wins
    over values the unit reported before it arrived.

    Pure functions of their arguments: the processor drives them, tests read them as tables.
*/
namespace LinkSteps
{
enum class Step : std::uint8_t
{
    none,        ///< nothing to start on the link in this tick
    resend,      ///< the power switch came back on: the first six knobs go out again
    identify,    ///< a new unit address: the unit's serial and status port
    push,        ///< a restored host state: every control in one request
    firstRead,   ///< the unit's values into the knobs, switches and parameters
    steadyState, ///< the changed controls out, one status receive in
    receiveOnly, ///< a push is owed: the status and the unit's own knob turns still come in
    switchedOff  ///< switched off before the first read: only the checker step
};

/** What can happen while a step is on its way. */
enum class Event : std::uint8_t
{
    restore,      ///< the host restored a state
    presetLoad,   ///< the user loaded a preset
    addressChange ///< another unit (or none) was chosen
};

/** What a tick finds when it decides on the link's next step. */
struct Situation
{
    bool reactivated = false;     ///< the power switch came back on; the resend is owed
    bool deviceConnected = false; ///< a unit is connected
    bool deactivated = false;     ///< the power switch is off
    bool restorePending = false;  ///< a restored host state is owed to the unit
    bool pushDue = true;          ///< false while a failed push waits out its back-off
    bool valuesRead = false;      ///< the unit's values have been read into the controls
    bool knobsCreated = true;     ///< the knob sliders exist
    bool firstReadHeld = false;   ///< the host may still restore a state it opens with
    bool receiveRunning = false;  ///< a status receive is on a worker
    Step running = Step::none;    ///< the link step on a worker, if any
};

/** @returns the step this tick starts on the link (Step::none: nothing). */
Step next (const Situation& situation) noexcept;

/** @returns true when what `running` (a step on a worker) found must not be applied once
    `event` has happened while it was on its way.
*/
bool isStaleAfter (Step running, Event event) noexcept;

/** @returns true when a restore that `running` was taking to the unit is owed again once
    `event` has happened while it was on its way: a push to a unit the instance no longer drives.
*/
bool isRestoreOwedAgainAfter (Step running, Event event) noexcept;

/** @returns the step's name, for log lines and test messages. */
const char* name (Step step) noexcept;
} // namespace LinkSteps

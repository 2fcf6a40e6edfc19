#pragma once

#include "Core/UnitProtocol.h"

/** Between a knob parameter's 0..1 position (steps of 0.01) and a unit row's whole steps.

    The two grids do not match: on a 0..255 row two or three unit steps read as one position,
    and a position's nearest step need not be the unit step it was read from. The rules here
    keep either side from moving the other when nobody turned anything: a position that reads
    back from the unit's value sends that value, and the unit's value moves a parameter only
    when the parameter would send something else.

    Pure functions; any thread.
*/
namespace KnobSteps
{
/** What a knob parameter holds once set to the position (snapped to its 0.01 grid). */
float heldPosition (float position);

/** The step to send for a parameter position: the unit's own value when that value reads as
    exactly this position (the knob was not turned since), else the nearest step. Only for a
    usable row.
*/
float stepToSend (float position, const UnitProtocol::Row& row);

/** Whether the unit's value in the row must change a parameter at this position: false when
    the parameter already sends that value, and for a row that cannot scale.
*/
bool unitValueMovesKnob (float position, const UnitProtocol::Row& row);
} // namespace KnobSteps

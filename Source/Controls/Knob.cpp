/*
 * Records the user's drag in `dragging`, which the editor's timer reads.
 */
#include "Knob.h"

Knob::Knob (int indexToUse)
    : index (indexToUse)
{
}

void Knob::startedDragging()
{
    dragging = 1;
}

void Knob::stoppedDragging()
{
    dragging = 0;
}

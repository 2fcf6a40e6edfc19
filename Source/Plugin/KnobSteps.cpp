/*
 * Maps knob positions to unit steps so that neither side moves the other unprompted: stepToSend
 * keeps the unit's value when it reads back as the same held position, and unitValueMovesKnob
 * reuses stepToSend to compare against that value.
 */
#include "KnobSteps.h"

#include "FiniteParameterFloat.h"

namespace KnobSteps
{
namespace
{
bool readsAs (const UnitProtocol::Row& row, float position)
{
    const auto fromUnit = UnitProtocol::positionFromRow (row);
    return fromUnit.has_value() && heldPosition (*fromUnit) == position;
}
} // namespace

float heldPosition (float position)
{
    // As juce::RangedAudioParameter stores a value set through setValueNotifyingHost.
    static const auto range = FiniteParameterFloat::finiteRange();
    // Snapping, normalising, clamping to 0..1 and snapping again gives exactly what the parameter
    // would hold.
    const float normalised = range.convertTo0to1 (range.snapToLegalValue (position));
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

float stepToSend (float position, const UnitProtocol::Row& row)
{
    return readsAs (row, position) ? row[UnitProtocol::value] : UnitProtocol::nearestStep (position, row);
}

bool unitValueMovesKnob (float position, const UnitProtocol::Row& row)
{
    return UnitProtocol::isUsableRow (row) && stepToSend (position, row) != row[UnitProtocol::value];
}
} // namespace KnobSteps

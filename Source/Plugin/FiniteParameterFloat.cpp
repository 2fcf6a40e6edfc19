#include "FiniteParameterFloat.h"

#include <cmath>

namespace
{
float finiteOrZero (float value)
{
    return std::isfinite (value) ? value : 0.0f;
}
} // namespace

FiniteParameterFloat::FiniteParameterFloat (const juce::ParameterID& parameterId,
                                            const juce::String& parameterName, float defaultValue)
    : juce::AudioParameterFloat (parameterId, parameterName, finiteRange(), defaultValue)
{
}

juce::NormalisableRange<float> FiniteParameterFloat::finiteRange()
{
    // Linear over 0 to 1, so both conversions are the identity on finite values.
    juce::NormalisableRange<float> range (
        0.0f, 1.0f,
        [] (float start, float end, float proportion)
        { return start + (end - start) * finiteOrZero (proportion); },
        [] (float start, float end, float value) { return (finiteOrZero (value) - start) / (end - start); });

    // The functions replace the skew only; snapping still uses the interval.
    range.interval = 0.01f;
    return range;
}

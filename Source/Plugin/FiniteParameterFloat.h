#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A knob's host parameter: 0 to 1 in steps of 0.01, like any juce::AudioParameterFloat, except
    that NaN counts as 0 (infinities are limited to 0 or 1, as any value out of range is).

    A host or a script may send NaN; JUCE would store it, and the knob slider bound to the
    parameter would then post its change for ever (NaN is never equal to itself). Here the
    range's own conversions turn it into 0 both ways, as the host state does with "nan", so
    neither the parameter, its attachment's slider nor the unit ever sees it.

    Thread rules are those of juce::AudioParameterFloat.
*/
class FiniteParameterFloat : public juce::AudioParameterFloat
{
public:
    FiniteParameterFloat (const juce::ParameterID& parameterId, const juce::String& parameterName,
                          float defaultValue);

    /** The 0 to 1 range with 0.01 steps whose conversions map NaN to 0. */
    static juce::NormalisableRange<float> finiteRange();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FiniteParameterFloat)
};

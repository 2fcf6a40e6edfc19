#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <iterator>

/** The processor's host parameters: nine knobs, then four switches. A parameter's host index is
    its position in these tables, and the ids are what hosts store in their projects, so neither
    order nor ids may change.
*/
namespace ProcessorParameters
{
struct Knob
{
    const char* id;
    const char* name;
    float defaultValue;
};

inline constexpr Knob knobs[] = {
    { "lowboost", "Lowboost", 0.01f },
    { "low-freq", "Low-Frequency", 0.0f },
    { "high-freq", "High-Frequency", 0.01f },
    { "high-boost", "High-Boost", 0.01f },
    { "output", "Output", 0.01f },
    { "threshold", "Threshold", 0.01f },
    { "attack", "Attack", 0.01f },
    { "release", "Release", 0.01f },
    { "ratio", "Ratio", 0.01f },
};

struct Switch
{
    const char* id;
    const char* name;
    const char* componentName;
};

/** In the order of GlobalData::buttonState: bypass, 60 Hz, 120 Hz, EQ before compressor. */
inline constexpr Switch switches[] = {
    { "bypass", "Bypass", "bypass" },
    { "sc60", "60Hz-Sidechain", "sc60Button" },
    { "sc120", "120Hz-Sidechain", "sc120Button" },
    { "eqcomp", "Eq->Comp", "eqCompButton" },
};

inline constexpr int numKnobs = (int) std::size (knobs);

/** The knobs as 0..1 parameters that never hold NaN, the switches as booleans, all off. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** The position of knob j as its parameter holds it (0 for a j past the table); any thread. */
float knobPosition (const juce::AudioProcessorValueTreeState& tree, size_t j);

/** Switch k as its parameter holds it: 1 for on, 0 for off (and for a k past the table); any
    thread.
*/
float switchPosition (const juce::AudioProcessorValueTreeState& tree, size_t k);
} // namespace ProcessorParameters

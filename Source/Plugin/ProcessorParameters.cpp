#include "ProcessorParameters.h"

#include "FiniteParameterFloat.h"

namespace ProcessorParameters
{
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& p : knobs)
        layout.add (
            std::make_unique<FiniteParameterFloat> (juce::ParameterID { p.id, 1 }, p.name, p.defaultValue));

    for (const auto& p : switches)
        layout.add (
            std::make_unique<juce::AudioParameterBool> (juce::ParameterID { p.id, 1 }, p.name, false));

    return layout;
}

float knobPosition (const juce::AudioProcessorValueTreeState& tree, size_t j)
{
    return j < std::size (knobs) ? tree.getRawParameterValue (knobs[j].id)->load() : 0.0f;
}

void setKnob (juce::AudioProcessorValueTreeState& tree, int j, float position)
{
    if (j < 0 || j >= numKnobs)
        return;

    auto* parameter = tree.getParameter (knobs[j].id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (position));
}
} // namespace ProcessorParameters

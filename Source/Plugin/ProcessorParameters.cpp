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
    if (j >= std::size (knobs))
        return 0.0f;

    // From the parameter itself: the tree's own copy follows only once the host has been told,
    // which for a value the plug-in set on its own may be a block later.
    const auto* parameter = tree.getParameter (knobs[j].id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

float switchPosition (const juce::AudioProcessorValueTreeState& tree, size_t k)
{
    if (k >= std::size (switches))
        return 0.0f;

    return tree.getParameter (switches[k].id)->getValue() >= 0.5f ? 1.0f : 0.0f;
}
} // namespace ProcessorParameters

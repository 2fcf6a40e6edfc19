/*
 * Takes the parameters' normalised values at a restore and, at each round in tick that has come
 * due, sends them to the host again inside a change gesture. Between rounds, follow takes on
 * values the plug-in sets itself, and a parameter that isBusy reports is left alone.
 */
#include "RestoreAnnouncer.h"

void RestoreAnnouncer::restored (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                                 Clock::time_point now)
{
    values.clear();

    for (auto* parameter : parameters)
        values.push_back (parameter->getValue());

    restoredAt = now;
    rounds = 0;
}

void RestoreAnnouncer::follow (const juce::AudioProcessorParameter& parameter)
{
    const auto index = (size_t) parameter.getParameterIndex();

    if (isAnnouncing() && index < values.size())
        values[index] = parameter.getValue();
}

void RestoreAnnouncer::tick (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                             Clock::time_point now, const std::function<bool (int)>& isBusy)
{
    // isAnnouncing is tested first, so rounds indexes roundsAfter within its four entries. With a
    // restore at t, a tick at t fires round 0, and the next round waits until 100 ms have passed.
    if (! isAnnouncing() || now - restoredAt < roundsAfter[rounds])
        return;

    ++rounds;

    for (int i = 0; i < parameters.size() && (size_t) i < values.size(); ++i)
    {
        if (isBusy && isBusy (i))
        {
            // The user's value replaces the stored one, so later rounds announce it rather than
            // the restored value.
            values[(size_t) i] = parameters[i]->getValue();
            continue;
        }

        auto* parameter = parameters[i];
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (values[(size_t) i]);
        parameter->endChangeGesture();
    }
}

#include "HostNotices.h"

void HostNotices::set (juce::AudioProcessorParameter& parameter, float value)
{
    const int index = parameter.getParameterIndex();

    if (isHostsThread() || index < 0 || (size_t) index >= owed.size())
    {
        parameter.setValueNotifyingHost (value);
        return;
    }

    parameter.setValue (value);

    // Raised after the value is stored, so that the block that finds it tells that value.
    owed[(size_t) index] = true;
    anyOwed = true;
}

void HostNotices::setInHostsCall (juce::AudioProcessorParameter& parameter, float value)
{
    const int index = parameter.getParameterIndex();

    if (index >= 0 && (size_t) index < owed.size())
        owed[(size_t) index] = false;

    parameter.setValueNotifyingHost (value);
}

void HostNotices::tellOwed (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    if (! anyOwed.exchange (false))
        return;

    for (int i = 0; i < parameters.size() && (size_t) i < owed.size(); ++i)
    {
        if (! owed[(size_t) i].exchange (false))
            continue;

        auto* parameter = parameters[i];
        const float value = parameter->getValue();
        parameter->sendValueChangedMessageToListeners (value);

        // Set meanwhile on another thread (a restore): what the host was just told may be older
        // than what the parameter holds, so the next block tells it again.
        if (parameter->getValue() != value)
        {
            owed[(size_t) i] = true;
            anyOwed = true;
        }
    }
}

bool HostNotices::isHostsThread() const
{
    // JUCE's own message thread inside a plug-in is a juce::Thread; a host's thread is not.
    return juce::MessageManager::existsAndIsCurrentThread() && juce::Thread::getCurrentThread() == nullptr
           && ! messageThreadIsOwn;
}

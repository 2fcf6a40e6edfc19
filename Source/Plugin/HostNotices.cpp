#include "HostNotices.h"

#include <limits>

HostNotices::HostNotices()
{
    for (auto& value : told)
        value = std::numeric_limits<float>::quiet_NaN();
}

void HostNotices::set (juce::AudioProcessorParameter& parameter, float value)
{
    const int index = parameter.getParameterIndex();

    if (index < 0 || (size_t) index >= owed.size())
    {
        parameter.setValueNotifyingHost (value);
        return;
    }

    if (isHostsThread())
    {
        owed[(size_t) index] = false;
        parameter.setValueNotifyingHost (value);
        noteTold (index, value);
        return;
    }

    own[(size_t) index] = value;
    parameter.setValue (value);

    // Raised after the value is stored, so that the block that finds it tells that value.
    owed[(size_t) index] = true;
    anyOwed = true;
}

void HostNotices::setInHostsCall (juce::AudioProcessorParameter& parameter, float value)
{
    const int index = parameter.getParameterIndex();

    // The host's value now: were the block's look to find it, it is no echo.
    if (index >= 0 && (size_t) index < owed.size())
    {
        owed[(size_t) index] = false;
        own[(size_t) index] = value;
    }

    parameter.setValueNotifyingHost (value);
}

void HostNotices::tellOwed (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    ++blocks;

    if (! anyOwed.exchange (false))
        return;

    for (int i = 0; i < parameters.size() && (size_t) i < owed.size(); ++i)
    {
        if (! owed[(size_t) i].exchange (false))
            continue;

        auto* parameter = parameters[i];
        float value = parameter->getValue();

        // A host hands back what it was told at its next block (a VST3 host queues an edit for
        // the processor's next block, also while it processes none): that is no edit, and must
        // not put an older value over the one the plug-in set since.
        const float ownValue = own[(size_t) i];
        if (value != ownValue && value == told[(size_t) i])
        {
            parameter->setValue (ownValue);
            value = ownValue;
        }

        parameter->sendValueChangedMessageToListeners (value);
        noteTold (i, value);

        // Set meanwhile on another thread (a restore): what the host was just told may be older
        // than what the parameter holds, so the next block tells it again.
        if (parameter->getValue() != value)
        {
            owed[(size_t) i] = true;
            anyOwed = true;
        }
    }
}

void HostNotices::noteTold (int index, float value) noexcept
{
    if (index >= 0 && (size_t) index < told.size())
        told[(size_t) index] = value;
}

bool HostNotices::isHostsThread() const
{
    // JUCE's own message thread inside a plug-in is a juce::Thread; a host's thread is not.
    return juce::MessageManager::existsAndIsCurrentThread() && juce::Thread::getCurrentThread() == nullptr
           && ! messageThreadIsOwn;
}

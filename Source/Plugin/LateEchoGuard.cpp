/*
 * Remembers each value the plug-in reported, with its time. restored() turns recent reports that
 * differ from the restored values into watched echoes. tick() sets a watched parameter back once
 * it shows its echoed value, until the watch window in time or in blocks closes. The expected
 * order is reported, then restored, then tick repeatedly.
 */
#include "LateEchoGuard.h"

#include <algorithm>

void LateEchoGuard::reported (const juce::AudioProcessorParameter& parameter, Clock::time_point now)
{
    const auto index = parameter.getParameterIndex();

    if (index < 0)
        return;

    if ((size_t) index >= reports.size())
        reports.resize ((size_t) index + 1);

    // One report per parameter: a later report replaces an earlier one.
    reports[(size_t) index] = Report { parameter.getValue(), now };

    // The plug-in's own value after the restore is the one that stands now.
    echoes.erase (
        std::remove_if (echoes.begin(), echoes.end(), [index] (const Echo& e) { return e.index == index; }),
        echoes.end());
}

void LateEchoGuard::restored (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                              Clock::time_point now, int block)
{
    echoes.clear();

    for (int i = 0; i < parameters.size() && (size_t) i < reports.size(); ++i)
    {
        const auto& report = reports[(size_t) i];
        const float value = parameters[i]->getValue();

        // Only a report younger than reportsHeldFor that differs from the restored value can come
        // back as an echo; an equal one would change nothing.
        if (report.has_value() && now - report->at <= reportsHeldFor && report->value != value)
            echoes.push_back ({ i, report->value, value });
    }

    watchUntil = now + echoesComeWithin;
    watchUntilBlock = block + echoesComeWithinBlocks;
}

int LateEchoGuard::tick (const juce::Array<juce::AudioProcessorParameter*>& parameters, Clock::time_point now,
                         int block,
                         const std::function<void (juce::AudioProcessorParameter&, float)>& setBack)
{
    if (echoes.empty())
        return 0;

    // Either limit ends the watch: for example, a restore at block 5 is watched through block 15
    // and for 100 ms.
    if (now > watchUntil || block > watchUntilBlock)
    {
        echoes.clear();
        return 0;
    }

    int setBackCount = 0;

    for (auto e = echoes.begin(); e != echoes.end();)
    {
        if (e->index >= parameters.size())
        {
            e = echoes.erase (e);
            continue;
        }

        auto* parameter = parameters[e->index];
        const float value = parameter->getValue();

        if (value == e->restored)
        {
            ++e;
            continue;
        }

        // Anything but the echoed value was set by somebody after the restore, and stays.
        if (value == e->echoed)
        {
            setBack (*parameter, e->restored);
            ++setBackCount;
        }

        e = echoes.erase (e);
    }

    return setBackCount;
}

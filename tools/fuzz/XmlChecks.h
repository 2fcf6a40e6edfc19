#pragma once

#include "Core/Conversions.h"
#include "Core/PresetText.h"

#include <cstdlib>
#include <utility>
#include <vector>

// What the processor does with a parsed host state or preset root: the knob children by
// their index, every child's text read as the restore reads it. Also checks that the parser
// never built a tree deeper than the nesting the text check allows, which would mean the check
// let a text through that the parser reads differently.
inline void useParsedRoot (const juce::XmlElement* root)
{
    if (root == nullptr)
        return;

    std::vector<std::pair<const juce::XmlElement*, int>> pending { { root, 1 } };

    while (! pending.empty())
    {
        const auto [element, depth] = pending.back();
        pending.pop_back();

        if (depth > PresetText::deepestNesting + 1)
            std::abort();

        for (auto* child : element->getChildIterator())
            pending.emplace_back (child, depth + 1);
    }

    for (auto* child : root->getChildIterator())
    {
        const auto index = PresetText::knobIndex (*child, 9);

        if (index.has_value() && (*index < 0 || *index > 8))
            std::abort();

        (void) StringToFloat (child->getAllSubText().toStdString());
    }
}

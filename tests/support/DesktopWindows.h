#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>

/** The desktop's top-level window of type T whose name (title) is title; nullptr if none. */
template <typename T>
T* findDesktopWindow (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* w = dynamic_cast<T*> (desktop.getComponent (i)))
            if (w->getName() == title)
                return w;

    return nullptr;
}

/** Pumps the message loop until the window appears, at most timeoutMs. */
template <typename T>
T* waitForDesktopWindow (const juce::String& title, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (std::chrono::steady_clock::now() < end)
    {
        if (auto* w = findDesktopWindow<T> (title))
            return w;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    return nullptr;
}

/** Pumps the message loop for about ms milliseconds. */
inline void pumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

#include "NonFatalXErrors.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // A test that types into a window runs on a display no other test shares when the run
    // offers one (test.sh): a window opened beside it would take the keyboard focus.
    if (std::getenv ("VELMORA_WANTS_FOCUS_DISPLAY") != nullptr)
        if (const char* own = std::getenv ("VELMORA_FOCUS_DISPLAY"); own != nullptr && *own != '\0')
            ::setenv ("DISPLAY", own, 1);

    NonFatalXErrors::install();

    // First, so that this thread becomes JUCE's message thread for every test.
    juce::ScopedJuceInitialiser_GUI juce;

    // The desktop asks the system for its theme by starting a child process. Doing that now,
    // while this process has a single thread, keeps the child from inheriting a lock that
    // another thread holds (sanitized builds then leave it spinning forever).
    juce::Desktop::getInstance();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

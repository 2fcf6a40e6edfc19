#include "NonFatalXErrors.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

int main (int argc, char** argv)
{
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

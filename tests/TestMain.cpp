#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
// A bare Xvfb has no window manager, and JUCE asks for atoms it does not know; Xlib's default
// handler would end the whole test run at the first such error.
int ignoreXError (void*, void*)
{
    return 0;
}

void installNonFatalXErrorHandler()
{
    if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* setHandler =
                reinterpret_cast<void* (*) (int (*) (void*, void*))> (::dlsym (x11, "XSetErrorHandler")))
            setHandler (ignoreXError);
}
} // namespace

int main (int argc, char** argv)
{
    // First, so that this thread becomes JUCE's message thread for every test.
    juce::ScopedJuceInitialiser_GUI juce;

    // The desktop asks the system for its theme by starting a child process. Doing that now,
    // while this process has a single thread, keeps the child from inheriting a lock that
    // another thread holds (sanitized builds then leave it spinning forever).
    juce::Desktop::getInstance();
    installNonFatalXErrorHandler();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

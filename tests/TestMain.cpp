#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>

namespace
{
// Without a window manager JUCE's X calls raise errors (BadAtom) that Xlib's default handler
// turns into an exit of the whole process; JUCE installs a handler of its own only in
// standalone applications. Xlib is loaded at run time by JUCE, so the handler is set the same
// way. The signature matches XErrorHandler: int (Display*, XErrorEvent*).
int logXError (void*, void*)
{
    // Once: a bare display raises hundreds of them.
    static bool reported = false;

    if (! reported)
        std::fputs ("X errors are ignored (no window manager)\n", stderr);

    reported = true;
    return 0;
}

void installNonFatalXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")))
            set (&logXError);
}
} // namespace

int main (int argc, char** argv)
{
    installNonFatalXErrorHandler();

    // First, so that this thread becomes JUCE's message thread for every test.
    juce::ScopedJuceInitialiser_GUI juce;

    // The desktop asks the system for its theme by starting a child process. Doing that now,
    // while this process has a single thread, keeps the child from inheriting a lock that
    // another thread holds (sanitized builds then leave it spinning forever).
    juce::Desktop::getInstance();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}

#pragma once

#include <cstdio>

#include <dlfcn.h>

/** Keeps X errors from ending a program that shows windows on a bare X server.

    Without a window manager JUCE's X calls raise errors (BadAtom) that Xlib's default handler
    turns into an exit of the whole process; JUCE installs a handler of its own only in
    standalone applications. Xlib is loaded at run time by JUCE, so the handler is set the same
    way. Used by the test host and the test runner; call it before JUCE opens the display.
*/
namespace NonFatalXErrors
{
/** Matches XErrorHandler: int (Display*, XErrorEvent*). Reports once: a bare display raises
    hundreds of them.
*/
inline int logXError (void*, void*)
{
    static bool reported = false;

    if (! reported)
        std::fputs ("X errors are ignored (no window manager)\n", stderr);

    reported = true;
    return 0;
}

inline void install()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")))
            set (&logXError);
}
} // namespace NonFatalXErrors

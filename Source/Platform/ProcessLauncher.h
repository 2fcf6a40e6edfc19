#pragma once

#include <functional>
#include <string>
#include <vector>

/** Starts helper programs (such as xdg-open) without a shell.

    The program is found on PATH and gets its arguments as a vector, so no character of a path
    or an address is ever interpreted. The child is not waited for beyond a short moment;
    children that are still running then are reaped by a later call.

    Tests install a recording launcher with setLauncherForTests(), so that nothing is started.
*/
class ProcessLauncher
{
public:
    /** Receives the whole argument vector, the program name first. @returns success. */
    using Launcher = std::function<bool (const std::vector<std::string>& arguments)>;

    /** Starts arguments[0] with the given arguments. Message thread.
        @returns true when the program was started (or the test launcher said so); false for an
                 empty vector or a failed spawn
    */
    static bool launch (const std::vector<std::string>& arguments);

    /** Opens a folder in the user's file manager: xdg-open with the path as its one argument. */
    static bool openFolder (const std::string& folder);

    /** Replaces the real spawn for tests; an empty function puts the real one back. */
    static void setLauncherForTests (Launcher launcher);
};

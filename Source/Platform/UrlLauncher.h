#pragma once

#include <functional>
#include <string>

/** Opens an address in the user's default web browser without a shell.

    The address goes to `xdg-open` as its one argument (posix_spawnp with an argument vector),
    so quotes, `$(...)` or blanks in it are never interpreted. Nothing is checked here: callers
    decide which addresses may be opened. The browser's own failure is not reported.

    Any thread. Tests install a recording launcher so that no test ever starts a browser.
*/
class UrlLauncher
{
public:
    /** Something that opens an address; returns false when it could not even start. */
    using Launcher = std::function<bool (const std::string& address)>;

    /** Hands address to the installed launcher (xdg-open unless a test replaced it).
        @returns false when the launcher could not be started; true says nothing about the browser.
    */
    static bool open (const std::string& address);

    /** Replaces how addresses are opened, for the whole process; an empty function puts xdg-open
        back. For tests.
    */
    static void setLauncher (Launcher newLauncher);

    /** A web address for a site setting: a bare host name ("example.org") gets "https://"
        in front; an address that already names a scheme is kept. Empty stays empty.
    */
    static std::string withScheme (const std::string& site);

    /** Starts `xdg-open address` directly (no shell) through ProcessLauncher, which waits for it
        at most a short bounded time. @returns false when xdg-open could not start.
    */
    static bool launchXdgOpen (const std::string& address);
};

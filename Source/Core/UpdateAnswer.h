#pragma once

#include <string>

/** What the maker's update service answered: three comma-separated name:value fields, of
    which the second's value says whether a newer plug-in exists and the third's is the
    download path.

    The answer comes from the network: read() cuts it only within its bounds. Pure; any thread.
*/
struct UpdateAnswer
{
    bool readable = false;        ///< the answer could be cut into its fields
    bool notFound = false;        ///< it holds "404" (and is at least 3 characters long)
    bool updateAvailable = false; ///< the second field's flag text holds "true"
    std::string path;             ///< the download path of the third field

    /** Reads an answer. A cut that would run past the answer's end makes it unreadable. */
    static UpdateAnswer read (const std::string& text);
};

#pragma once

#include <string>

/** Writing to files by descriptor, for the writers that must control how a file is opened
    (appending, or a temporary file renamed into place). Any thread.
*/
namespace FileWriting
{
/** Writes all of text to fd, as many writes as it takes, retrying after signals.
    @returns false when a write failed or wrote nothing; part of text may then be written
*/
bool writeAll (int fd, const std::string& text);
} // namespace FileWriting

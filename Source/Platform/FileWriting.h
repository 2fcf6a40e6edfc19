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

/** Creates a new, empty file with a short fresh name in folder, for writing. The name does not
    grow with the target's, so a target whose name is near the length limit can still be
    written through it. @returns the open descriptor (its path in temporaryPath), or -1
*/
int createTemporaryIn (const std::string& folder, std::string& temporaryPath);

/** The same, in the folder open as folderFd; temporaryName receives the new file's name alone.
    @returns the open descriptor, or -1
*/
int createTemporaryAt (int folderFd, std::string& temporaryName);

/** Whether a file name is of the form createTemporaryIn() gives its files (".vp" and eight
    lower-case hexadecimal digits), so that one left behind by a crash can be recognised.
*/
bool isTemporaryName (const std::string& name);

/** Replaces the file at path with text: written whole to a temporary file beside it, flushed,
    then renamed over it, so readers and other writers (threads, or instances sharing the
    folder) only ever see one whole version. @returns false when nothing was replaced
*/
bool replaceWhole (const std::string& path, const std::string& text);
} // namespace FileWriting

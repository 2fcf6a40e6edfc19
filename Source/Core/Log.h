#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Appends one line to the log file of a tag.

    The file is <local application data>/Orsolent/<tag>/<dd-mm-YYYY>.txt, where the date is
    that of the first line the process writes; the process keeps that one name until it ends,
    also past midnight. Folders are created on demand. Each line reads
    `code:::message:::file:::line:::` followed by CR LF, the message in UTF-8 and written as it
    is (nothing escaped); as in every text file the system writes, each line feed, also one
    inside the message, reaches the disk as CR LF. file is the part of sourceFile after its
    last '\' or '/'.

    Codes below -50 write nothing. A line that cannot be written (no application-data folder,
    no rights, full disk) is lost without a report; the function never throws.

    Any thread. Lines from concurrent calls, also from several instances in one process, are
    each written whole and never mixed.

    @param code        the event's code; may be negative
    @param message     the text of the line
    @param sourceFile  the reporting source file's name or path
    @param line        the reporting line number
    @param tag         names the log folder ("Velmora", "Lorventhal", "PluginCommunication")
*/
void Log (int code, const juce::String& message, const std::string& sourceFile, int line,
          const std::string& tag);

/** Text from the network made safe for a log line: control characters (NULs, line ends,
    DEL and the C1 range among them) and bytes that are no valid UTF-8 become '?', so a reply
    can neither cut nor garble the line; other text, UTF-8 unit names included, stays as it is.
*/
juce::String printableForLog (const std::string& text);

#pragma once

#include <array>
#include <string>

/** The text of the instance files "IP.txt" and "GuiSettings.txt": what is written and how it
    is read back. Pure functions without state; any thread.
*/
namespace SettingsText
{
/** The text as written to disk: each line feed not yet preceded by a carriage return gets
    one, so writing a text read back from disk changes nothing.
*/
std::string withCrLf (const std::string& text);

/** The address held by the bytes of "IP.txt": decoded as text (a byte-order mark dropped,
    UTF-16 decoded) and trimmed of blanks and line ends; empty when nothing is left.
*/
std::string addressFromFile (const std::string& bytes);

/** The first five values of "GuiSettings.txt", by position (Size, Knob Resolution, Serial,
    FPS, ZeroPreset). Each piece up to a ";" gives its text from the second character after
    its first "=" (so "= " is skipped; from the second character when it has no "="), trimmed
    of blanks and line ends. A value whose ";" is missing is empty, as are the ones after it.
*/
std::array<std::string, 5> guiSettingsValues (const std::string& text);
} // namespace SettingsText

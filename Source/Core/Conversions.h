#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

/*  Number <-> text helpers for requests, replies, files and log messages.

    All of them work in the classic "C" locale whatever the host has set with setlocale or
    std::locale::global (hosts do), so a decimal point is always "." and there is no digit
    grouping. They keep no state, never throw and may be called from any thread.
*/

/** Decimal text of an int: "-" before negative numbers, no grouping ("-42"). */
std::string IntToString (int value);

/** The text a default-formatted output stream writes for the float: general notation with
    at most six significant digits and no trailing zeros ("0.1", "100", "1.23457e+06",
    "1e-05"; "inf", "nan" or "-nan" for the special values).
*/
std::string FloatToString (float value);

/** Reads an int from the start of the text as an input stream would: leading white space
    skipped, an optional sign, then decimal digits up to the first other character.
    @returns the number; 0 when the text does not start with one (the empty text included);
             the nearest int limit for a number beyond the int range.
*/
int StringToInt (const std::string& text);

/** Reads a float from the start of the text with the C library's conversion: leading white
    space skipped; decimal and hexadecimal forms, exponents, "inf"/"infinity" and "nan"
    spellings accepted, with an optional sign; the rest of the text is ignored ("0.5;" gives
    0.5). A value too small for a float gives the rounded result (0 or a subnormal).
    @returns the value, or std::nullopt when the text does not begin with a number or the
             value's magnitude is beyond the float range.
*/
std::optional<float> StringToFloat (const std::string& text);

/** The length of the well-formed UTF-8 sequence that starts at text[at] (1 for ASCII), and
    its code point; 0 when the bytes there are no valid UTF-8 (a stray continuation byte, a cut
    sequence, an overlong form, a surrogate or a code point past U+10FFFF).
*/
size_t Utf8SequenceLength (const std::string& text, size_t at, uint32_t& codePoint);

/** Whether the whole text is well-formed UTF-8 (see Utf8SequenceLength). */
bool IsValidUtf8 (const std::string& text);

#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

/** The unit's wire formats as the processor speaks them: the "/knob?", "/knob?13/" and
    "/balance?" requests, the status text carried by "/info" replies and status datagrams, the
    "port" field of "/info" and the serial, unit name and firmware number of "/dinfo".

    Pure functions without state; any thread.
*/
namespace UnitProtocol
{
constexpr int statusRows = 14;
constexpr int statusColumns = 5;

/** Request id of each control index: the nine knobs, then bypass, 60 Hz, 120 Hz and EQ before
    compressor. Brightness (13) has no control index.
*/
constexpr std::array<int, 13> requestIds { 1, 3, 5, 7, 9, 2, 4, 6, 8, 0, 10, 11, 12 };
constexpr int brightnessId = 13;

enum Column
{
    value = 0,
    maximum = 1,
    minimum = 2,
    changedOnUnit = 4
};

/** One status row, read by Column. */
using Row = std::array<float, statusColumns>;
using StatusTable = std::array<Row, statusRows + 1>;

struct StatusText
{
    /** Rows 0 to 13, by request id, read as whole numbers. */
    std::array<Row, statusRows> rows {};

    /** The meter index, when the text carried one within 0 to 255. */
    std::optional<int> meterIndex;
};

/** Reads a status text. A text that lacks the expected punctuation still gives 70 numbers:
    every number whose text is missing reads 0.
*/
StatusText parseStatusText (const std::string& text);

/** A row can scale a position when its numbers are finite and its maximum differs from its
    minimum; a maximum below the minimum is a reversed range and scales as well.
*/
bool isUsableRow (const Row& row);

/** The unit's whole step nearest to a 0..1 position: minimum + position × (maximum − minimum),
    rounded half a step towards the maximum (a position within a float's noise of a half step
    counts as one). Whole for any usable row.
*/
float nearestStep (float position, const Row& row);

/** The unit's value of a row as a 0..1 position; nullopt for an unusable row. */
std::optional<float> positionFromRow (const Row& row);

struct Pair
{
    int id;
    float value; ///< already scaled into the unit's range
};

/** "/knob?" id "/" value ["/" id "/" value ...]: the first value as a decimal number, every
    further one truncated to a whole number. Empty for no pairs.
*/
std::string buildKnobRequest (const std::vector<Pair>& pairs);

/** "/knob?" then id "/" step "/" for the first six knobs, each a step of 0..255 (a position's
    nearest, see nearestStep): the request ends with "/".
*/
std::string buildResendRequest (const std::array<float, 6>& steps);

std::string buildBrightnessRequest (float brightness);
std::string buildBalanceRequest (float balance);

/** The status port from an "/info" reply; 0 when the reply holds none (or one outside 1..65535),
    which callers treat as a port still to be asked for.
*/
int parseStatusPort (const std::string& reply);

/** The ten characters of the serial after "{SNR: " in a "/dinfo" reply (fewer when the reply
    ends first); nullopt when the reply has no serial at all, or one that is not plain
    (isPlainSerial), which callers treat like a failed read.
*/
std::optional<std::string> parseSerial (const std::string& reply);

/** Whether a serial may be kept and written into "GuiSettings.txt": printable ASCII only,
    without ";" or "=" (which would end or start a value there) and without a blank at either
    end (values are read trimmed). The empty text, "no unit chosen yet", counts as plain.
    Every serial taken from a unit or a file passes through here.
*/
bool isPlainSerial (const std::string& serial);

/** The unit name after "dname:" in a "/dinfo" reply: up to 30 characters that start eight
    characters after the marker, cut at the first '"'; empty without a marker or when the
    reply ends first.
*/
std::string parseDeviceName (const std::string& reply);

/** The firmware number a "/dinfo" reply carries: characters 0, 2 and 4 to 6 of the seven
    that start 8 after "FWVer: ", read as StringToInt reads them (0 without digits; a leading
    "-" makes it negative, down to -9999).
    @returns the number; nullopt when there is no marker or fewer than seven characters follow
*/
std::optional<int> readFirmwareNumber (const std::string& reply);

struct DiscoveryReply
{
    std::string serial;
    bool accepted = false; ///< the reply names the expected device type and a plain serial
};

/** Reads a reply to the discovery broadcast: the serial is the text between the first two
    '"' after the first ':'; the reply is taken when the rest after the serial's opening
    quote holds expectedType.
*/
DiscoveryReply parseDiscoveryReply (const std::string& text, const std::string& expectedType);

/** "Error 404" counts only after the first character, and only in replies of 9 characters
    or more.
*/
bool containsError404 (const std::string& reply);
} // namespace UnitProtocol

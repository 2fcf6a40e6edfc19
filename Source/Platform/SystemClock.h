#pragma once

#include <cstdint>
#include <string>

/** The wall clock, the calendar and sleeping. All functions may be called from any thread. */
class SystemClock
{
public:
    /** The current system time in UTC, as milliseconds since 1970-01-01 00:00:00 UTC.
        It follows changes of the system clock, so it can jump; use a steady clock to measure.
    */
    static std::int64_t currentUtcMilliseconds();

    /** Today's local calendar date as two-digit day, month and four-digit year, joined by
        "-" ("%d-%m-%Y", e.g. "31-12-2024"). The time zone (TZ) is looked up again at each call.
        @returns the date, or an empty string if the local time cannot be determined.
    */
    static std::string currentLocalDate();

    /** Blocks the calling thread for about the given number of milliseconds; zero or a
        negative number returns at once.
    */
    static void sleepMilliseconds (int milliseconds);
};

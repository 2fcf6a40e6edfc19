/*
 * Reads the system clock as UTC milliseconds, formats today's local date with strftime, and sleeps
 * the calling thread; the functions keep no state.
 */
#include "SystemClock.h"

#include <chrono>
#include <ctime>
#include <thread>

std::int64_t SystemClock::currentUtcMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
}

std::string SystemClock::currentLocalDate()
{
    // localtime_r does not promise to notice a changed TZ by itself.
    tzset();

    const std::time_t now = std::time (nullptr);
    std::tm local {};

    // localtime_r fills local only on success; a null return gives the empty string that callers
    // treat as failure.
    if (localtime_r (&now, &local) == nullptr)
        return {};

    char text[32] {};

    if (std::strftime (text, sizeof (text), "%d-%m-%Y", &local) == 0)
        return {};

    return text;
}

void SystemClock::sleepMilliseconds (int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}

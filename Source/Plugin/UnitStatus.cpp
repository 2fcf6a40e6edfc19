#include "UnitStatus.h"

#include <cmath>

int UnitStatus::currentEpoch() const noexcept
{
    const std::lock_guard<std::mutex> guard (lock);
    return epoch;
}

void UnitStatus::beginEpoch()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++epoch;
}

void UnitStatus::forget()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++epoch;
    table = {};
}

bool UnitStatus::take (const std::string& text, int textEpoch, const std::array<float, 256>& needleTable)
{
    const auto parsed = UnitProtocol::parseStatusText (text);
    const std::lock_guard<std::mutex> guard (lock);

    if (textEpoch != epoch)
        return false;

    for (size_t r = 0; r < parsed.rows.size(); ++r)
        table[r] = parsed.rows[r];

    if (parsed.meterIndex.has_value())
        needle = (float) (0.4 * (double) needleTable[(size_t) *parsed.meterIndex] + 0.6 * (double) needle);

    return true;
}

float UnitStatus::getNeedle() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return needle;
}

UnitProtocol::StatusTable UnitStatus::getTable() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return table;
}

bool UnitStatus::hasUsableRowZero() const
{
    const std::lock_guard<std::mutex> guard (lock);
    const float max = table[0][UnitProtocol::maximum];
    return max >= 0.001f && ! std::isinf (max);
}

void UnitStatus::setBypassValue (float value)
{
    const std::lock_guard<std::mutex> guard (lock);
    table[0][UnitProtocol::value] = value;
}

void UnitStatus::notePushed (const std::array<float, 20>& values)
{
    const std::lock_guard<std::mutex> guard (lock);
    ++epoch;

    for (size_t i = 0; i < UnitProtocol::requestIds.size() && i < values.size(); ++i)
    {
        auto& row = table[(size_t) UnitProtocol::requestIds[i]];

        if (! UnitProtocol::isUsableRow (row))
            continue;

        row[UnitProtocol::value] = std::trunc (UnitProtocol::scaleToRow (values[i], row));
        row[UnitProtocol::changedOnUnit] = 0.0f;
    }
}

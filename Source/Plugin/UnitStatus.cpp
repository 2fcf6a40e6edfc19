/*
 * Keeps the unit's status table, smoothed needle and acknowledged pairs under one mutex. Every
 * text carries the epoch read before it was fetched. beginEpoch, forget, notePushed and noteSent
 * advance the epoch, so older texts are dropped. Turn watching snapshots the table and reports
 * later value changes on marked rows once each.
 */
#include "UnitStatus.h"

#include <cmath>
#include <iterator>
#include <utility>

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
    // noteSent compares this number, so an answer from the previous unit leaves the new, emptied
    // table alone.
    ++unitNumber;
    table = {};
    acknowledged.clear();
}

bool UnitStatus::take (const std::string& text, int textEpoch, const std::array<float, 256>& needleTable)
{
    // Parsing happens before the lock, so the lock is held only while the table is written.
    const auto parsed = UnitProtocol::parseStatusText (text);
    const std::lock_guard<std::mutex> guard (lock);

    if (textEpoch != epoch)
        return false;

    // Only the rows the text carried are overwritten; the others keep their last values.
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
    // A NaN maximum fails the comparison, so a NaN row also counts as absent.
    return max >= 0.001f && ! std::isinf (max);
}

void UnitStatus::setBypassValue (float value)
{
    const std::lock_guard<std::mutex> guard (lock);
    table[0][UnitProtocol::value] = value;
}

void UnitStatus::notePushed (const std::array<float, 20>& steps)
{
    const std::lock_guard<std::mutex> guard (lock);
    ++epoch;
    acknowledged.clear();

    for (size_t i = 0; i < UnitProtocol::requestIds.size() && i < steps.size(); ++i)
    {
        auto& row = table[(size_t) UnitProtocol::requestIds[i]];

        // Rows without a usable range keep their reported value, since a step could not be scaled
        // into them.
        if (! UnitProtocol::isUsableRow (row))
            continue;

        row[UnitProtocol::value] = steps[i];
        row[UnitProtocol::changedOnUnit] = 0.0f;
    }
}

int UnitStatus::currentUnit() const noexcept
{
    const std::lock_guard<std::mutex> guard (lock);
    return unitNumber;
}

void UnitStatus::noteSent (const std::vector<UnitProtocol::Pair>& pairs, int unit)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (unit != unitNumber)
        return;

    ++epoch;

    for (const auto& pair : pairs)
    {
        if (pair.id < 0 || (size_t) pair.id >= table.size())
            continue;

        // The unit keeps whole steps.
        auto& row = table[(size_t) pair.id];
        // Example: 37.8 is stored as 37, and the acknowledged pair carries 37 as well.
        row[UnitProtocol::value] = std::trunc (pair.value);
        row[UnitProtocol::changedOnUnit] = 0.0f;
        acknowledged.push_back ({ pair.id, row[UnitProtocol::value] });
    }
}

std::vector<UnitProtocol::Pair> UnitStatus::takeAcknowledged()
{
    const std::lock_guard<std::mutex> guard (lock);
    // Returns the pairs and leaves the list empty, so each pair is handed out once.
    return std::exchange (acknowledged, {});
}

std::array<float, 256> UnitStatus::makeNeedleTable()
{
    struct Knot
    {
        int index;
        double value;
    };

    static constexpr Knot knots[] = { { 0, -2.05 }, { 30, -1.25 }, { 65, -0.5 },
                                      { 99, 0.3 },  { 155, 1.1 },  { 255, 1.9 } };

    std::array<float, 256> angles {};

    for (size_t k = 0; k + 1 < std::size (knots); ++k)
    {
        const auto& a = knots[k];
        const auto& b = knots[k + 1];
        // Example: knots 0 (-2.05) and 30 (-1.25) give a step of about 0.0267, so index 15 is
        // -1.65. A shared knot index is written twice with the same value.
        const double step = (b.value - a.value) / (double) (b.index - a.index);

        for (int i = a.index; i <= b.index; ++i)
            angles[(size_t) i] = (float) (a.value + step * (double) (i - a.index));
    }

    return angles;
}

void UnitStatus::watchTurns()
{
    const std::lock_guard<std::mutex> guard (lock);
    turnsSeen = table;
}

void UnitStatus::stopWatchingTurns()
{
    const std::lock_guard<std::mutex> guard (lock);
    turnsSeen.reset();
}

bool UnitStatus::isWatchingTurns() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return turnsSeen.has_value();
}

std::vector<std::pair<int, UnitProtocol::Row>> UnitStatus::takeTurns (int knobCount)
{
    const std::lock_guard<std::mutex> guard (lock);
    std::vector<std::pair<int, UnitProtocol::Row>> turns;

    // Without a watch the loop never runs and the result is empty.
    for (int j = 0; turnsSeen.has_value() && j < knobCount && j < (int) UnitProtocol::requestIds.size(); ++j)
    {
        const auto r = (size_t) UnitProtocol::requestIds[(size_t) j];
        auto& seen = (*turnsSeen)[r][UnitProtocol::value];

        // A row is reported only when the unit marks it changed and its value differs from the
        // last one seen.
        if (table[r][UnitProtocol::changedOnUnit] == 0.0f || table[r][UnitProtocol::value] == seen)
            continue;

        // Recording the reported value means the same turn is not reported again.
        seen = table[r][UnitProtocol::value];
        turns.emplace_back (j, table[r]);
    }

    return turns;
}

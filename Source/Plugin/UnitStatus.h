#pragma once

#include "Core/UnitProtocol.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/** The unit's status as the link last heard it: the 14 × 5 status table and the smoothed meter
    needle, filled from status datagrams and "/info" replies on the link's workers and read by
    the polling loop on the message thread.

    Every text is taken under an epoch: what left the unit before another unit was chosen, a
    state was restored or a push reached the unit carries an old epoch and is dropped, so it can
    never bring the unit's earlier values back. Thread-safe; the lock is never held across a
    wait.
*/
class UnitStatus
{
public:
    UnitStatus() = default;

    /** @returns the epoch to take a text under; read it before the receive or request starts. */
    int currentEpoch() const noexcept;

    /** Makes every text on its way stale (a restored state). */
    void beginEpoch();

    /** Another unit: a new epoch and an empty table. */
    void forget();

    /** Reads a status text into the table and moves the needle, unless the epoch has passed.
        @param needleTable  the needle angle of each meter index
        @returns false when the text was dropped as stale
    */
    bool take (const std::string& text, int epoch, const std::array<float, 256>& needleTable);

    /** The needle angle of each meter index: piecewise linear through six knots, -2.05 to 1.9. */
    static std::array<float, 256> makeNeedleTable();

    /** The needle value after the last text taken (0 before the first). */
    float getNeedle() const;

    UnitProtocol::StatusTable getTable() const;

    /** Row 0 has a range: the table counts as present. */
    bool hasUsableRowZero() const;

    /** Our own bypass change, as the unit will hold it once it arrives. */
    void setBypassValue (float value);

    /** The unit now holds these steps (by control index, as sent): the table says so, its
        "changed on the unit" marks are cleared, and texts sent before the push are dropped.
        Requests acknowledged before the push are forgotten (see takeAcknowledged).
    */
    void notePushed (const std::array<float, 20>& steps);

    /** Which unit the table is of: it changes with forget(). Read it before a request starts. */
    int currentUnit() const noexcept;

    /** The unit answered a request with these pairs (request id, step): the table says it holds
        them, without "changed on the unit" marks, and texts sent before its answer are dropped,
        since they may still show what it held before. Nothing happens when the table is of
        another unit by now.
    */
    void noteSent (const std::vector<UnitProtocol::Pair>& pairs, int unit);

    /** The pairs of the requests the unit answered since the last call (oldest first): the
        values the unit now holds because it was sent them, which are no turns on the unit.
    */
    std::vector<UnitProtocol::Pair> takeAcknowledged();

    /** From now on, knobs turned on the unit are reported by takeTurns: while a restored state
        is owed to the unit, only a turn made after that may win over it.
    */
    void watchTurns();
    void stopWatchingTurns();
    bool isWatchingTurns() const;

    /** The knobs (knob index below knobCount) the unit marks as changed whose value moved since
        the watch began or since they were last reported, with their rows.
    */
    std::vector<std::pair<int, UnitProtocol::Row>> takeTurns (int knobCount);

private:
    mutable std::mutex lock;
    UnitProtocol::StatusTable table {};
    std::optional<UnitProtocol::StatusTable> turnsSeen;
    std::vector<UnitProtocol::Pair> acknowledged;
    float needle = 0.0f;
    int epoch = 0;
    int unitNumber = 0;
};

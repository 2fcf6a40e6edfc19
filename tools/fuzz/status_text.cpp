// The status text of "/info" replies and status datagrams.
#include "Core/UnitProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The whole input, NULs included, goes to the parser as one status text.
    const auto status = UnitProtocol::parseStatusText (std::string ((const char*) data, size));

    // Only rows that pass the usability check are stepped, and a row with no position is stepped
    // from 0.0f.
    for (const auto& row : status.rows)
        if (UnitProtocol::isUsableRow (row))
            (void) UnitProtocol::nearestStep (UnitProtocol::positionFromRow (row).value_or (0.0f), row);

    return 0;
}

// The firmware number of a "/dinfo" reply, as the firmware check reads it.
#include "Core/UnitProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string reply ((const char*) data, size);
    const auto number = UnitProtocol::readFirmwareNumber (reply);

    // Five characters hold at most a sign and four digits, or five digits.
    if (number.has_value() && (*number < -9999 || *number > 99999))
        __builtin_trap();

    return 0;
}

// The "/dinfo" reply: serial and unit name cut out of the whole raw reply.
#include "Core/UnitProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string reply ((const char*) data, size);

    (void) UnitProtocol::containsError404 (reply);

    if (const auto serial = UnitProtocol::parseSerial (reply))
        if (serial->size() > 10 || ! UnitProtocol::isPlainSerial (*serial))
            __builtin_trap();

    if (UnitProtocol::parseDeviceName (reply).size() > 30)
        __builtin_trap();

    return 0;
}

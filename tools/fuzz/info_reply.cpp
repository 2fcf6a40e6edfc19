// The "/info" reply: the status port cut out of the whole raw reply.
#include "Core/UnitProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string reply ((const char*) data, size);

    (void) UnitProtocol::containsError404 (reply);
    const int port = UnitProtocol::parseStatusPort (reply);

    if (port < 0 || port > 65535)
        __builtin_trap();

    return 0;
}

// A reply to the discovery broadcast, cut at its first NUL as the receiver cuts it.
#include "Core/UnitProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = (const char*) data;
    const auto reply =
        UnitProtocol::parseDiscoveryReply (std::string (text, ::strnlen (text, size)), "VELMORA");

    if (reply.accepted && ! UnitProtocol::isPlainSerial (reply.serial))
        __builtin_trap();

    return 0;
}

// "IP.txt": the address as the instance files read it, then as the link parses it.
#include "Core/SettingsText.h"
#include "Platform/Ipv4Address.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto address = SettingsText::addressFromFile (std::string ((const char*) data, size));

    // An address the link takes is saved and read back unchanged.
    if (const auto parsed = Ipv4Address::parse (address))
        if (parsed->toString() != address
            || SettingsText::addressFromFile (SettingsText::withCrLf (address + "\n")) != address)
            __builtin_trap();

    return 0;
}

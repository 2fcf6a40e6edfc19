// The bytes of a preset file, decoded and parsed as the preset loader does.
#include "XmlChecks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) 0x7fffffff)
        return 0;

    const auto root = PresetText::parsePresetFile (std::string ((const char*) data, size));
    useParsedRoot (root.get());
    return 0;
}

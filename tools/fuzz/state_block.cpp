// The host state block, as the processor restores it.
#include "XmlChecks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) 0x7fffffff)
        return 0;

    const auto root = PresetText::parseStateBlock (data, (int) size);
    useParsedRoot (root.get());
    return 0;
}

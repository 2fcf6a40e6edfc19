// The bytes of a preset file, decoded and parsed as the preset loader does.
#include "XmlChecks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) 0x7fffffff)
        return 0;

    const std::string bytes ((const char*) data, size);

    // Whatever the decoder lets through must be clean UTF-8 without NULs: that is all that
    // keeps JUCE's strings and parser within their text.
    if (const auto text = PresetText::decodePresetFile (bytes))
        if (text->find ('\0') != std::string::npos || ! IsValidUtf8 (*text))
            __builtin_trap();

    const auto root = PresetText::parsePresetFile (bytes);
    useParsedRoot (root.get());
    return 0;
}

// The update service's answer, cut into its fields as both update checks read it.
#include "Core/UpdateAnswer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text ((const char*) data, size);
    const auto answer = UpdateAnswer::read (text);

    // The path is always cut out of the answer itself, and a "404" answer is nothing else.
    if (answer.path.size() > text.size()
        || (! answer.path.empty() && text.find (answer.path) == std::string::npos)
        || (answer.notFound && (answer.readable || answer.updateAvailable || ! answer.path.empty()))
        || (! answer.readable && (answer.updateAvailable || ! answer.path.empty())))
        __builtin_trap();

    return 0;
}

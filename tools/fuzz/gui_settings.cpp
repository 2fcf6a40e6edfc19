// "GuiSettings.txt": the values by position, read as the settings loader reads them.
#include "Core/Conversions.h"
#include "Core/SettingsText.h"
#include "Core/UnitProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto values = SettingsText::guiSettingsValues (std::string ((const char*) data, size));

    (void) StringToFloat (values[0]);
    (void) StringToInt (values[1]);
    (void) StringToInt (values[3]);

    // A serial that is kept is written back into the file: it must not change its lines.
    if (UnitProtocol::isPlainSerial (values[2]))
    {
        const auto written = SettingsText::withCrLf ("Size = 1;\nKnob Resolution = 0;\nSerial = " + values[2]
                                                     + ";\nFPS = 30;\nZeroPreset = 1;\nMonoMode = 0;\n");
        const auto again = SettingsText::guiSettingsValues (written);

        if (again[2] != values[2] || again[3] != "30" || again[4] != "1")
            __builtin_trap();
    }

    return 0;
}

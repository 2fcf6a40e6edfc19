# The VST2 API comes from Debian's fst-dev. It lacks the bank-chunk header that JUCE's VST3
# client needs to write VST2-compatible state, so we add our own next to it.
set(VELMORA_FST_DIR /usr/include)
if(NOT EXISTS "${VELMORA_FST_DIR}/pluginterfaces/vst2.x/aeffect.h"
   OR NOT EXISTS "${VELMORA_FST_DIR}/pluginterfaces/vst2.x/aeffectx.h")
    message(FATAL_ERROR "VST2 API headers not found under ${VELMORA_FST_DIR}/pluginterfaces/vst2.x: "
                        "install Debian's fst-dev (./build.sh does).")
endif()

# Our folder holds only pluginterfaces/vst2.x/vstfxstore.h; aeffect.h and aeffectx.h are
# still found in /usr/include, which the compiler searches after it.
juce_set_vst2_sdk_path(${CMAKE_SOURCE_DIR}/Source/Platform/vst2sdk)

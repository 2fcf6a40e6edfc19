// The VST2 API for our test host, from Debian's FST headers with two structs laid out the way
// hosts lay them out, since JUCE's VST2 code relies on it:
// - speaker arrangements are sized as if they always held 8 entries (FST leaves the array
//   open, so JUCE overruns the heap when it prepares a plug-in);
// - pin properties end with 48 reserved bytes (FST stops after the short label, and a plug-in
//   writing a full short label plus its terminating zero overruns the host's stack).
#pragma once

#define FST2VST 1
#define FST_DONT_DEPRECATE_UNKNOWN 1
#define VstSpeakerArrangement VstSpeakerArrangementOpen
#define VstPinProperties VstPinPropertiesShort
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement
#undef VstPinProperties

typedef struct
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
} VstSpeakerArrangement;

typedef struct
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char future[48];
} VstPinProperties;

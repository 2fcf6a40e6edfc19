// The VST2 API for our test host, from Debian's FST headers with one change: JUCE's VST2
// hosting code sizes speaker arrangements as if they always held 8 entries, while FST leaves
// the array open, which makes JUCE overrun the heap when it prepares a plug-in.
#pragma once

#define FST2VST 1
#define FST_DONT_DEPRECATE_UNKNOWN 1
#define VstSpeakerArrangement VstSpeakerArrangementOpen
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement

typedef struct
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
} VstSpeakerArrangement;

// Bank-chunk layout that JUCE's VST3 client writes in front of the state, so that a VST3
// project can take over the state of the VST2 build. Debian's VST2 headers do not carry it.
// Only the chunk variant is described: the plug-in always saves its state as one chunk.
// All numbers are stored big-endian by the writer.
#pragma once

typedef int VstInt32Bank;

struct fxBank
{
    VstInt32Bank chunkMagic;    // 'CcnK'
    VstInt32Bank byteSize;      // size of this bank, excluding chunkMagic and byteSize
    VstInt32Bank fxMagic;       // 'FBCh' for a bank held as one opaque chunk
    VstInt32Bank version;       // 1 or 2
    VstInt32Bank fxID;          // the plug-in's unique ID
    VstInt32Bank fxVersion;     // the plug-in's version
    VstInt32Bank numPrograms;
    char future[128];

    union
    {
        struct
        {
            VstInt32Bank size;  // bytes of chunk that follow
            char chunk[1];      // variable length
        } data;
    } content;
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>

class GlobalData;

/** One run of an editor's image loader: the pictures it decodes and the page it chooses.

    The loader thread fills it and raises `finished` as its last act; from then on only the
    message thread reads it. The editor and the loader share it by a shared pointer, so the
    loader never touches a component or the editor itself, and an editor closed while its
    pictures are still decoding need not wait for them.

    The loader borrows the instance's GlobalData, so it must run as a counted worker of the
    processor, whose destructor waits for it.
*/
class EditorImageLoad
{
public:
    EditorImageLoad() = default;

    /** Decodes the front panel and its grey copy, the sad face and the knob strip, then picks
        the first page. Stops early (leaving later pictures empty) once `closing` or
        GlobalData::pleaseExit is set. Raises `finished` as its very last step. Loader thread.
    */
    void run (GlobalData& globalData);

    //==============================================================================
    /** Raised by the editor's destructor: the loader stops after its current picture. */
    std::atomic<std::uint8_t> closing { 0 };

    /** Raised by the loader when everything below is final. */
    std::atomic<std::uint8_t> finished { 0 };

    /** The firmware check may be started once per editor, by the loader or by the timer,
        whichever sees a connected unit first: both take it with exchange (1).
    */
    std::atomic<std::uint8_t> firmwareCheckStarted { 0 };

    // Written by the loader before `finished`; read by the message thread after it.
    juce::Image frontImage, frontImageGrey, sadFaceImage, knobStrip;
    int knobFrames = 0;

    /** The page the editor goes to once the pictures are handed out: 2 (connecting) or 4. */
    int firstPage = 2;

    /** The page was decided after the loader itself saw a connected unit: the MAC labels are
        to be read again.
    */
    bool unitSeen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorImageLoad)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class GlobalData;

/** One run of an editor's image loader: the pictures it decodes, the firmware check it runs
    when it finds a unit connected, and the page it chooses.

    The loader thread fills it and raises `finished`; from then on only the message thread
    reads it. The editor and the loader share it by a shared pointer, so the
    loader never touches a component or the editor itself, and an editor closed while its
    pictures are still decoding need not wait for them.

    The loader borrows the instance's GlobalData, so it must run as a counted worker of the
    processor, whose destructor waits for it.
*/
class EditorImageLoad
{
public:
    EditorImageLoad() = default;

    /** Decodes the front panel and its grey copy, the sad face and the knob strip. Then, with
        a unit connected and no firmware check started for this editor yet, runs the check here
        (checkFirmware, which returns UpdateDevice::checkLorventFirmware's result) and picks the
        front panel, else the connecting page. Stops early (leaving later pictures empty) once
        `closing` or GlobalData::pleaseExit is set. Last it raises `finished` and calls
        onFinished, which ends the editor's loading (it posts to the message thread).
        Loader thread.
    */
    void run (GlobalData& globalData, const std::function<int()>& checkFirmware,
              const std::function<void()>& onFinished);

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

    /** The loader ran the firmware check itself: its result and the unit address it judged. */
    bool firmwareChecked = false;
    int firmwareResult = 0;
    std::string firmwareAddress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorImageLoad)
};

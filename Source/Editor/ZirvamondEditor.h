#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VelmoraProcessor;
class GlobalData;
class DeviceDefinition;
class Broadcast;
class TCPIP;
class SafeAndLoad;
class Knob;
class MyImageButton;
class Nadel;
class Rahmen;
class MousePopUpMenue;
class MyRahmen;
class ClippingLed;
class ManuelOverWriteBtn;
class LookAndFeelSlider;
class CLookAndFeel;
class EditorImageLoad;

/** The plug-in's window for one instance: the connecting page, the unit's front panel, the
    page for a unit that was not found or was lost, the preset page and the firmware notice.

    It has no link to the unit of its own. Its 40 ms timer applies what the processor, the
    device search and the mailbox leave in the instance's GlobalData, and drives the pages.
    It borrows the processor's knobs and buttons (they outlive every editor) and starts its
    worker threads only as counted workers of the processor.

    Everything here runs on the message thread.
*/
class PresetMain;
class ZirvamondEditor : public juce::AudioProcessorEditor,
                        private juce::Timer,
                        public juce::Slider::Listener,
                        public juce::Button::Listener
{
public:
    /** Pages; GlobalData::page mirrors the one shown. */
    enum EditorPage
    {
        initialPage = 1,
        connectingPage = 2,
        frontPanelPage = 4,
        notFoundPage = 5,
        presetPage = 30,
        firmwarePage = 40
    };

    /** Called by the processor's createEditor; every pointer is borrowed from the processor,
        which outlives the editor. `safeAndLoad` is not kept.
    */
    ZirvamondEditor (VelmoraProcessor& processor, GlobalData* globalData, DeviceDefinition* definition,
                     Broadcast* broadcast, std::vector<std::unique_ptr<Knob>>* knobs, TCPIP* tcpip,
                     SafeAndLoad* safeAndLoad, juce::Button* bypassButton, juce::Button* sc60Button,
                     juce::Button* sc120Button, juce::Button* eqCompButton, MyImageButton* powerButton);

    /** Ends the editor's alerts (releasing whoever waits for them; a search that waited for
        one ends as not found), tells the image loader to stop and tells the processor it goes
        (an older editor of the instance then takes the knobs and switches back). Never waits
        for a worker thread.
    */
    ~ZirvamondEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void sliderValueChanged (juce::Slider*) override;

    /** Shows page n and mirrors it into GlobalData::page; page 4 also asks for a repaint. */
    void setState (int n);

    /** Applies a firmware check's result (UpdateDevice::checkLorventFirmware) on the unit at
        checkedAddress: 1 shows the firmware notice (page 40, then 4; the notice stays on the
        front panel while the instance keeps that unit), -5 the not-found page, 0 changes
        nothing. A result for another unit than the instance's is stale and dropped; one that
        arrives while the pictures load is kept until they are handed out. Message thread.
    */
    void applyFirmwareResult (int result, const std::string& checkedAddress);

    /** Whether the firmware notice stands for the instance's unit. */
    bool firmwareNoticeStands() const;

    MousePopUpMenue* getDeviceMenu() const noexcept { return deviceMenu.get(); }

    int getPage() const noexcept { return page; }

    /** True until the image loader's pictures have been handed out. */
    bool areImagesLoading() const noexcept { return imagesLoading != 0; }

    /** One timer tick at once; for tests that drive the editor themselves. */
    void runTimerTickNow() { timerCallback(); }

    /** The timer's current period in milliseconds. */
    int getTimerPeriod() const noexcept { return getTimerInterval(); }

    //==============================================================================
    /** Starts the read of the unit's MAC address once per rise of GlobalData::deviceInfoChanged.
        The request runs on a counted worker; the labels change when its reply arrives.
    */
    void showMacAddress();

    /** The six pairs of the "mac:" field of a raw "/dinfo" reply, each as its two characters
        with a blank between; nothing when the reply has no complete field.
    */
    static std::optional<std::array<juce::String, 6>> parseMacAddress (const std::string& reply);

    //==============================================================================
    /** Opens an alert for every alert request raised in GlobalData, in a fixed order. */
    void showPendingAlerts();
    void markIfForMailbox();
    void showMoreThenOneDeviceAlert();
    void showAllOccupiedAlert();
    void showWhereIsMyDeviceAlert();

    /** An entry as its alert showed it: the list is kept with the window when it opens, so
        that an answer means what the user saw, whatever a discovery wrote into the lists since.
    */
    struct ShownEntry
    {
        std::string address; ///< empty: nothing was selected
        std::string serial;
    };

    /** Applies an answer of the where-is-my alert to the instance of globalData: 0 cancels,
        anything else takes the entry selected; a unit another instance drives meanwhile is not
        taken. Static, so that the answer is applied the same way without a window (the
        instance walk test answers through it). Message thread.
    */
    static void applyWrongSerialChoice (GlobalData& globalData, TCPIP& tcpip, int result,
                                        const ShownEntry& chosen);

    /** Applies an answer of the choose-one alert, as above. */
    static void applyMoreThenOneDeviceChoice (GlobalData& globalData, TCPIP& tcpip, Broadcast& broadcast,
                                              int result, const ShownEntry& chosen);

    /** The where-is-my window the process shows at the moment, whichever editor owns it. */
    static juce::AlertWindow* getDeviceChoiceAlert();

private:
    friend struct ZirvamondEditorTestAccess;

    enum class AlertKind
    {
        chooseOne,
        whereIsMy
    };

    /** An alert's answer, tagged with its window so that the answer of a replaced window
        deletes only that window.
    */
    struct AlertAnswer
    {
        juce::AlertWindow* window;
        AlertKind kind;
        int result;
        ShownEntry chosen;
    };

    void timerCallback() override;
    void applyAlertAnswers();
    void storeAlertAnswer (juce::AlertWindow* window, AlertKind kind, int result);
    std::unique_ptr<juce::AlertWindow> createAlert (const juce::String& title, const juce::String& message,
                                                    const juce::StringArray& entries, bool withCancel,
                                                    const std::vector<ShownEntry>& shown);
    void openAlert (std::unique_ptr<juce::AlertWindow> window, AlertKind kind);
    std::unique_ptr<juce::AlertWindow> takeAlertWindow (juce::AlertWindow* window);
    bool hasOpenAlerts() const;
    int clampedChoiceCount() const;
    /** The choice list's addresses, as entries of an alert and as what they stand for. */
    void listChoiceAddresses (juce::StringArray& entries, std::vector<ShownEntry>& shown) const;

    void finishLoading();
    void adoptSharedControls();
    void advanceLoadingAnimation();
    void updateNeedle();
    void applyPageRules();
    void restackPanel();
    void startSearchFromPage5();
    int scaled (int v) const noexcept;
    int scaledFormula (float base, float perScale) const noexcept;
    juce::Rectangle<int> scaledRect (int x, int y, int w, int h) const noexcept;
    std::vector<juce::Component*> knobComponents() const;
    std::vector<juce::Component*> switchButtons() const;

    //==============================================================================
    VelmoraProcessor& velmoraProcessor;
    GlobalData* globalData;
    DeviceDefinition* definition;
    Broadcast* broadcast;
    std::vector<std::unique_ptr<Knob>>* knobs;
    TCPIP* tcpip;
    juce::Button* bypassButton;
    juce::Button* sc60Button;
    juce::Button* sc120Button;
    juce::Button* eqCompButton;
    MyImageButton* powerButton;

    std::unique_ptr<LookAndFeelSlider> knobLook;
    std::unique_ptr<LookAndFeelSlider> loadingLook;
    std::array<std::unique_ptr<juce::Label>, 10> statusLabels;
    std::unique_ptr<juce::Label> firmwareLabel;
    std::unique_ptr<ClippingLed> clipLight;
    std::unique_ptr<MyRahmen> meterBezel;
    std::unique_ptr<Rahmen> frontPanel, frontPanelGrey;
    std::array<std::unique_ptr<ManuelOverWriteBtn>, 9> overwriteMarks;
    std::unique_ptr<juce::DrawableImage> sadFace;
    std::unique_ptr<Knob> loadingKnob;
    std::array<std::unique_ptr<juce::TextButton>, 2> okButtons;
    std::array<std::unique_ptr<juce::TextEditor>, 4> addressFields;
    std::unique_ptr<juce::LookAndFeel_V3> okLook;
    std::unique_ptr<CLookAndFeel> buttonLook;
    // The firmware and update checks run on counted workers of the processor and keep no
    // object here; results come back through safe pointers (or, for the check the image
    // loader runs itself, through its EditorImageLoad).
    std::unique_ptr<MousePopUpMenue> deviceMenu;
    std::unique_ptr<juce::AlertWindow> chooseOneAlert;
    std::unique_ptr<juce::AlertWindow> whereIsMyAlert;
    std::unique_ptr<PresetMain> presetMain;
    std::unique_ptr<Nadel> needle;

    int page = initialPage;
    int lastAppliedPage = 0;
    int lastAppliedDeactivated = -1;
    bool relayoutRequested = false;
    std::atomic<std::uint8_t> imagesLoading { 0 };
    float loadingPosition = 0.0f;
    std::shared_ptr<EditorImageLoad> imageLoad;

    // A firmware verdict that arrived before the pictures were handed out.
    bool firmwareResultPending = false;
    int pendingFirmwareResult = 0;
    std::string pendingFirmwareAddress;

    // The unit judged too old; empty while no such verdict stands.
    std::string outdatedFirmwareAddress;

    // Windows replaced by a newer one of the same kind, kept until their own answer arrives.
    std::vector<std::unique_ptr<juce::AlertWindow>> replacedAlerts;
    std::vector<AlertAnswer> alertAnswers;

    std::array<std::unique_ptr<juce::Label>, 4> addressLabels;
    std::array<std::unique_ptr<juce::Label>, 6> macLabels;
    std::unique_ptr<juce::Label> firmwareDetailLabel;
    juce::Image frontImage, loadingStrip, knobStrip, frontImageGrey;
    std::unique_ptr<juce::TextButton> presetsButton, homeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZirvamondEditor)
};

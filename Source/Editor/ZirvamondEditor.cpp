#include "ZirvamondEditor.h"

#include "Editor/PresetMain.h"

#include "EditorImageLoad.h"

#include "Controls/CLookAndFeel.h"
#include "Controls/ClippingLed.h"
#include "Controls/DecodedImageCache.h"
#include "Controls/Knob.h"
#include "Controls/LookAndFeelSlider.h"
#include "Controls/ManuelOverWriteBtn.h"
#include "Controls/MonospacedFont.h"
#include "Controls/MyImageButton.h"
#include "Controls/MyRahmen.h"
#include "Controls/Nadel.h"
#include "Controls/Rahmen.h"
#include "Core/DeviceDefinition.h"
#include "Core/GlobalData.h"
#include "Core/Log.h"
#include "Core/SafeAndLoad.h"
#include "Network/Broadcast.h"
#include "Network/PluginCommunication.h"
#include "Network/TCPIP.h"
#include "Network/UpdateDevice.h"
#include "Editor/CallHome.h"
#include "Editor/MousePopUpMenue.h"
#include "Plugin/VelmoraProcessor.h"

#include "VelmoraImages.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr const char* sourceFile = "PluginEditor";

// Marks on a choose-one window: the mailbox asked for it; nobody waits for its answer now.
const juce::Identifier forMailboxProperty ("forMailbox");
const juce::Identifier voidProperty ("void");

// The where-is-my window the process shows; each editor owns (and deletes) only its own, so
// this never owns and never deletes anything, also not at unload.
juce::Component::SafePointer<juce::AlertWindow> deviceChoiceAlert;

// Marks a where-is-my window that another editor's window replaced, and the answer it gives.
const juce::Identifier takenOverProperty ("velmoraTakenOver");

// The addresses and serials of the entries as the window shows them (item id j: element j - 1).
const juce::Identifier shownAddressesProperty ("velmoraShownAddresses");
const juce::Identifier shownSerialsProperty ("velmoraShownSerials");
constexpr int notFoundAnswer = -1;

// The column of the show/hide rules that applies while the pictures are still loading.
constexpr int loadingColumn = 0;

constexpr const char* firmwareNoticeText =
    "The unit's firmware is older than this plug-in needs. Please update the unit's firmware.";
constexpr juce::uint32 firmwareNoticeColour = 0xfff2f2f2;
constexpr juce::uint32 firmwareNoticePlate = 0xf0141618;

void show (juce::Component* c, bool visible)
{
    if (c != nullptr)
        c->setVisible (visible);
}

/** Shows or hides c, and puts it in front of its siblings. */
void showInFront (juce::Component* c, bool visible)
{
    show (c, visible);

    if (c != nullptr)
        c->toFront (false);
}

template <typename Array>
void showAll (const Array& components, bool visible)
{
    for (auto& c : components)
        show (c.get(), visible);
}

void styleSmallLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (MonospacedFont::create (7.0f));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setEditable (false, false, false);
    label.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    label.setColour (juce::Label::outlineColourId, juce::Colour (0x00ffffff));
    label.setColour (juce::TextEditor::textColourId, juce::Colour (0xffffffff));
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
}

std::unique_ptr<juce::TextButton> createPageButton (const juce::String& text, juce::uint32 onColour,
                                                    juce::Button::Listener* listener)
{
    auto button = std::make_unique<juce::TextButton> ("new button");
    button->setButtonText (text);
    button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                               | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    button->addListener (listener);
    button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff000000));
    button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (onColour));
    button->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    button->setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));
    return button;
}
} // namespace

//==============================================================================
ZirvamondEditor::ZirvamondEditor (VelmoraProcessor& p, GlobalData* gd, DeviceDefinition* def, Broadcast* bc,
                                  std::vector<std::unique_ptr<Knob>>* knobList, TCPIP* link, SafeAndLoad*,
                                  juce::Button* bypass, juce::Button* sc60, juce::Button* sc120,
                                  juce::Button* eqComp, MyImageButton* power)
    : AudioProcessorEditor (p),
      velmoraProcessor (p),
      globalData (gd),
      definition (def),
      broadcast (bc),
      knobs (knobList),
      tcpip (link),
      bypassButton (bypass),
      sc60Button (sc60),
      sc120Button (sc120),
      eqCompButton (eqComp),
      powerButton (power)
{
    okLook = std::make_unique<juce::LookAndFeel_V3>();
    buttonLook = std::make_unique<CLookAndFeel>();

    needle = std::make_unique<Nadel>();
    addAndMakeVisible (*needle);

    meterBezel = std::make_unique<MyRahmen> (VelmoraImages::MeterBezel_png,
                                             (size_t) VelmoraImages::MeterBezel_pngSize);
    addAndMakeVisible (*meterBezel);

    frontPanel = std::make_unique<Rahmen> (globalData);
    addAndMakeVisible (*frontPanel);
    frontPanelGrey = std::make_unique<Rahmen> (globalData);
    addAndMakeVisible (*frontPanelGrey);

    // One preset page for the editor's whole life: it keeps its columns and its timer while
    // other pages show. (The daily update check makes its own object on its worker, below.)
    presetMain = std::make_unique<PresetMain> (definition, globalData);
    addChildComponent (*presetMain);

    firmwareDetailLabel = std::make_unique<juce::Label> ("new label", "label text");
    firmwareDetailLabel->setFont (juce::Font (15.0f));
    firmwareDetailLabel->setJustificationType (juce::Justification::centredLeft);
    firmwareDetailLabel->setEditable (false, false, false);
    firmwareDetailLabel->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    firmwareDetailLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    addAndMakeVisible (*firmwareDetailLabel);
    firmwareDetailLabel->setVisible (false);

    const char* addressTexts[] = { "1 9 2\n", "1 6 8\n", "1 7 8\n", "1 0 1" };
    const char* macTexts[] = { "A B", "C D\n", "E F", "G H", "I J", "K L" };

    for (size_t i = 0; i < addressLabels.size(); ++i)
    {
        addressLabels[i] = std::make_unique<juce::Label> ("new label");
        styleSmallLabel (*addressLabels[i], addressTexts[i]);
        addAndMakeVisible (*addressLabels[i]);
    }

    for (size_t i = 0; i < 5; ++i)
    {
        macLabels[i] = std::make_unique<juce::Label> ("new label");
        styleSmallLabel (*macLabels[i], macTexts[i]);
        addAndMakeVisible (*macLabels[i]);
    }

    // The firmware notice: light text on a dark plate of its own, so that it reads on the
    // panel picture; hidden until a check finds the unit's firmware too old.
    firmwareLabel = std::make_unique<juce::Label> (juce::String(), firmwareNoticeText);
    firmwareLabel->setFont (juce::Font (15.0f, juce::Font::plain));
    firmwareLabel->setJustificationType (juce::Justification::topLeft);
    firmwareLabel->setEditable (false, false, false);
    firmwareLabel->setInterceptsMouseClicks (false, false);
    firmwareLabel->setColour (juce::Label::textColourId, juce::Colour (firmwareNoticeColour));
    firmwareLabel->setColour (juce::Label::backgroundColourId, juce::Colour (firmwareNoticePlate));
    firmwareLabel->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    firmwareLabel->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    addChildComponent (*firmwareLabel);

    macLabels[5] = std::make_unique<juce::Label> ("new label");
    styleSmallLabel (*macLabels[5], macTexts[5]);
    addAndMakeVisible (*macLabels[5]);

    // Decoded once per process; every later editor only takes a reference.
    loadingStrip = DecodedImageCache::get (VelmoraImages::LoadAnimation_png,
                                           (size_t) VelmoraImages::LoadAnimation_pngSize);
    const int loadingFrames = loadingStrip.isValid() && loadingStrip.getWidth() > 0
                                  ? loadingStrip.getHeight() / loadingStrip.getWidth()
                                  : 0;
    loadingLook = std::make_unique<LookAndFeelSlider> (loadingFrames);
    loadingLook->setStripImage (loadingStrip, loadingFrames);

    loadingKnob = std::make_unique<Knob> (50);
    loadingKnob->setRange (0.0, 1.0, 0.0);
    loadingKnob->setValue (0.0, juce::sendNotificationAsync);
    loadingKnob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    loadingKnob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    loadingKnob->setLookAndFeel (loadingLook.get());
    addAndMakeVisible (*loadingKnob);

    for (auto* b : switchButtons())
        addAndMakeVisible (b);

    presetsButton = createPageButton ("Presets", 0xffbababa, this);
    addAndMakeVisible (*presetsButton);
    homeButton = createPageButton ("Home", 0xffababab, this);
    addAndMakeVisible (*homeButton);

    const int knobCount =
        juce::jmin (definition->getKnobCount(), (int) knobs->size(), (int) overwriteMarks.size());

    for (int i = 0; i < knobCount; ++i)
    {
        addAndMakeVisible (*(*knobs)[(size_t) i]);

        overwriteMarks[(size_t) i] = std::make_unique<ManuelOverWriteBtn> (i);
        addChildComponent (*overwriteMarks[(size_t) i]);
    }

    for (int i = 0; i < 5; ++i)
    {
        auto& label = statusLabels[(size_t) i];
        label = std::make_unique<juce::Label> ("new label", juce::String (definition->getStatusText (i)));
        addAndMakeVisible (*label);
        label->setJustificationType (juce::Justification::centred);
        label->setEditable (false, false, false);
        label->setColour (juce::Label::textColourId, juce::Colour (0xff000000));
        label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
        label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    }

    for (size_t i = 0; i < addressFields.size(); ++i)
    {
        auto& field = addressFields[i];
        field = std::make_unique<juce::TextEditor> ("IPAdresse");
        addAndMakeVisible (*field);
        field->setMultiLine (false);
        field->setReturnKeyStartsNewLine (false);
        field->setReadOnly (false);
        field->setScrollbarsShown (true);
        field->setCaretVisible (true);
        field->setPopupMenuEnabled (true);
        field->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
        field->setColour (juce::TextEditor::highlightColourId, juce::Colour (0x40000000));
        field->setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff000000));
        field->setColour (juce::TextEditor::shadowColourId, juce::Colour (0x38000000));
        field->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff));
        field->setColour (juce::CaretComponent::caretColourId, juce::Colour (0xff000000));
        field->setInputRestrictions (3, "0123456789");
        field->setText ({});
    }

    for (size_t i = 0; i < okButtons.size(); ++i)
    {
        auto& button = okButtons[i];
        button = std::make_unique<juce::TextButton> (juce::String (definition->getButtonText ((int) i)));
        addAndMakeVisible (*button);
        button->setButtonText ("OK");
        button->setLookAndFeel (okLook.get());
        button->addListener (this);
    }

    // The device menu listens to the mouse on the editor and all its children.
    deviceMenu = std::make_unique<MousePopUpMenue> (
        globalData, definition,
        [processor = &velmoraProcessor] (std::function<void()> body)
        { return processor->startEditorWorker ("manualUpdateCheck", std::move (body)); },
        [processor = &velmoraProcessor] (juce::Component* window)
        { processor->keepInstanceWindow (window); });
    addMouseListener (deviceMenu.get(), true);

    clipLight = std::make_unique<ClippingLed>();
    addChildComponent (*clipLight);

    // The pictures decode on a worker, which also ends the loading: it posts the hand-out
    // itself, so the loading ends whatever the timer does meanwhile.
    imagesLoading = 1;
    imageLoad = std::make_shared<EditorImageLoad>();
    applyPageRules();

    const std::string tag = definition->getLogTag();
    const bool started = velmoraProcessor.startEditorWorker (
        "asyncImages",
        [load = imageLoad, gd = globalData, def = definition, link = tcpip, tag,
         safeThis = juce::Component::SafePointer<ZirvamondEditor> (this)]
        {
            Log (99, "async images start", sourceFile, __LINE__, tag);
            load->run (
                *gd, [link, gd, def] { return runFirmwareCheck (link, gd, def); },
                [safeThis]
                {
                    juce::MessageManager::callAsync (
                        [safeThis]
                        {
                            if (auto* editor = safeThis.getComponent())
                                editor->finishLoading();
                        });
                });
            Log (99, "async images ende", sourceFile, __LINE__, tag);
        });

    setSize (800, 219);
    startTimer (40);

    // Without a loader the editor still works: it goes on with whatever it has.
    if (! started)
    {
        imageLoad->finished = 1;
        finishLoading();
    }

    // The daily update check: a worker of the processor's with an object of its own.
    CallHome::startDailyCheck (
        [processor = &velmoraProcessor] (std::function<void()> body)
        { return processor->startEditorWorker ("delegatorCallHome", std::move (body)); },
        globalData, definition);
}

ZirvamondEditor::~ZirvamondEditor()
{
    const std::string tag = definition->getLogTag();
    auto log = [&tag] (const char* text, int line) { Log (99, text, sourceFile, line, tag); };

    stopTimer();

    // No wait for a running device search: it borrows only what the processor owns, and the
    // processor's destructor waits for it.
    log ("editor 1", __LINE__);

    // Nor for the image loader: it shares nothing with the editor but its own result.
    imageLoad->closing = 1;

    removeMouseListener (deviceMenu.get());
    deviceMenu.reset();

    log ("editor 2", __LINE__);
    log ("editor 3", __LINE__);
    clipLight.reset();

    for (auto& label : statusLabels)
        label.reset();

    for (auto& mark : overwriteMarks)
        mark.reset();

    firmwareLabel.reset();

    log ("editor 4", __LINE__);
    meterBezel.reset();
    frontPanel.reset();
    frontPanelGrey.reset();
    sadFace.reset();

    log ("editor 5", __LINE__);
    loadingKnob->setLookAndFeel (nullptr);

    // The knobs outlive the editor; another editor of the instance may have given them its own
    // look meanwhile, which is not this editor's to take away.
    for (auto& knob : *knobs)
        if (knob != nullptr && knobLook != nullptr && &knob->getLookAndFeel() == knobLook.get())
            knob->setLookAndFeel (nullptr);

    loadingKnob.reset();

    for (auto& button : okButtons)
    {
        button->setLookAndFeel (nullptr);
        button.reset();
    }

    for (auto& field : addressFields)
        field.reset();

    okLook.reset();
    presetMain.reset();
    needle.reset();
    addressLabels[0].reset();

    for (auto* b : switchButtons())
        removeChildComponent (b);

    // An alert deleted here was never answered: the search that asked ends as not found (a
    // "Cancel" would connect to the last address the search tried, which it had rejected),
    // so that no thread waits for it and the next editor does not wait on its connecting page.
    const bool hadAlert = chooseOneAlert != nullptr || whereIsMyAlert != nullptr;
    chooseOneAlert.reset();
    whereIsMyAlert.reset();
    replacedAlerts.clear();

    if (hadAlert)
    {
        globalData->SetDeviceFinderDone();
        globalData->alertOpen = 0;
    }

    log ("editor 6", __LINE__);

    for (size_t i = 1; i < addressLabels.size(); ++i)
        addressLabels[i].reset();

    for (auto& label : macLabels)
        label.reset();

    firmwareDetailLabel.reset();
    presetsButton.reset();
    homeButton.reset();
    loadingLook.reset();

    for (auto& knob : *knobs)
        if (knob != nullptr)
            removeChildComponent (knob.get());

    knobLook.reset();
    buttonLook.reset();

    velmoraProcessor.editorClosing (this);
    log ("editor done", __LINE__);
}

//==============================================================================
int ZirvamondEditor::scaled (int v) const noexcept
{
    const float s = globalData->guiScale;
    return (int) ((float) v * s + (float) v);
}

int ZirvamondEditor::scaledFormula (float base, float perScale) const noexcept
{
    return (int) (base + perScale * (float) globalData->guiScale);
}

juce::Rectangle<int> ZirvamondEditor::scaledRect (int x, int y, int w, int h) const noexcept
{
    return { scaled (x), scaled (y), scaled (w), scaled (h) };
}

std::vector<juce::Component*> ZirvamondEditor::knobComponents() const
{
    std::vector<juce::Component*> result;
    const int count = juce::jmin (definition->getKnobCount(), (int) knobs->size());

    for (int i = 0; i < count; ++i)
        result.push_back ((*knobs)[(size_t) i].get());

    return result;
}

std::vector<juce::Component*> ZirvamondEditor::switchButtons() const
{
    return { bypassButton, sc60Button, sc120Button, eqCompButton, powerButton };
}

void ZirvamondEditor::resized()
{
    setSize (scaled (800), scaled (145));

    if (loadingKnob != nullptr)
        loadingKnob->setBounds (scaledRect (350, 10, 100, 100));

    const float s = globalData->guiScale;

    if (presetMain != nullptr)
    {
        presetMain->setScale (s);
        presetMain->setBounds (scaledRect (0, 0, 800, 219));
    }
    const int knobCount = juce::jmin (definition->getKnobCount(), (int) knobs->size());

    for (int i = 0; i < knobCount; ++i)
    {
        (*knobs)[(size_t) i]->setBounds (scaledRect (definition->getKnobX (i), definition->getKnobY (i),
                                                     definition->getKnobWidth (i),
                                                     definition->getKnobHeight (i)));

        if ((size_t) i < overwriteMarks.size() && overwriteMarks[(size_t) i] != nullptr)
        {
            overwriteMarks[(size_t) i]->setScale (s);
            overwriteMarks[(size_t) i]->setBounds (
                scaledRect (definition->getMarkerX (i), definition->getMarkerY (i),
                            definition->getMarkerWidth (i), definition->getMarkerHeight (i)));
        }
    }

    for (int i = 0; i < 5; ++i)
        if (auto& label = statusLabels[(size_t) i])
            label->setBounds (scaledRect (definition->getStatusX (i), definition->getStatusY (i),
                                          definition->getStatusWidth (i), definition->getStatusHeight (i)));

    for (int i = 0; i < (int) addressFields.size(); ++i)
    {
        if (auto& field = addressFields[(size_t) i])
        {
            const juce::Font font ((float) scaled (14));
            field->setFont (font);
            field->applyFontToAllText (font);
            field->setBounds (scaledRect (definition->getIpFieldX (i), definition->getIpFieldY (i),
                                          definition->getIpFieldWidth (i), definition->getIpFieldHeight (i)));
        }
    }

    for (int i = 0; i < (int) okButtons.size(); ++i)
        if (auto& button = okButtons[(size_t) i])
            button->setBounds (scaledRect (definition->getButtonX (i), definition->getButtonY (i),
                                           definition->getButtonWidth (i), definition->getButtonHeight (i)));

    if (needle != nullptr)
        needle->setBounds (scaledRect (614, 21, 1, 37));

    if (meterBezel != nullptr)
        meterBezel->setBounds (scaledRect (564, -5, 100, 100));

    bypassButton->setBounds (scaledRect (59, 24, 40, 40));
    sc60Button->setBounds (scaledRect (59, 87, 40, 40));
    sc120Button->setBounds (scaledRect (93, 87, 40, 40));
    eqCompButton->setBounds (scaledRect (523, 87, 40, 40));
    powerButton->setBounds (scaledRect (677, 96, 45, 45));

    // Brought forward without taking the keyboard focus away from the host.
    for (auto* b : switchButtons())
        b->toFront (false);

    if (clipLight != nullptr)
        clipLight->setScale (s);

    if (presetsButton != nullptr)
    {
        presetsButton->setBounds (scaledRect (745, 5, 50, 15));
        presetsButton->toFront (false);
    }

    if (page == presetPage && homeButton != nullptr)
    {
        homeButton->setBounds (scaledRect (745, 5, 50, 15));
        homeButton->toFront (false);
    }

    const float addressX[] = { 347.0f, 374.0f, 400.0f, 428.0f };
    const float addressPerScale[] = { 351.0f, 378.0f, 404.0f, 432.0f };
    const float macX[] = { 341.0f, 362.0f, 382.0f, 402.0f, 422.0f, 442.0f };
    const float macPerScale[] = { 343.0f, 364.0f, 384.0f, 404.0f, 424.0f, 444.0f };
    const auto smallFont = MonospacedFont::create ((float) scaled (6));

    for (size_t i = 0; i < addressLabels.size(); ++i)
    {
        if (auto& label = addressLabels[i])
        {
            label->setBounds (scaledFormula (addressX[i], addressPerScale[i]), scaled (27), scaled (90),
                              scaled (40));
            label->setFont (smallFont);
        }
    }

    for (size_t i = 0; i < macLabels.size(); ++i)
    {
        if (auto& label = macLabels[i])
        {
            label->setBounds (scaledFormula (macX[i], macPerScale[i]), scaled (84), scaled (40), scaled (30));
            label->setFont (smallFont);
        }
    }

    if (firmwareDetailLabel != nullptr)
        firmwareDetailLabel->setBounds (scaledRect (306, 168, 160, 24));

    if (clipLight != nullptr)
        clipLight->setBounds (scaledRect (460, 103, 15, 15));

    for (auto* b : { bypassButton, sc60Button, sc120Button, eqCompButton })
        b->toFront (false);

    // Over the wordmark, the one place of the panel where it covers no control.
    if (firmwareLabel != nullptr)
    {
        firmwareLabel->setBounds (scaledRect (664, 22, 130, 70));
        firmwareLabel->setFont (juce::Font ((float) scaled (12), juce::Font::plain));
    }

    restackPanel();
    relayoutRequested = true;

    if (frontPanel != nullptr)
        frontPanel->setBounds (scaledRect (0, 0, 800, 145));

    if (frontPanelGrey != nullptr)
        frontPanelGrey->setBounds (scaledRect (0, 0, 800, 145));
}

void ZirvamondEditor::restackPanel()
{
    // From the back: the panel pictures, the needle, the bezel, then everything else. The
    // needle sits in front of the opaque panel and behind the bezel's rim.
    for (juce::Component* c :
         { (juce::Component*) meterBezel.get(), (juce::Component*) needle.get(),
           (juce::Component*) frontPanel.get(), (juce::Component*) frontPanelGrey.get() })
        if (c != nullptr)
            c->toBack();
}

//==============================================================================
void ZirvamondEditor::setState (int n)
{
    if (n == frontPanelPage)
        globalData->repaintRequested = 1;

    globalData->page = n;
    page = n;
    relayoutRequested = true;
    applyPageRules();
}

void ZirvamondEditor::applyFirmwareResult (int result, const std::string& checkedAddress)
{
    if (checkedAddress != globalData->getDeviceIp())
        return;

    // Handing out the pictures sets the first page; a verdict applied before would be lost.
    if (imagesLoading != 0)
    {
        firmwareResultPending = true;
        pendingFirmwareResult = result;
        pendingFirmwareAddress = checkedAddress;
        return;
    }

    if (result == 1)
    {
        outdatedFirmwareAddress = checkedAddress;
        setState (firmwarePage);
        globalData->repaintRequested = 1;
        setState (frontPanelPage);
    }
    else if (result == -5)
    {
        setState (notFoundPage);
    }
}

bool ZirvamondEditor::firmwareNoticeStands() const
{
    return ! outdatedFirmwareAddress.empty() && outdatedFirmwareAddress == globalData->getDeviceIp();
}

void ZirvamondEditor::applyPageRules()
{
    relayoutRequested = false;
    const int column = imagesLoading != 0 ? loadingColumn : page;
    const bool deactivated = globalData->deactivated != 0;
    lastAppliedPage = column;
    lastAppliedDeactivated = deactivated ? 1 : 0;

    const auto knobList = knobComponents();
    auto showKnobs = [&knobList] (bool v)
    {
        for (auto* k : knobList)
            k->setVisible (v);
    };
    auto showSwitches = [this] (bool v)
    {
        for (auto* b : switchButtons())
            b->setVisible (v);
    };
    auto showOnlyStatus = [this] (int shown)
    {
        for (size_t i = 0; i < statusLabels.size(); ++i)
            show (statusLabels[i].get(), (int) i == shown);
    };
    auto showSmallLabels = [this] (bool v)
    {
        showAll (addressLabels, v);
        showAll (macLabels, v);
    };

    switch (column)
    {
        case loadingColumn:
        case connectingPage:
            show (frontPanel.get(), false);
            show (frontPanelGrey.get(), false);
            showKnobs (false);
            show (clipLight.get(), false);
            showSwitches (false);
            show (loadingKnob.get(), true);
            showOnlyStatus (-1);
            showAll (addressFields, false);
            showAll (okButtons, false);
            show (presetsButton.get(), false);
            show (homeButton.get(), false);
            show (firmwareLabel.get(), false);

            if (column == connectingPage)
            {
                show (meterBezel.get(), false);
                show (needle.get(), false);
                showSmallLabels (false);
            }
            break;

        case frontPanelPage:
            show (frontPanelGrey.get(), deactivated);
            show (frontPanel.get(), ! deactivated);
            show (meterBezel.get(), true);
            show (needle.get(), true);
            showKnobs (true);
            showSwitches (true);
            show (loadingKnob.get(), false);
            showOnlyStatus (-1);
            showAll (addressFields, false);
            showAll (okButtons, false);
            showSmallLabels (false);
            show (firmwareDetailLabel.get(), false);
            show (presetsButton.get(), true);
            show (homeButton.get(), false);

            restackPanel();

            // The notice stays in front of the panel for as long as its verdict stands.
            showInFront (firmwareLabel.get(), firmwareNoticeStands());
            break;

        case notFoundPage:
            show (frontPanel.get(), false);
            show (frontPanelGrey.get(), false);
            show (meterBezel.get(), false);
            showKnobs (false);
            showAll (overwriteMarks, false);
            show (clipLight.get(), false);
            showSwitches (false);
            show (loadingKnob.get(), false);
            showOnlyStatus (2);
            showAll (addressFields, true);
            show (okButtons[0].get(), true);
            show (okButtons[1].get(), false);
            showSmallLabels (false);
            show (firmwareDetailLabel.get(), false);
            show (firmwareLabel.get(), false);
            show (presetsButton.get(), false);
            show (homeButton.get(), false);
            break;

        case presetPage:
            // The preset browser is opaque over the whole editor: what lies behind it stays.
            showKnobs (false);
            showAll (overwriteMarks, false);
            show (clipLight.get(), false);
            showSwitches (false);
            show (loadingKnob.get(), false);
            showOnlyStatus (-1);
            showAll (addressFields, false);
            showAll (okButtons, false);
            showSmallLabels (false);
            show (firmwareDetailLabel.get(), false);
            show (firmwareLabel.get(), false);
            show (presetsButton.get(), false);

            if (homeButton != nullptr)
            {
                homeButton->setBounds (scaledRect (745, 5, 50, 15));
                homeButton->setVisible (true);
                homeButton->toFront (false);
            }
            break;

        case firmwarePage:
            showKnobs (false);
            showSwitches (false);
            show (loadingKnob.get(), true);
            showOnlyStatus (-1);
            showAll (addressFields, false);
            showAll (okButtons, false);
            show (presetsButton.get(), false);
            show (homeButton.get(), false);
            show (firmwareDetailLabel.get(), true);
            showInFront (firmwareLabel.get(), true);
            break;

        default: break;
    }

    if (presetMain != nullptr)
    {
        presetMain->setVisible (column == presetPage);

        if (column == presetPage && homeButton != nullptr)
            homeButton->toFront (false);
    }

    repaint();
}

//==============================================================================
void ZirvamondEditor::paint (juce::Graphics& g)
{
    // Only drawing here: every change of visibility or stacking happens in setState and the
    // timer, since doing it while painting would ask for another paint each time.
    const int column = imagesLoading != 0 ? loadingColumn : page;

    switch (column)
    {
        case loadingColumn:
        case connectingPage: g.fillAll (juce::Colour (0xff000000)); break;

        case frontPanelPage:
            g.setColour (juce::Colour (0xff323e44));
            g.fillRect (scaledRect (484, 20, 156, 100));
            break;

        case notFoundPage:
            g.fillAll (juce::Colour (0xffffffff));

            if (sadFace != nullptr)
                sadFace->drawWithin (g, scaledRect (360, 10, 80, 80).toFloat(),
                                     juce::RectanglePlacement::stretchToFit, 1.0f);
            break;

        default: break;
    }
}

void ZirvamondEditor::sliderValueChanged (juce::Slider*) {}

void ZirvamondEditor::buttonClicked (juce::Button* button)
{
    if (button == okButtons[0].get())
    {
        startSearchFromPage5();
        setState (connectingPage);
    }
    else if (button == presetsButton.get())
    {
        setState (presetPage);

        needle->setSize (0, 0);
        needle->setCentrePosition (0, 0);
        needle->setTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi));
    }
    else if (button == homeButton.get())
    {
        globalData->repaintRequested = 1;
        setState (frontPanelPage);
        resized();
        repaint();
    }
}

void ZirvamondEditor::startSearchFromPage5()
{
    std::array<std::string, 4> texts;
    bool complete = true;

    for (size_t i = 0; i < texts.size(); ++i)
    {
        texts[i] = addressFields[i]->getText().toStdString();
        complete = complete && ! texts[i].empty();
    }

    if (! complete && globalData->isMaster == 0)
    {
        // A slave asks the master for addresses again; no search of its own.
        globalData->deviceConnected = 0;
        globalData->awaitingDevice = 1;
        globalData->requestIpsAgain = 1;
        return;
    }

    if (complete)
    {
        globalData->SetIP (texts[0] + "." + texts[1] + "." + texts[2] + "." + texts[3]);
        SafeAndLoad files (globalData, definition);
        files.SafeFiles ("IP", globalData->getDeviceIp());
    }

    // One search at a time: a search still running settles the connecting page itself.
    const int result = velmoraProcessor.startDeviceSearchFromEditor (complete);

    if (result == VelmoraProcessor::searchAlreadyRunning)
        return;

    if (result == VelmoraProcessor::searchNotStarted)
    {
        // Nothing will settle the connecting page: it leaves it again at once.
        globalData->SetDeviceFinderDone();
    }
}

//==============================================================================
void ZirvamondEditor::advanceLoadingAnimation()
{
    if (loadingKnob == nullptr)
        return;

    if (loadingPosition >= 1.0f || loadingPosition < 0.0f)
        loadingPosition = 0.0f;

    loadingKnob->setValue (loadingPosition, juce::sendNotificationAsync);
    loadingPosition = (float) ((double) loadingPosition + 0.004);
}

void ZirvamondEditor::updateNeedle()
{
    if (needle == nullptr)
        return;

    const auto angle = (float) ((double) globalData->needleAngle / juce::MathConstants<double>::pi);
    const auto b = needle->getBounds();
    const float pivotX = (float) b.getX() + 0.5f * (float) b.getWidth();
    const float pivotY = (float) (b.getY() + b.getHeight());
    needle->setTransform (juce::AffineTransform::rotation (angle, pivotX, pivotY));
}

void ZirvamondEditor::finishLoading()
{
    if (imagesLoading == 0 || imageLoad->finished == 0)
        return;

    auto& load = *imageLoad;

    frontImage = load.frontImage;
    frontImageGrey = load.frontImageGrey;
    knobStrip = load.knobStrip;

    frontPanel->setImage (frontImage);
    frontPanelGrey->setImage (frontImageGrey);

    sadFace = std::make_unique<juce::DrawableImage>();
    sadFace->setImage (load.sadFaceImage);

    if (load.knobFrames >= 1)
    {
        knobLook = std::make_unique<LookAndFeelSlider> (load.knobFrames);
        knobLook->setStripImage (knobStrip, load.knobFrames);

        if (velmoraProcessor.isCurrentEditor (this))
            for (auto* k : knobComponents())
                if (&k->getLookAndFeel() != knobLook.get())
                    k->setLookAndFeel (knobLook.get());
    }

    imagesLoading = 0;

    if (page != firmwarePage)
        setState (load.firstPage);

    // The verdicts come last, so that the first page does not overwrite them: the loader's own
    // check, then one that the timer's check delivered while the pictures loaded.
    if (load.firmwareChecked)
        applyFirmwareResult (load.firmwareResult, load.firmwareAddress);

    if (firmwareResultPending)
    {
        firmwareResultPending = false;
        applyFirmwareResult (pendingFirmwareResult, pendingFirmwareAddress);
    }
}

void ZirvamondEditor::adoptSharedControls()
{
    // The processor's knobs and switches have one parent at a time: the newest editor took
    // them, and when it closed first, this one (now the instance's editor) takes them back.
    const auto knobList = knobComponents();

    if (knobList.empty() || knobList.front()->getParentComponent() == this)
        return;

    for (auto* k : knobList)
    {
        addChildComponent (k);

        if (knobLook != nullptr)
            k->setLookAndFeel (knobLook.get());
    }

    for (auto* b : switchButtons())
        addChildComponent (b);

    resized();
    applyPageRules();
}

void ZirvamondEditor::timerCallback()
{
    if (velmoraProcessor.isCurrentEditor (this))
        adoptSharedControls();

    applyAlertAnswers();
    updateNeedle();

    if (GlobalData::testAndClear (globalData->editorRepaintFromButton))
    {
        relayoutRequested = true;
        repaint();
    }

    const bool deactivated = globalData->deactivated != 0;

    if (relayoutRequested || lastAppliedDeactivated != (deactivated ? 1 : 0))
        applyPageRules();

    for (auto* k : knobComponents())
        k->setEnabled (! deactivated);

    for (auto* b : { bypassButton, sc60Button, sc120Button, eqCompButton })
        b->setEnabled (! deactivated);

    presetsButton->setEnabled (! deactivated);

    // Switched off, the link to the unit rests: no firmware check starts and the front panel
    // takes no values from the unit. The editor's own pages go on, or an editor opened while
    // switched off would never leave its connecting page, where the power button is hidden.
    if (! deactivated && globalData->deviceConnected == 1
        && imageLoad->firmwareCheckStarted.exchange (1) == 0)
    {
        startFirmwareCheck ([processor = &velmoraProcessor] (std::function<void()> body)
                            { return processor->startEditorWorker ("updateDeviceAsync", std::move (body)); },
                            tcpip, globalData, definition,
                            [safeThis = juce::Component::SafePointer<ZirvamondEditor> (this),
                             address = globalData->getDeviceIp()] (int result)
                            {
                                if (safeThis != nullptr)
                                    safeThis->applyFirmwareResult (result, address);
                            });
    }

    if (imagesLoading != 0)
    {
        advanceLoadingAnimation();
        repaint();
        return;
    }

    if (GlobalData::testAndClear (globalData->repaintRequested))
        repaint();

    if (GlobalData::testAndClear (globalData->fpsChanged))
    {
        globalData->SaveGuiSettings();
        stopTimer();
        startTimer (juce::jmax (1, (int) globalData->fpsInterval));
    }

    if (GlobalData::testAndClear (globalData->resizeRequested))
        resized();

    showPendingAlerts();

    // The processor marks a lost unit only in GlobalData; the page itself changes here.
    if (page == frontPanelPage && globalData->page == notFoundPage)
    {
        setState (notFoundPage);
        globalData->repaintRequested = 1;
    }

    switch (page)
    {
        case connectingPage:
            advanceLoadingAnimation();

            if (globalData->awaitingDevice == 0)
            {
                if (globalData->deviceConnected != 0)
                {
                    setState (frontPanelPage);
                }
                else
                {
                    setState (notFoundPage);
                    globalData->repaintRequested = 1;
                }
            }

            relayoutRequested = true;
            repaint();
            break;

        case frontPanelPage:
        {
            show (firmwareLabel.get(), firmwareNoticeStands());

            if (deactivated)
                break;

            showMacAddress();

            const auto knobList = knobComponents();

            if (GlobalData::testAndClear (globalData->knobResolutionChanged))
            {
                const auto interval = (double) ((float) globalData->knobResolution / 10000.0f);

                for (auto* k : knobList)
                    static_cast<juce::Slider*> (k)->setRange (0.0, 1.0, interval);
            }

            for (size_t j = 0; j < GlobalData::knobSlots; ++j)
            {
                if (j < knobList.size())
                {
                    auto* knob = static_cast<Knob*> (knobList[j]);

                    if (GlobalData::testAndClear (globalData->knobValueChanged[j]) && knob->dragging == 0)
                        knob->setValue (globalData->parameterValues[j], juce::dontSendNotification);

                    if (j < overwriteMarks.size())
                        show (overwriteMarks[j].get(), globalData->knobOverwritten[j] != 0);
                }
                else if (j == GlobalData::knobSlots - 1)
                {
                    // Any value but 0 lights it, a NaN too.
                    show (clipLight.get(), ! (globalData->parameterValues[j] == 0.0f));
                }
            }
            break;
        }

        case firmwarePage: advanceLoadingAnimation(); break;

        default: break;
    }

    if (relayoutRequested)
        applyPageRules();
}

//==============================================================================
std::optional<std::array<juce::String, 6>> ZirvamondEditor::parseMacAddress (const std::string& reply)
{
    const auto marker = reply.find ("mac:");

    if (marker == std::string::npos)
        return std::nullopt;

    // The text starts two characters after the marker and holds six pairs with separators.
    const size_t start = marker + 6;
    constexpr size_t length = 17;

    if (start > reply.size() || reply.size() - start < length)
        return std::nullopt;

    std::array<juce::String, 6> pairs;

    for (size_t i = 0; i < pairs.size(); ++i)
    {
        const char a = reply[start + 3 * i];
        const char b = reply[start + 3 * i + 1];
        pairs[i] = juce::String::charToString ((juce::juce_wchar) (unsigned char) a) + " "
                   + juce::String::charToString ((juce::juce_wchar) (unsigned char) b);
    }

    return pairs;
}

void ZirvamondEditor::showMacAddress()
{
    if (! GlobalData::testAndClear (globalData->deviceInfoChanged))
        return;

    // A request can take seconds; the message thread never waits for it.
    juce::Component::SafePointer<ZirvamondEditor> safeThis (this);
    auto* link = tcpip;

    velmoraProcessor.startEditorWorker ("showMacAddress",
                                        [safeThis, link]
                                        {
                                            std::string reply;
                                            link->GetSite ("/dinfo", true, reply);
                                            const auto pairs = parseMacAddress (reply);

                                            // A bad reply leaves the labels as they are.
                                            if (! pairs.has_value())
                                                return;

                                            juce::MessageManager::callAsync (
                                                [safeThis, pairs]
                                                {
                                                    if (auto* editor = safeThis.getComponent())
                                                        for (size_t i = 0; i < pairs->size(); ++i)
                                                            if (auto& label = editor->macLabels[i])
                                                                label->setText ((*pairs)[i],
                                                                                juce::dontSendNotification);
                                                });
                                        });
}

//==============================================================================
juce::AlertWindow* ZirvamondEditor::getDeviceChoiceAlert()
{
    return deviceChoiceAlert.getComponent();
}

int ZirvamondEditor::clampedChoiceCount() const
{
    // The tables are 1-based: entries 1 to tableSize - 1.
    return juce::jlimit (0, GlobalData::tableSize - 1, (int) globalData->choiceCount);
}

void ZirvamondEditor::showPendingAlerts()
{
    // A choice the mailbox asked for that nobody waits for any more (the instance became
    // master meanwhile) is closed unanswered.
    if (chooseOneAlert != nullptr && chooseOneAlert->getProperties().contains (forMailboxProperty)
        && globalData->mailboxAwaitsChoice == 0 && ! chooseOneAlert->getProperties().contains (voidProperty))
    {
        chooseOneAlert->getProperties().set (voidProperty, true);
        chooseOneAlert->exitModalState (0);
    }

    if (GlobalData::testAndClear (globalData->showChooseDeviceAlert))
        showMoreThenOneDeviceAlert();

    // Both requests open the same window; one window answers both.
    const bool otherDevices = GlobalData::testAndClear (globalData->showOtherDevicesAlert);
    const bool wrongSerial = GlobalData::testAndClear (globalData->showWrongSerialAlert);

    if (otherDevices)
        showWhereIsMyDeviceAlert();

    if (wrongSerial)
        showWhereIsMyDeviceAlert();

    if (GlobalData::testAndClear (globalData->showAllOccupiedAlert))
        showAllOccupiedAlert();
}

std::unique_ptr<juce::AlertWindow> ZirvamondEditor::createAlert (const juce::String& title,
                                                                 const juce::String& message,
                                                                 const juce::StringArray& entries,
                                                                 bool withCancel,
                                                                 const std::vector<ShownEntry>& shown)
{
    auto window =
        std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, nullptr);

    juce::Array<juce::var> addresses, serials;

    for (const auto& entry : shown)
    {
        addresses.add (juce::String (entry.address));
        serials.add (juce::String (entry.serial));
    }

    window->getProperties().set (shownAddressesProperty, addresses);
    window->getProperties().set (shownSerialsProperty, serials);
    window->addComboBox ("device", {}, {});

    // The table index is the item id: an entry without text is left out and shifts nothing.
    if (auto* list = window->getComboBoxComponent ("device"))
    {
        for (int j = 1; j <= entries.size(); ++j)
            if (entries[j - 1].isNotEmpty())
                list->addItem (entries[j - 1], j);

        list->setSelectedItemIndex (0, juce::dontSendNotification);
    }

    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));

    if (withCancel)
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    return window;
}

void ZirvamondEditor::openAlert (std::unique_ptr<juce::AlertWindow> window, AlertKind kind)
{
    auto* raw = window.get();
    auto& holder = kind == AlertKind::chooseOne ? chooseOneAlert : whereIsMyAlert;

    if (holder != nullptr)
    {
        // The window it replaces answers 0 later; its answer then deletes only that window.
        holder->exitModalState (0);
        holder->setVisible (false);
        replacedAlerts.push_back (std::move (holder));
    }

    holder = std::move (window);

    if (kind == AlertKind::whereIsMy)
    {
        // One where-is-my window per process: another editor's window ends unanswered, which
        // that editor applies to its own instance as "not found" and then deletes.
        if (auto* other = deviceChoiceAlert.getComponent(); other != nullptr && other != raw)
        {
            other->getProperties().set (takenOverProperty, true);
            other->exitModalState (0);
            other->setVisible (false);
        }

        deviceChoiceAlert = raw;
    }

    juce::Component::SafePointer<ZirvamondEditor> safeThis (this);
    raw->enterModalState (true,
                          juce::ModalCallbackFunction::create (
                              [safeThis, raw, kind] (int result)
                              {
                                  if (auto* editor = safeThis.getComponent())
                                      editor->storeAlertAnswer (raw, kind, result);
                              }),
                          false);
}

void ZirvamondEditor::listChoiceAddresses (juce::StringArray& entries, std::vector<ShownEntry>& shown) const
{
    for (int j = 1; j <= clampedChoiceCount(); ++j)
    {
        entries.add (globalData->getChoiceIp (j));
        shown.push_back ({ globalData->getChoiceIp (j), {} });
    }
}

void ZirvamondEditor::showMoreThenOneDeviceAlert()
{
    globalData->alertOpen = 1;

    juce::StringArray entries;
    std::vector<ShownEntry> shown;
    listChoiceAddresses (entries, shown);

    openAlert (createAlert ("More then one device found", "More then one device was found, please choose one",
                            entries, false, shown),
               AlertKind::chooseOne);
    markIfForMailbox();
}

void ZirvamondEditor::showAllOccupiedAlert()
{
    globalData->alertOpen = 1;

    const juce::String tag (definition->getLogTag());
    juce::StringArray entries;
    std::vector<ShownEntry> shown;
    listChoiceAddresses (entries, shown);

    openAlert (
        createAlert ("More then one device found",
                     "All " + tag + " are occupied, but if u want u can connect again on one of these :",
                     entries, false, shown),
        AlertKind::chooseOne);
    markIfForMailbox();
}

void ZirvamondEditor::markIfForMailbox()
{
    if (chooseOneAlert != nullptr && globalData->mailboxAwaitsChoice != 0)
        chooseOneAlert->getProperties().set (forMailboxProperty, true);
}

void ZirvamondEditor::showWhereIsMyDeviceAlert()
{
    globalData->alertOpen = 1;

    const juce::String tag (definition->getLogTag());
    const bool master = globalData->isMaster != 0;
    juce::StringArray entries;
    std::vector<ShownEntry> shown;

    for (int j = 1; j <= clampedChoiceCount(); ++j)
    {
        if (master)
        {
            entries.add ("Device Name : " + juce::String (globalData->getDeviceName (j - 1))
                         + " Serial : " + juce::String (globalData->getDiscoveredSerial (j))
                         + " Ip : " + juce::String (globalData->getChoiceIp (j)));

            // The serial shown to the user in the list is the one kept.
            shown.push_back ({ globalData->getChoiceIp (j), globalData->getDiscoveredSerial (j) });
        }
        else
        {
            entries.add (juce::String (globalData->getCandidateSerial (j)));
            shown.push_back ({ globalData->getCandidateIp (j), globalData->getCandidateSerial (j) });
        }
    }

    openAlert (
        createAlert ("Where is my " + tag,
                     "The " + tag
                         + " which you normally take couldn't be found, but there are were more than those "
                           "found. Do you want to connect with one of them? ",
                     entries, true, shown),
        AlertKind::whereIsMy);
}

void ZirvamondEditor::storeAlertAnswer (juce::AlertWindow* window, AlertKind kind, int result)
{
    // The selection is read now, while the window surely exists.
    const bool owned = window == chooseOneAlert.get() || window == whereIsMyAlert.get()
                       || std::any_of (replacedAlerts.begin(), replacedAlerts.end(),
                                       [window] (const auto& w) { return w.get() == window; });
    if (! owned)
        return;

    int selected = 0;
    if (auto* list = window->getComboBoxComponent ("device"))
        selected = list->getSelectedId();

    // Mapped through the list the window showed, not through the lists as they are now.
    ShownEntry chosen;
    const auto* addresses = window->getProperties()[shownAddressesProperty].getArray();
    const auto* serials = window->getProperties()[shownSerialsProperty].getArray();

    if (addresses != nullptr && selected >= 1 && selected <= addresses->size())
    {
        chosen.address = (*addresses)[selected - 1].toString().toStdString();

        if (serials != nullptr && selected <= serials->size())
            chosen.serial = (*serials)[selected - 1].toString().toStdString();
    }

    // The user never answered a window another instance's editor took over: as for a deleted
    // window, the search that asked ends as not found (a "Cancel" would connect to the address
    // the search had rejected).
    if (window->getProperties()[takenOverProperty])
        result = notFoundAnswer;

    alertAnswers.push_back ({ window, kind, result, chosen });
}

std::unique_ptr<juce::AlertWindow> ZirvamondEditor::takeAlertWindow (juce::AlertWindow* window)
{
    for (auto* holder : { &chooseOneAlert, &whereIsMyAlert })
        if (holder->get() == window)
            return std::move (*holder);

    for (auto it = replacedAlerts.begin(); it != replacedAlerts.end(); ++it)
    {
        if (it->get() == window)
        {
            auto taken = std::move (*it);
            replacedAlerts.erase (it);
            return taken;
        }
    }

    return {};
}

bool ZirvamondEditor::hasOpenAlerts() const
{
    return chooseOneAlert != nullptr || whereIsMyAlert != nullptr;
}

void ZirvamondEditor::applyAlertAnswers()
{
    if (alertAnswers.empty())
        return;

    auto answers = std::move (alertAnswers);
    alertAnswers.clear();

    // Where-is-my answers first, then choose-one answers.
    std::stable_sort (answers.begin(), answers.end(),
                      [] (const AlertAnswer& a, const AlertAnswer& b)
                      { return a.kind == AlertKind::whereIsMy && b.kind != AlertKind::whereIsMy; });

    for (const auto& answer : answers)
    {
        auto window = takeAlertWindow (answer.window);

        if (window == nullptr)
            continue;

        // A window replaced by a newer one of the same kind of this editor is only deleted:
        // the newer window still asks the same question.
        const auto& holder = answer.kind == AlertKind::chooseOne ? chooseOneAlert : whereIsMyAlert;

        if (holder == nullptr && ! window->getProperties().contains (voidProperty))
        {
            if (answer.kind == AlertKind::whereIsMy)
                applyWrongSerialChoice (*globalData, *tcpip, answer.result, answer.chosen);
            else
                applyMoreThenOneDeviceChoice (*globalData, *tcpip, *broadcast, answer.result, answer.chosen);
        }

        window.reset();

        if (! hasOpenAlerts())
            globalData->alertOpen = 0;
    }
}

void ZirvamondEditor::applyMoreThenOneDeviceChoice (GlobalData& globalData, TCPIP& tcpip,
                                                    Broadcast& broadcast, int result,
                                                    const ShownEntry& chosen)
{
    // A slave's mailbox thread that asked takes the choice itself and then settles the page:
    // released here, the page would go to "not found" before the unit is taken. The master
    // it answers takes it only while nobody else drives it.
    const bool forMailbox = globalData.mailboxAwaitsChoice != 0;
    const auto& address = chosen.address;

    if (result == 1 && ! address.empty())
    {
        if (! forMailbox)
        {
            tcpip.SetIP (address);
            broadcast.SetLastSenderIp (address);
        }

        globalData.SetIP (address);
    }

    // Chosen or not, the search that asked has ended: without a unit connected the connecting
    // page leaves for page 5, where "OK" searches again (beginning with a chosen address,
    // which that search takes only while nobody else drives it).
    if (! forMailbox)
        globalData.SetDeviceFinderDone();
}

void ZirvamondEditor::applyWrongSerialChoice (GlobalData& globalData, TCPIP& tcpip, int result,
                                              const ShownEntry& chosen)
{
    if (result == notFoundAnswer)
    {
        globalData.SetDeviceFinderDone();
        return;
    }

    if (result != 0)
    {
        const auto& address = chosen.address;

        // Nothing to connect to, or a unit another instance took meanwhile: the user chose
        // among units nobody drove, so the search ends as not found.
        if (address.empty() || ! PluginCommunication::claimUnit (address, &globalData))
        {
            globalData.SetDeviceFinderDone();
            return;
        }

        tcpip.SetIP (address);
        globalData.SetIP (address);
        globalData.SetSerial (chosen.serial);
    }
    else
    {
        // Cancel goes on with the unit the search looked at last. It is recorded as this
        // instance's own, or the next instance would be handed it; one that another instance
        // drives is not taken: nothing the user answered said to share it.
        const auto address = tcpip.GetIP();

        if (address.empty() || ! PluginCommunication::claimUnit (address, &globalData))
        {
            globalData.SetDeviceFinderDone();
            return;
        }

        globalData.SetInstanceIp (1, address);
        globalData.updateFreeIps();
        globalData.SetIP (address);
    }

    globalData.deviceConnected = 1;
    globalData.deviceInfoChanged = 1;
    globalData.SetDeviceFinderDone();
}

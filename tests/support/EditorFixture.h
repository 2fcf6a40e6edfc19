#pragma once

#include "Controls/Knob.h"
#include "Controls/LookAndFeelSlider.h"
#include "Controls/ManuelOverWriteBtn.h"
#include "Controls/ClippingLed.h"
#include "Controls/MyRahmen.h"
#include "Controls/Nadel.h"
#include "Controls/Rahmen.h"
#include "Core/GlobalData.h"
#include "Network/TCPIP.h"
#include "Editor/EditorImageLoad.h"
#include "Editor/PresetMain.h"
#include "Editor/ZirvamondEditor.h"
#include "Plugin/VelmoraProcessor.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

/** Reaches the editor's children for the tests; the editor names it as its friend. */
struct ZirvamondEditorTestAccess
{
    static juce::Component* needle (ZirvamondEditor& e) { return e.needle.get(); }
    static juce::Component* meterBezel (ZirvamondEditor& e) { return e.meterBezel.get(); }
    static juce::Component* frontPanel (ZirvamondEditor& e) { return e.frontPanel.get(); }
    static juce::Component* frontPanelGrey (ZirvamondEditor& e) { return e.frontPanelGrey.get(); }
    static juce::Component* clipLight (ZirvamondEditor& e) { return e.clipLight.get(); }
    static Knob* loadingKnob (ZirvamondEditor& e) { return e.loadingKnob.get(); }
    static juce::Component* overwriteMark (ZirvamondEditor& e, int i)
    {
        return e.overwriteMarks[(size_t) i].get();
    }
    static juce::Label* statusLabel (ZirvamondEditor& e, int i) { return e.statusLabels[(size_t) i].get(); }
    static juce::TextEditor* addressField (ZirvamondEditor& e, int i)
    {
        return e.addressFields[(size_t) i].get();
    }
    static juce::TextButton* okButton (ZirvamondEditor& e, int i) { return e.okButtons[(size_t) i].get(); }
    static juce::Label* addressLabel (ZirvamondEditor& e, int i) { return e.addressLabels[(size_t) i].get(); }
    static juce::Label* macLabel (ZirvamondEditor& e, int i) { return e.macLabels[(size_t) i].get(); }
    static juce::TextButton* presetsButton (ZirvamondEditor& e) { return e.presetsButton.get(); }
    static juce::TextButton* homeButton (ZirvamondEditor& e) { return e.homeButton.get(); }
    static LookAndFeelSlider* knobLook (ZirvamondEditor& e) { return e.knobLook.get(); }
    static juce::Label* firmwareLabel (ZirvamondEditor& e) { return e.firmwareLabel.get(); }
    static juce::Label* firmwareDetailLabel (ZirvamondEditor& e) { return e.firmwareDetailLabel.get(); }
    static juce::Component* presetPage (ZirvamondEditor& e) { return e.presetMain.get(); }
    static juce::AlertWindow* chooseOneAlert (ZirvamondEditor& e) { return e.chooseOneAlert.get(); }
    static juce::AlertWindow* whereIsMyAlert (ZirvamondEditor& e) { return e.whereIsMyAlert.get(); }
    static std::shared_ptr<EditorImageLoad> imageLoad (ZirvamondEditor& e) { return e.imageLoad; }
};

/** One processor (its polling timer stopped, its first search over) in a fresh home, and the
    editors the test opens on it. Runs on the message thread.
*/
class EditorFixture : public ::testing::Test
{
protected:
    using Access = ZirvamondEditorTestAccess;

    void SetUp() override { processor = makeProcessor(); }

    void TearDown() override { processor.reset(); }

    static std::unique_ptr<VelmoraProcessor> makeProcessor()
    {
        auto p = std::make_unique<VelmoraProcessor>();
        p->stopPollingTimer();
        EXPECT_TRUE (
            waitFor ([&p] { return p->getGlobalData()->finderRunning == 0; }, std::chrono::seconds (20)))
            << "the first search never ended";
        return p;
    }

    GlobalData& global() { return *processor->getGlobalData(); }

    /** Leaves the instance as a search that found the unit at `address` does: the address in
        GlobalData and the link, connected, nobody waiting for a search.
    */
    void markConnectedTo (const std::string& address)
    {
        global().SetIP (address);
        processor->getTCPIP()->SetIP (address);
        global().awaitingDevice = 0;
        global().deviceConnected = 1;
    }

    static std::unique_ptr<ZirvamondEditor> openEditor (VelmoraProcessor& p)
    {
        return std::unique_ptr<ZirvamondEditor> (dynamic_cast<ZirvamondEditor*> (p.createEditor()));
    }

    /** Ticks the editor (pumping messages between ticks) until its pictures are handed out. */
    static bool waitForImages (ZirvamondEditor& editor)
    {
        return waitFor (
            [&editor]
            {
                pump (5);
                editor.runTimerTickNow();
                return ! editor.areImagesLoading();
            },
            std::chrono::seconds (60));
    }

    /** An editor with its pictures, on page n (set the way the pages are entered). */
    std::unique_ptr<ZirvamondEditor> editorOnPage (int n)
    {
        auto editor = openEditor (*processor);
        EXPECT_TRUE (waitForImages (*editor)) << "the pictures never arrived";
        editor->setState (n);
        return editor;
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    TempHome home;
    std::unique_ptr<VelmoraProcessor> processor;
};

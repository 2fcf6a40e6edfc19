#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DeviceDefinition;
class GlobalData;
class SafeAndLoad;
class Knob;
class MyImageButton;

/** The object a host instantiates once per plug-in instance.

    It processes no audio. It owns the whole object graph of one instance (product definition,
    shared record, files, the unit link, the parameters and the controls bound to them) and
    drives the unit link from a 20 ms timer on the message thread. Editors, pages and worker
    threads only borrow pointers to what it owns.

    Construction, the timer and destruction run on the message thread; the host may make the
    state calls on a thread of its choosing.
*/
class VelmoraProcessor : public juce::AudioProcessor,
                         private juce::Timer
{
public:
    VelmoraProcessor();
    ~VelmoraProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    /** Writes the host state block; leaves it empty until the knob sliders exist. Any thread. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores a host state block and marks it to be pushed to the unit. Any thread. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** Makes the knob sliders and their parameter attachments; later calls do nothing.
        Message thread.
    */
    void CreateKnobs();

    /** Fills `needleTable`: piecewise linear through six knots from -2.05 to 1.9. */
    void InitNeedleTable();

    //==============================================================================
    // Borrowed by the editor, the pages and the tests; owned here.
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameterTree; }
    GlobalData* getGlobalData() const noexcept { return globalData.get(); }
    DeviceDefinition* getDefinition() const noexcept { return definition.get(); }
    SafeAndLoad* getSafeAndLoad() const noexcept { return safeAndLoad.get(); }
    std::vector<std::unique_ptr<Knob>>& getKnobs() noexcept { return knobs; }
    juce::ImageButton* getSwitchButton (int k) const noexcept;
    MyImageButton* getPowerButton() const noexcept { return powerButton.get(); }
    float getNeedleAngle (int meterIndex) const noexcept { return needleTable[(size_t) meterIndex]; }
    bool isRestorePending() const noexcept { return restorePending != 0; }
    bool isEditorOpen() const noexcept { return editorOpen != 0; }

    static constexpr int numSwitches = 4;
    static constexpr int numControls = 20;

    //==============================================================================
    std::atomic<std::uint8_t> receiveRunning { 0 };

private:
    void timerCallback() override;

    std::unique_ptr<juce::ImageButton> createSwitchButton (const juce::String& componentName,
                                                           int k);
    std::unique_ptr<juce::XmlElement> createPresetRoot (bool forHostState) const;
    void applyKnobChild (const juce::XmlElement& child, int& outOfRangeCount);

    //==============================================================================
    std::string pendingRequest;
    juce::AudioProcessorValueTreeState parameterTree;
    std::chrono::steady_clock::time_point bypassSentTime {};
    std::atomic<std::uint8_t> restorePending { 0 };

    std::unique_ptr<GlobalData> globalData;
    std::unique_ptr<DeviceDefinition> definition;
    std::unique_ptr<SafeAndLoad> safeAndLoad;

    juce::Image powerImage1, powerImage0, switchOffImage, switchOnImage;
    std::unique_ptr<MyImageButton> powerButton;
    std::unique_ptr<juce::ImageButton> bypassButton, sc60Button, sc120Button, eqCompButton;

    std::atomic<std::uint8_t> editorOpen { 0 };
    juce::AudioProcessorEditor* editor = nullptr;
    std::atomic<int> emptyPolls { 0 };
    std::vector<std::unique_ptr<Knob>> knobs;
    std::atomic<std::uint8_t> timerBusy { 0 };
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> knobAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;

    std::array<float, numControls> currentValues {}, sentValues {};

    std::atomic<std::uint8_t> knobsCreated { 0 };
    std::atomic<std::uint8_t> valuesRead { 0 };
    std::atomic<std::uint8_t> searchStarted { 0 };
    std::atomic<std::uint8_t> timerStopped { 0 };
    std::array<float, 256> needleTable {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraProcessor)
};

/*
 * Loads one plug-in file through JUCE's VST3 or VST2 hosting and runs checks on the resulting
 * instance, each printing its result through HostChecks::report and returning whether it passed.
 * load() must run first: it fills the description and the instance that every other check uses,
 * and createInstance() reuses that description for the extra instances of the state and
 * back-to-back checks. Editor checks show the editor in a desktop window, pump the message loop
 * for bounded times, and judge its pages from screen grabs of the editor's area, while other
 * checks drive audio or automation from worker threads.
 */
#include "PluginCheck.h"

#include "HostChecks.h"
#include "ScreenGrab.h"

#include <pluginterfaces/vst2.x/aeffect.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <iostream>
#include <limits>

using HostChecks::report;

// Both formats are registered so that load() can try each in turn; the format manager takes
// ownership of the new format objects.
PluginCheck::PluginCheck (const juce::String& pluginPath)
    : path (pluginPath)
{
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::VSTPluginFormat());
}

// Builds a fresh instance from the description load() stored, with the class's sample rate and
// block size; on failure it returns null and fills error. Callers own the result.
std::unique_ptr<juce::AudioPluginInstance> PluginCheck::createInstance (juce::String& error)
{
    return formats.createPluginInstance (description, sampleRate, blockSize, error);
}

// Takes the first registered format that both claims the file and finds at least one type in it,
// and keeps that format's first type. A file holding several types still loads, but the check then
// fails.
bool PluginCheck::load()
{
    for (auto* format : formats.getFormats())
    {
        // A cheap test on the path alone, made before the format opens the file.
        if (! format->fileMightContainThisPluginType (path))
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, path);

        if (found.isEmpty())
            continue;

        description = *found.getFirst();
        juce::String error;
        plugin = createInstance (error);

        // A format that found a type but could not build an instance ends the search with a
        // failure instead of trying the next format.
        if (plugin == nullptr)
            return report (false, "load " + path + ": " + error);

        // The VST3 component hands out a guarded IComponent of its own: hosts must still see one.
        return report (found.size() == 1, "load " + description.pluginFormatName + " \"" + description.name
                                              + "\" version " + description.version + " (" + juce::String (found.size())
                                              + " plug-in in the file)");
    }

    // Reached only when no format both claimed the file and found a type in it.
    return report (false, "load " + path + ": no format recognises this file");
}

// Prints every parameter with its index, its name cut to 64 characters, host ID, default, current
// value and a bool mark; it checks nothing. Parameters that are not hosted parameters print an
// empty ID.
void PluginCheck::listParameters()
{
    const auto& parameters = plugin->getParameters();

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i];
        juce::String id;

        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            id = hosted->getParameterID();

        std::cout << "     parameter " << i << " \"" << p->getName (64) << "\" id " << id << " default "
                  << p->getDefaultValue() << " value " << p->getValue() << (p->isBoolean() ? " bool" : "")
                  << std::endl;
    }
}

bool PluginCheck::checkParameterCount (int expected)
{
    const auto count = plugin->getParameters().size();
    return report (count == expected,
                   "parameters: " + juce::String (count) + ", expected " + juce::String (expected));
}

bool PluginCheck::checkClientBypassParameter()
{
    const auto& parameters = plugin->getParameters();
    // An instance without parameters gives null here, which dynamic_cast passes through, so the
    // check fails instead of dereferencing nothing.
    auto* last = parameters.isEmpty() ? nullptr : parameters.getLast();
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (last);
    // juce::String of an integer prints it in decimal, so the ID is compared as the decimal text
    // of the four-character code.
    const auto bypassId = juce::String ((juce::uint32) 0x62797073); // 'byps'

    const bool ok =
        hosted != nullptr && hosted->getName (64) == "Bypass" && hosted->getParameterID() == bypassId;
    return report (ok, "last parameter is the client's \"Bypass\" with ID 'byps'");
}

bool PluginCheck::checkChannels (int inputs, int outputs)
{
    juce::String counts = "instance " + juce::String (plugin->getTotalNumInputChannels()) + " in, "
                          + juce::String (plugin->getTotalNumOutputChannels()) + " out";
    // For VST3 these counts alone decide; for VST2 the announcement in the AEffect must match as
    // well.
    bool ok = plugin->getTotalNumInputChannels() == inputs && plugin->getTotalNumOutputChannels() == outputs;

    // JUCE's host makes its buses from the plug-in's pins; what a VST2 host sizes its track
    // by is the plug-in's own announcement in its AEffect.
    if (description.pluginFormatName == "VST")
    {
        struct EffectOf : juce::ExtensionsVisitor
        {
            // getExtensions calls this only for a VST2 client; for any other kind the pointer
            // stays null and the VST2 part of the check fails.
            void visitVSTClient (const VSTClient& client) override { effect = client.getAEffectPtr(); }
            const AEffect* effect = nullptr;
        } visitor;

        plugin->getExtensions (visitor);
        const auto* effect = visitor.effect;
        ok = ok && effect != nullptr && effect->numInputs == inputs && effect->numOutputs == outputs;
        counts << "; the plug-in announces "
               << (effect != nullptr ? juce::String (effect->numInputs) + " in, " + juce::String (effect->numOutputs)
                                     : juce::String ("nothing"))
               << " out";
    }

    return report (ok, "channels: " + counts + "; expected " + juce::String (inputs) + " in, "
                           + juce::String (outputs) + " out");
}

namespace
{
double processCpuSeconds()
{
    timespec now {};
    ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    // Seconds plus nanoseconds as one number; e.g. 3 s and 250000000 ns give 3.25.
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

/** CPU seconds the whole process used while the host's message loop ran for `seconds`. */
double cpuWhileIdle (double seconds)
{
    const auto start = processCpuSeconds();
    // Runs the loop for the whole window whether or not messages arrive, so the CPU cost of the
    // instance's timers during that time is counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));
    return processCpuSeconds() - start;
}
} // namespace

// Compares idle CPU use before and after NaN is written to the first nine parameters, to catch an
// instance that starts spinning on a value that is not a number. An instance with fewer parameters
// gets NaN on as many as it has.
bool PluginCheck::checkNanKeepsItIdle()
{
    constexpr double window = 2.0;
    constexpr int knobParameters = 9;

    // Settle first: the instance's first ticks and its search for a unit are not idle time.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    const auto before = cpuWhileIdle (window);

    const auto& parameters = plugin->getParameters();
    for (int i = 0; i < knobParameters && i < parameters.size(); ++i)
    {
        // Each write is wrapped in a gesture, as a host does when the user turns a knob.
        parameters[i]->beginChangeGesture();
        parameters[i]->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        parameters[i]->endChangeGesture();
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    const auto after = cpuWhileIdle (window);

    // A spinning message thread costs a whole core: the window's full length.
    const bool ok = after < 0.5 * window && after < before + 0.25 * window;
    return report (ok, "CPU time of the idle instance over " + juce::String (window, 1) + " s: "
                           + juce::String (before, 3) + " s, after NaN on every knob parameter "
                           + juce::String (after, 3) + " s");
}

bool PluginCheck::checkAudioPassesUnchanged()
{
    // Two inputs and two outputs are set before prepareToPlay so the instance is prepared for the
    // stereo buffers below.
    plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize), original (2, blockSize);
    // Fixed seed, so each run feeds the same noise in -1..1.
    juce::Random random (4029);
    juce::MidiBuffer midi;
    bool same = true;

    // Stops at the first block that differs; the comparison is bitwise, so any change of a sample,
    // however small, fails.
    for (int block = 0; block < 8 && same; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                original.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

        // Processed in place on a copy, so original keeps the input for the comparison.
        buffer.makeCopyOf (original);
        plugin->processBlock (buffer, midi);

        for (int ch = 0; ch < 2 && same; ++ch)
            same = std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch),
                                sizeof (float) * (size_t) blockSize)
                   == 0;
    }

    plugin->releaseResources();
    return report (same, "audio passes unchanged (8 blocks of 512 stereo samples)");
}

// Saves the state, loads it into a second, fresh instance and saves that again; the two byte
// blocks must be equal. An empty state fails at once, since an empty round trip would show
// nothing.
bool PluginCheck::checkStateRoundTrip()
{
    juce::MemoryBlock first, second;
    plugin->getStateInformation (first);

    if (! report (first.getSize() > 0,
                  "state is not empty (" + juce::String ((int) first.getSize()) + " bytes)"))
        return false;

    juce::String error;
    auto other = createInstance (error);

    if (other == nullptr)
        return report (false, "second instance for the state round trip: " + error);

    other->setStateInformation (first.getData(), (int) first.getSize());
    other->getStateInformation (second);
    // The second instance is destroyed before the comparison; only its saved bytes are kept.
    other.reset();

    return report (first == second, "state bytes identical after a round trip");
}

// Each instance is destroyed at the end of its loop round, before the next is made, so one extra
// instance at most lives beside the loaded one; the first failure ends the check.
bool PluginCheck::checkBackToBack (int instances)
{
    for (int i = 0; i < instances; ++i)
    {
        juce::String error;
        auto instance = createInstance (error);

        if (instance == nullptr)
            return report (false, "back-to-back instance " + juce::String (i) + ": " + error);
    }

    return report (true, juce::String (instances) + " instances created and destroyed back to back");
}

namespace
{
/** The window a DAW puts a plug-in's editor in. */
class HostWindow : public juce::DocumentWindow
{
public:
    // The editor is not owned by the window, and the true argument sizes the window to fit it.
    explicit HostWindow (juce::AudioProcessorEditor& editor)
        : DocumentWindow ("Velmora", juce::Colours::darkgrey, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (false);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    // Detaches the editor before the window goes, because the editor's lifetime belongs to the
    // caller.
    ~HostWindow() override { clearContentComponent(); }

    // Empty, so the close button does nothing and only the owning scope closes the window.
    void closeButtonPressed() override {}
};

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs a body again and again on a thread of its own until stopped, as a host's audio or
    automation thread does while the user works in the editor.
*/
class BusyThread : public juce::Thread
{
public:
    BusyThread (const juce::String& name, std::function<void()> bodyToRun)
        : Thread (name),
          body (std::move (bodyToRun))
    {
        // Starts in the constructor, so the body may already run before the constructor returns.
        startThread();
    }

    // Asks the thread to exit and waits up to 5 s for the current round of the body to end.
    ~BusyThread() override { stopThread (5000); }

    void run() override
    {
        while (! threadShouldExit())
        {
            body();
            // Counts finished rounds; checks read it to show the body ran at least once while the
            // editor was open.
            ++rounds;
        }
    }

    std::atomic<int> rounds { 0 };

private:
    std::function<void()> body;
};
} // namespace

// Creates the editor, shows it in a window for the given time while the message loop runs, then
// closes window and editor in that order. Returns false only when the plug-in gives no editor; 0
// ms closes it without pumping at all.
bool PluginCheck::openEditorInWindow (int showMilliseconds)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());

    if (editor == nullptr)
        return false;

    {
        HostWindow window (*editor);
        pump (showMilliseconds);
    }

    editor.reset();
    return true;
}

namespace
{
/** Counts the pixels of a snapshot inside a rectangle on the 800 x 145 base that pass a test;
    the rectangle is scaled by the editor's size factor.
*/
int countPixels (const juce::Image& image, juce::Rectangle<int> base,
                 const std::function<bool (juce::Colour)>& test)
{
    // Scale from the snapshot width against the 800 pixel base; e.g. a 1600 pixel wide snapshot
    // turns { 10, 10, 300, 20 } into { 20, 20, 600, 40 }.
    const float k = (float) image.getWidth() / 800.0f;
    const auto area = base.toFloat().transformedBy (juce::AffineTransform::scale (k)).toNearestInt();
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += test (image.getPixelAt (x, y)) ? 1 : 0;

    return count;
}

/** What the screen shows where the editor is: the plug-in draws into an X window of its own,
    which a snapshot of the host's components would leave out.
*/
juce::Image snapshotOf (juce::AudioProcessorEditor& editor)
{
    const auto area = editor.getScreenBounds();
    const auto pixels = ScreenGrab::grab (area.getX(), area.getY(), area.getWidth(), area.getHeight());

    // A grab that does not hold exactly width times height pixels gives an invalid image, which
    // every page test treats as not seen.
    if (pixels.size() != (size_t) area.getWidth() * (size_t) area.getHeight())
        return {};

    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            image.setPixelAt (x, y,
                              juce::Colour (pixels[(size_t) y * (size_t) area.getWidth() + (size_t) x]));

    return image;
}
} // namespace

// Grabs the screen every 50 ms for up to 30 s, until the not-found page shows; the connecting page
// counts only from a grab that was not already the not-found page. Both pages must have been seen.
bool PluginCheck::checkEditorPages()
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());

    if (editor == nullptr)
        return report (false, "an editor for the page check");

    HostWindow window (*editor);

    // The loading animation on black (the connecting page looks the same) until the search
    // has ended; no unit answers here, so then the not-found page, white with the sad face.
    const auto isBlack = [] (juce::Colour c) { return c.getPerceivedBrightness() < 0.05f; };
    const auto isLit = [] (juce::Colour c) { return c.getPerceivedBrightness() > 0.3f; };
    const auto isWhite = [] (juce::Colour c) { return c == juce::Colour (0xffffffff); };
    const auto isDark = [] (juce::Colour c) { return c.getPerceivedBrightness() < 0.5f; };
    const auto any = [] (juce::Colour) { return true; };

    // Connecting page: every pixel of a 300 by 120 base area is black, and more than 100 pixels of
    // the square beside it are lit by the loading animation.
    const auto showsConnecting = [&] (const juce::Image& image)
    {
        return image.isValid()
               && countPixels (image, { 10, 10, 300, 120 }, isBlack)
                      == countPixels (image, { 10, 10, 300, 120 }, any)
               && countPixels (image, { 350, 10, 100, 100 }, isLit) > 100;
    };
    // Not-found page: a 300 by 20 strip is entirely opaque white, and more than 100 pixels of the
    // square beside it are dark where the face is.
    const auto showsNotFound = [&] (const juce::Image& image)
    {
        return image.isValid()
               && countPixels (image, { 10, 10, 300, 20 }, isWhite)
                      == countPixels (image, { 10, 10, 300, 20 }, any)
               && countPixels (image, { 360, 10, 80, 80 }, isDark) > 100;
    };

    bool sawConnecting = false, sawNotFound = false;
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;

    while (! sawNotFound && juce::Time::getMillisecondCounter() < deadline)
    {
        pump (50);
        const auto image = snapshotOf (*editor);
        sawNotFound = showsNotFound (image);
        sawConnecting = sawConnecting || (! sawNotFound && showsConnecting (image));
    }

    bool ok =
        report (sawConnecting, "editor opens on the connecting page: black, with the loading animation");
    // report runs before the && with the earlier result, so both lines print even when the first
    // check fails.
    ok = report (sawNotFound,
                 "without a unit the editor then shows the not-found page: white, with the sad face")
         && ok;
    return ok;
}

bool PluginCheck::checkEditor()
{
    if (! report (plugin->hasEditor(), "the plug-in offers an editor"))
        return false;

    // Its result is kept apart and joined only at the return, so the window checks below run even
    // when the pages were not seen.
    const bool pagesOk = checkEditorPages();
    bool ok = true;

    // The first opening is shown for 1.5 s, the others for 200 ms; the first failed opening ends
    // the loop.
    for (int round = 0; round < 5 && ok; ++round)
        ok = openEditorInWindow (round == 0 ? 1500 : 200);

    ok = report (ok, "editor opened in a window and closed, 5 times") && ok;

    // Closed before its pictures can have been decoded.
    bool closedEarly = true;
    for (int round = 0; round < 3 && closedEarly; ++round)
        closedEarly = openEditorInWindow (0);

    ok = report (closedEarly, "editor closed at once after opening, 3 times") && ok;

    // Prepared for stereo so processBlock on the audio thread runs on a prepared instance;
    // releaseResources at the end undoes it.
    plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);

    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // Processes a cleared stereo block about every millisecond until the BusyThread destructor
        // stops it at the end of this scope, after the editor window has closed.
        BusyThread audio ("audio",
                          [&]
                          {
                              buffer.clear();
                              plugin->processBlock (buffer, midi);
                              juce::Thread::sleep (1);
                          });

        const bool opened = openEditorInWindow (800);
        // rounds above 0 shows the audio thread ran at least once while the editor existed.
        ok = report (opened && audio.rounds > 0,
                     "editor opened and closed while audio is processed on another thread")
             && ok;
    }

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());

        if (editor != nullptr)
        {
            HostWindow window (*editor);
            const auto& parameters = plugin->getParameters();
            juce::Random random (1616);

            // Writes a random value to every parameter about every 2 ms from a thread other than
            // the message thread while the loop serves the editor; the random generator is used
            // only from that thread.
            BusyThread automation ("automation",
                                   [&]
                                   {
                                       for (auto* p : parameters)
                                       {
                                           p->beginChangeGesture();
                                           p->setValueNotifyingHost (random.nextFloat());
                                           p->endChangeGesture();
                                       }
                                       juce::Thread::sleep (2);
                                   });

            pump (1000);
            // Stopped before rounds is read, so the count is final; otherwise it would stop only
            // at the end of the scope, still before the window and editor are destroyed.
            automation.stopThread (5000);
            ok = report (automation.rounds > 0,
                         "parameters automated from another thread while the editor shows")
                 && ok;
        }
        else
        {
            ok = report (false, "editor for the automation check") && ok;
        }
    }

    plugin->releaseResources();
    return ok && pagesOk;
}

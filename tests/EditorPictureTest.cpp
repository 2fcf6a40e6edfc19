// Each page rendered with createComponentSnapshot, checked at pixels that prove the page, and
// written as PNG into the build folder for a person to look at.
#include "Controls/MyImageButton.h"
#include "Editor/PresetMain.h"
#include "Network/TCPIP.h"
#include "support/EditorFixture.h"
#include "support/LoopbackUnit.h"

#include "UnitSim.h"

#include "VelmoraImages.h"

#include <set>
#include <typeinfo>

namespace
{
class EditorPictureTest : public EditorFixture
{
protected:
    juce::Image snapshot (ZirvamondEditor& editor, const char* name)
    {
        auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

        const auto folder = juce::File (VELMORA_SNAPSHOT_DIR);
        folder.createDirectory();
        const auto file = folder.getChildFile (juce::String (name) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return image;
    }

    static bool isGrey (juce::Colour c, int tolerance = 6)
    {
        return std::abs (c.getRed() - c.getGreen()) <= tolerance
               && std::abs (c.getGreen() - c.getBlue()) <= tolerance;
    }

    static bool near (juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance
               && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    /** The front panel picture's colour at an editor pixel (the picture is stretched over the
        whole editor), averaged over the picture pixels behind it.
    */
    static juce::Colour panelColourAt (const juce::Image& front, const ZirvamondEditor& editor, int x, int y)
    {
        const float sx = (float) front.getWidth() / (float) editor.getWidth();
        const float sy = (float) front.getHeight() / (float) editor.getHeight();
        return front.getPixelAt ((int) (((float) x + 0.5f) * sx), (int) (((float) y + 0.5f) * sy));
    }
};

// The connecting page must be black with the loading animation's frame in its place.
TEST_F (EditorPictureTest, ConnectingPageShowsTheLoadingFrame)
{
    auto editor = editorOnPage (2);
    const auto image = snapshot (*editor, "page2-connecting");
    const auto knob = Access::loadingKnob (*editor)->getBounds();

    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xff000000));

    int lit = 0;
    for (int y = knob.getY(); y < knob.getBottom(); y += 2)
        for (int x = knob.getX(); x < knob.getRight(); x += 2)
            lit += image.getPixelAt (x, y).getBrightness() > 0.3f ? 1 : 0;

    EXPECT_GT (lit, 20) << "no loading frame drawn";
}

// Page 5 must be white with the sad face, not the panel.
TEST_F (EditorPictureTest, NotFoundPageShowsTheSadFace)
{
    auto editor = editorOnPage (5);
    editor->runTimerTickNow();
    const auto image = snapshot (*editor, "page5-not-found");

    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xffffffff));
    EXPECT_EQ (image.getPixelAt (editor->getWidth() - 5, editor->getHeight() / 2), juce::Colour (0xffffffff));

    // The face is inside (360, 10, 80, 80) at k = 1.1: something other than white there.
    int drawn = 0;
    for (int y = 11; y < 99; y += 2)
        for (int x = 396; x < 484; x += 2)
            drawn += image.getPixelAt (x, y) != juce::Colour (0xffffffff) ? 1 : 0;

    EXPECT_GT (drawn, 100) << "no sad face";
}

// The front panel must show the panel picture, the needle in front of it, and each knob
// the frame of its value.
TEST_F (EditorPictureTest, FrontPanelShowsPanelNeedleAndKnobFrames)
{
    auto editor = editorOnPage (4);
    auto& knobs = processor->getKnobs();
    knobs[0]->setValue (0.0, juce::dontSendNotification);
    knobs[1]->setValue (1.0, juce::dontSendNotification);
    global().needleAngle = 0.0f;
    editor->runTimerTickNow();

    const auto image = snapshot (*editor, "page4-front-panel");
    const auto front = juce::ImageFileFormat::loadFrom (VelmoraImages::VelmoraFront_png,
                                                        (size_t) VelmoraImages::VelmoraFront_pngSize);

    // Points of the panel away from every control: the picture itself shows there.
    for (auto p : { juce::Point<int> (30, 80), juce::Point<int> (780, 40), juce::Point<int> (300, 150) })
        EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), panelColourAt (front, *editor, p.x, p.y), 24))
            << "panel pixel at " << p.x << "," << p.y;

    // The needle (white, upright at angle 0) in front of the panel and behind the bezel.
    const auto needle = Access::needle (*editor)->getBounds();
    int white = 0;
    for (int y = needle.getY() + 2; y < needle.getBottom() - 2; ++y)
        white += image.getPixelAt (needle.getX(), y).getBrightness() > 0.9f ? 1 : 0;
    EXPECT_GT (white, needle.getHeight() / 2) << "needle hidden";

    // Knob 0 at its minimum shows frame 0, knob 1 at its maximum the last frame: compare the
    // knob's centre with the centre of that frame in the strip.
    auto* look = Access::knobLook (*editor);
    ASSERT_NE (look, nullptr);

    for (int k : { 0, 1 })
    {
        const int frame = k == 0 ? 0 : look->frameCount - 1;
        const auto b = knobs[(size_t) k]->getBounds();

        // A point on the knob's rim at the pointer's side, where frames differ most.
        for (auto rel : { juce::Point<float> (0.5f, 0.2f), juce::Point<float> (0.3f, 0.7f),
                          juce::Point<float> (0.7f, 0.7f) })
        {
            const auto expected = look->strip.getPixelAt ((int) (rel.x * (float) look->frameWidth),
                                                          frame * look->frameHeight
                                                              + (int) (rel.y * (float) look->frameHeight));
            const auto drawn = image.getPixelAt (b.getX() + (int) (rel.x * (float) b.getWidth()),
                                                 b.getY() + (int) (rel.y * (float) b.getHeight()));

            if (expected.getAlpha() > 200)
                EXPECT_TRUE (near (drawn, expected, 60))
                    << "knob " << k << " at " << rel.x << "," << rel.y << ": drawn "
                    << drawn.toDisplayString (true) << " strip " << expected.toDisplayString (true);
        }
    }

    // The two knobs show different frames.
    const auto b0 = knobs[0]->getBounds();
    const auto b1 = knobs[1]->getBounds();
    int differ = 0;
    for (int y = 0; y < b0.getHeight(); y += 2)
        for (int x = 0; x < b0.getWidth(); x += 2)
            differ += near (image.getPixelAt (b0.getX() + x, b0.getY() + y),
                            image.getPixelAt (b1.getX() + x, b1.getY() + y), 30)
                          ? 0
                          : 1;
    EXPECT_GT (differ, 10) << "minimum and maximum draw the same frame";
}

// Switched off, the front panel must be drawn grey.
TEST_F (EditorPictureTest, SwitchedOffPanelIsGrey)
{
    auto editor = editorOnPage (4);
    global().deactivated = 1;
    editor->runTimerTickNow();
    const auto image = snapshot (*editor, "page4-switched-off");

    // The red end of the meter scale in the picture becomes grey.
    const auto front = juce::ImageFileFormat::loadFrom (VelmoraImages::VelmoraFront_png,
                                                        (size_t) VelmoraImages::VelmoraFront_pngSize);
    int colouredInPicture = 0, colouredDrawn = 0;

    for (int y = 0; y < editor->getHeight(); y += 3)
    {
        for (int x = 0; x < editor->getWidth(); x += 3)
        {
            colouredInPicture += isGrey (panelColourAt (front, *editor, x, y), 30) ? 0 : 1;
            colouredDrawn += isGrey (image.getPixelAt (x, y), 30) ? 0 : 1;
        }
    }

    EXPECT_GT (colouredInPicture, 0) << "the panel picture has colour";
    EXPECT_EQ (colouredDrawn, 0) << "switched off, nothing is coloured";
}

// Page 30 shows the preset browser over the whole editor, with "Home" on top of it; other
// pages hide it.
TEST_F (EditorPictureTest, PresetPageShowsTheBrowserWithHome)
{
    auto editor = editorOnPage (4);
    PresetMain* browser = nullptr;

    for (auto* child : editor->getChildren())
        if (auto* p = dynamic_cast<PresetMain*> (child))
            browser = p;

    ASSERT_NE (browser, nullptr);
    EXPECT_FALSE (browser->isVisible());

    Access::presetsButton (*editor)->triggerClick();
    pump (10);
    ASSERT_EQ (editor->getPage(), 30);
    const auto image = snapshot (*editor, "page30-presets");

    EXPECT_TRUE (browser->isVisible());
    EXPECT_TRUE (browser->getBounds().contains (editor->getLocalBounds()));
    EXPECT_NE (image.getPixelAt (400, 100), juce::Colour (0xff000000)) << "the browser's own background";
    EXPECT_GT (editor->getIndexOfChildComponent (Access::homeButton (*editor)),
               editor->getIndexOfChildComponent (browser))
        << "Home lies above the browser";
}
} // namespace

namespace
{
// A unit with too old firmware must get a notice a user can read on the front panel; with
// current firmware the panel shows no notice.
TEST_F (EditorPictureTest, FirmwareNoticeReadsOnTheFrontPanel)
{
    struct Case
    {
        const char* firmware;
        bool notice;
    } cases[] = { { "1.4.016", true }, { "1.4.017", false } };

    std::vector<juce::Image> images;

    for (const auto& c : cases)
    {
        UnitSim::Config config;
        config.firmware = c.firmware;
        auto unit = startTestUnit (config);
        ASSERT_NE (unit, nullptr);

        processor = makeProcessor();
        markConnectedTo (unit->getAddress());

        auto editor = openEditor (*processor);
        ASSERT_TRUE (waitForImages (*editor)) << c.firmware;
        editor->runTimerTickNow();
        ASSERT_EQ (editor->getPage(), 4) << c.firmware;

        const auto image = snapshot (*editor, c.notice ? "page4-firmware-notice" : "page4-current-firmware");
        images.push_back (image);

        auto* label = Access::firmwareLabel (*editor);
        EXPECT_EQ (label->isVisible(), c.notice) << c.firmware;

        if (! c.notice)
            continue;

        EXPECT_TRUE (label->getText().containsIgnoreCase ("firmware")) << label->getText();

        // Light text on a dark plate: many light pixels, most of the rest dark.
        const auto area = label->getBounds();
        int lightPixels = 0, darkPixels = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const float b = image.getPixelAt (x, y).getPerceivedBrightness();
                lightPixels += b > 0.75f ? 1 : 0;
                darkPixels += b < 0.25f ? 1 : 0;
            }

        const int all = area.getWidth() * area.getHeight();
        EXPECT_GT (lightPixels, all / 20) << "too little text";
        EXPECT_GT (darkPixels, all / 2) << "no dark plate behind the text";

        // It covers nothing the front panel shows over its picture: no switch, knob, power
        // button, meter, mark or label.
        std::set<juce::Component*> looked;
        for (auto* c2 : editor->getChildren())
        {
            if (c2 == label || ! c2->isVisible() || c2 == Access::frontPanel (*editor)
                || c2 == Access::frontPanelGrey (*editor))
                continue;

            looked.insert (c2);
            EXPECT_FALSE (c2->getBounds().intersects (area))
                << typeid (*c2).name() << " \"" << c2->getName() << "\" at " << c2->getBounds().toString();
        }

        for (auto* control :
             { static_cast<juce::Component*> (processor->getPowerButton()), Access::needle (*editor),
               Access::meterBezel (*editor), static_cast<juce::Component*> (processor->getKnobs()[0].get()) })
            EXPECT_EQ (looked.count (control), 1u) << "a control of the front panel was not looked at";

        editor.reset();
        processor.reset();
    }

    ASSERT_EQ (images.size(), 2u);
    int differ = 0;
    for (int y = 0; y < images[0].getHeight(); ++y)
        for (int x = 0; x < images[0].getWidth(); ++x)
            differ += images[0].getPixelAt (x, y) != images[1].getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differ, 500) << "old and current firmware look the same";
}
} // namespace

#include "Core/GlobalData.h"
#include "Core/VelmoraDefinition.h"
#include "Controls/MyImageButton.h"

#include "VelmoraImages.h"

#include <gtest/gtest.h>

namespace
{
juce::MouseEvent mouseDownOn (juce::Component& component)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> where (5.0f, 5.0f);
    const auto now = juce::Time::getCurrentTime();
    return { source,     where,      {},  1.0f,  0.0f, 0.0f, 0.0f, 0.0f,
             &component, &component, now, where, now,  1,    false };
}

class MyImageButtonTest : public ::testing::Test
{
protected:
    MyImageButtonTest()
        : definition(),
          global (&definition),
          offImage (
              juce::ImageFileFormat::loadFrom (VelmoraImages::PowerOff_png, VelmoraImages::PowerOff_pngSize)),
          onImage (
              juce::ImageFileFormat::loadFrom (VelmoraImages::PowerOn_png, VelmoraImages::PowerOn_pngSize))
    {
    }

    void click (MyImageButton& button) { button.mouseDown (mouseDownOn (button)); }

    /** The colour the button paints at a point inside its picture. */
    static juce::Colour paintedAt (MyImageButton& button, int x, int y)
    {
        button.setSize (236, 236);
        return button.createComponentSnapshot (button.getLocalBounds()).getPixelAt (x, y);
    }

    VelmoraDefinition definition;
    GlobalData global;
    juce::Image offImage, onImage;
};
} // namespace

// The power button must switch the link off and on through GlobalData, ask the polling loop
// to resend when it comes back on, and draw the grey picture while the link is off.
TEST_F (MyImageButtonTest, PowerButtonTogglesTheLinkAndGreysOut)
{
    MyImageButton power (offImage, onImage, &global, 2);
    const auto colouredOn = paintedAt (power, 75, 75);

    click (power);
    EXPECT_EQ (power.state.load(), 1);
    EXPECT_EQ (global.deactivated.load(), 1);
    EXPECT_EQ (global.reactivated.load(), 0);
    EXPECT_EQ (global.editorRepaintFromButton.load(), 1);

    const auto greyOff = paintedAt (power, 75, 75);
    EXPECT_EQ (greyOff.getRed(), greyOff.getGreen()) << "the switched-off lamp is drawn grey";
    EXPECT_EQ (greyOff.getGreen(), greyOff.getBlue());

    global.editorRepaintFromButton = 0;
    click (power);
    EXPECT_EQ (power.state.load(), 0);
    EXPECT_EQ (global.deactivated.load(), 0);
    EXPECT_EQ (global.reactivated.load(), 1);
    EXPECT_EQ (global.editorRepaintFromButton.load(), 1);
    EXPECT_EQ (paintedAt (power, 75, 75), colouredOn);

    // The lamp pictures are smaller than the switch pictures: the rest stays transparent.
    EXPECT_EQ (paintedAt (power, 200, 200).getAlpha(), 0);
}

// Each switch type writes its own entry of buttonState and raises its changed flag, and only
// the power button asks the editor to lay out again.
TEST_F (MyImageButtonTest, SwitchTypesWriteTheirOwnEntry)
{
    struct
    {
        int type;
        size_t entry;
    } cases[] = { { 1, 0 }, { 3, 1 }, { 4, 2 }, { 5, 3 } };

    for (const auto& c : cases)
    {
        GlobalData fresh (&definition);
        MyImageButton button (offImage, onImage, &fresh, c.type);

        button.mouseDown (mouseDownOn (button));
        for (size_t k = 0; k < 4; ++k)
        {
            EXPECT_EQ (fresh.buttonState[k].load(), k == c.entry ? 1 : 0)
                << "type " << c.type << " entry " << k;
            EXPECT_EQ (fresh.buttonChanged[k].load(), k == c.entry ? 1 : 0)
                << "type " << c.type << " entry " << k;
        }
        EXPECT_EQ (fresh.editorRepaintFromButton.load(), 0) << "type " << c.type;
        EXPECT_EQ (fresh.deactivated.load(), 0) << "type " << c.type;

        button.mouseDown (mouseDownOn (button));
        EXPECT_EQ (fresh.buttonState[c.entry].load(), 0) << "type " << c.type;
    }
}

// A disabled button must neither change nor write anything.
TEST_F (MyImageButtonTest, DisabledButtonIgnoresClicks)
{
    MyImageButton power (offImage, onImage, &global, 2);
    power.setEnabled (false);
    click (power);

    EXPECT_EQ (power.state.load(), 0);
    EXPECT_EQ (global.deactivated.load(), 0);
    EXPECT_EQ (global.editorRepaintFromButton.load(), 0);
}

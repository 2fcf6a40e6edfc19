#pragma once

#include <cstdint>
#include <vector>

/** Reads what the X display shows in a rectangle of the screen, child windows included: the
    plug-in draws its editor into an X window of its own, which a snapshot of the host's
    components does not contain. Opens a connection of its own to $DISPLAY.
*/
namespace ScreenGrab
{
/** @returns width * height pixels as 0xAARRGGBB (alpha 0xff), row by row; empty when the
              display cannot be opened or the rectangle lies outside the screen
*/
std::vector<uint32_t> grab (int x, int y, int width, int height);
} // namespace ScreenGrab

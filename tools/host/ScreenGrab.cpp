/*
 * Copies a rectangle of the X screen into opaque 0xAARRGGBB pixels: each call opens its own
 * display connection, reads the root window with XGetImage, converts every pixel, and frees the
 * image and the connection before it returns.
 */
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ScreenGrab
{
std::vector<uint32_t> grab (int x, int y, int width, int height)
{
    std::vector<uint32_t> pixels;

    if (width <= 0 || height <= 0)
        return pixels;

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return pixels;

    // The root window holds what the screen shows, every mapped window on top included.
    XImage* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width,
                               (unsigned) height, AllPlanes, ZPixmap);

    // XGetImage fails on a rectangle outside the screen, and the result then stays empty.
    if (image != nullptr)
    {
        pixels.reserve ((size_t) width * (size_t) height);

        // Only the low 24 bits of each pixel are kept, and alpha is forced to 0xff.
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col)
                pixels.push_back (0xff000000u | (uint32_t) (XGetPixel (image, col, row) & 0xffffffu));

        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return pixels;
}
} // namespace ScreenGrab

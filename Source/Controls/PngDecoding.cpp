#include "PngDecoding.h"

#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

// libpng's C functions are declared once in the plug-in: where JUCE's image loader, built
// against the system's libpng, declares them (with C linkage, inside its own namespace). A
// second, global declaration would give the same functions parameter types of another
// namespace, which the link-time optimiser reports as a broken one-definition rule. The C
// headers png.h includes are included above, so that none of them lands in the namespace.
namespace juce::pnglibNamespace
{
extern "C"
{
#include <png.h>
}
} // namespace juce::pnglibNamespace

namespace PngDecoding
{
using namespace juce::pnglibNamespace;

namespace
{
struct Source
{
    const unsigned char* data;
    size_t size;
    size_t at;
};

void readFromMemory (png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*> (png_get_io_ptr (png));

    if (length > source->size - source->at)
        png_error (png, "truncated");

    std::memcpy (out, source->data + source->at, length);
    source->at += length;
}

void onError (png_structp png, png_const_charp)
{
    png_longjmp (png, 1);
}

void onWarning (png_structp, png_const_charp) {}

enum class Outcome
{
    done,
    stopped,
    bad
};

struct Layout
{
    png_uint_32 width = 0, height = 0;
    bool hasAlpha = false;
};

// Reads every row into rows (RGBA, 4 bytes per pixel), with the transforms JUCE's decoder
// sets. Only plain data lives here: libpng leaves by longjmp on bad data.
Outcome readRows (png_structp png, png_infop info, Source& source, Layout& layout,
                  std::vector<unsigned char>& rows, const std::function<bool()>& shouldStop)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return Outcome::bad;

    png_set_read_fn (png, &source, readFromMemory);
    png_read_info (png, info);

    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR (png, info, &layout.width, &layout.height, &bitDepth, &colourType, &interlace, nullptr,
                  nullptr);

    if (bitDepth == 16)
        png_set_strip_16 (png);

    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8)
        png_set_expand (png);

    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb (png);

    png_bytep transAlpha = nullptr;
    png_color_16p transColour = nullptr;
    int numTrans = 0;
    png_get_tRNS (png, info, &transAlpha, &numTrans, &transColour);

    if (png_get_valid (png, info, PNG_INFO_tRNS) != 0)
        png_set_expand (png);

    png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling (png);
    png_read_update_info (png, info);

    layout.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || numTrans != 0;
    const size_t stride = (size_t) layout.width * 4;
    rows.assign (stride * layout.height, 0);

    for (int pass = 0; pass < passes; ++pass)
    {
        for (png_uint_32 y = 0; y < layout.height; ++y)
        {
            if (shouldStop != nullptr && shouldStop())
                return Outcome::stopped;

            png_read_row (png, rows.data() + stride * y, nullptr);
        }
    }

    png_read_end (png, nullptr);
    return Outcome::done;
}
} // namespace

bool isPng (const void* data, size_t numBytes)
{
    return data != nullptr && numBytes >= 8 && png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) == 0;
}

std::optional<juce::Image> decode (const void* data, size_t numBytes, const std::function<bool()>& shouldStop)
{
    if (! isPng (data, numBytes))
        return juce::Image();

    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;

    if (info == nullptr)
    {
        png_destroy_read_struct (&png, nullptr, nullptr);
        return juce::Image();
    }

    // Pictures of a size no embedded picture comes near are refused before anything is
    // allocated for them.
    png_set_user_limits (png, 100000, 100000);

    Source source { static_cast<const unsigned char*> (data), numBytes, 0 };
    Layout layout;
    std::vector<unsigned char> rows;
    const auto outcome = readRows (png, info, source, layout, rows, shouldStop);
    png_destroy_read_struct (&png, &info, nullptr);

    if (outcome == Outcome::stopped)
        return std::nullopt;

    if (outcome == Outcome::bad || layout.width == 0 || layout.height == 0)
        return juce::Image();

    // The same conversion as JUCE's decoder: premultiplied ARGB with alpha, else RGB.
    juce::Image image (layout.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) layout.width,
                       (int) layout.height, layout.hasAlpha);
    image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());
    const bool withAlpha = image.hasAlphaChannel();
    const juce::Image::BitmapData dest (image, juce::Image::BitmapData::writeOnly);
    const size_t stride = (size_t) layout.width * 4;

    for (int y = 0; y < (int) layout.height; ++y)
    {
        if (shouldStop != nullptr && (y % 256) == 0 && shouldStop())
            return std::nullopt;

        const auto* src = rows.data() + stride * (size_t) y;
        auto* out = dest.getLinePointer (y);

        for (int x = 0; x < (int) layout.width; ++x, src += 4, out += dest.pixelStride)
        {
            if (withAlpha)
            {
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (out);
                pixel->setARGB (src[3], src[0], src[1], src[2]);
                pixel->premultiply();
            }
            else
            {
                reinterpret_cast<juce::PixelRGB*> (out)->setARGB (0, src[0], src[1], src[2]);
            }
        }
    }

    return image;
}
} // namespace PngDecoding

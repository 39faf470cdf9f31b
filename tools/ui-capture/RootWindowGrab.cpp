/*
 * Copies the whole screen of an X display into a QImage. Each call opens its own connection,
 * fetches the root window's pixels and converts them one by one, with a Channel per colour derived
 * from the image's masks. A failed X call that returns null or zero gives a null image.
 */
#include "tools/ui-capture/RootWindowGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <bit>
#include <memory>

namespace pellora::capture {

namespace {

// The position and width of a colour mask, so any true-colour layout maps to 8 bits a channel.
struct Channel {
    int shift = 0;
    int bits = 0;

    explicit Channel(unsigned long mask)
        : shift(mask ? std::countr_zero(mask) : 0), bits(mask ? std::popcount(mask) : 0)
    {}
    // For the mask 0xF800, shift is 11 and bits is 5, so a raw 16 becomes 16 * 255 / 31 = 131 and
    // 31 becomes 255. A 10-bit channel drops its two lowest bits: 1023 >> 2 = 255.
    int value(unsigned long pixel, unsigned long mask) const
    {
        if (bits == 0)
            return 0;
        const unsigned long raw = (pixel & mask) >> shift;
        return bits >= 8 ? int(raw >> (bits - 8)) : int((raw * 255) / ((1UL << bits) - 1));
    }
};

}  // namespace

QImage grabRootWindow(const QString& display)
{
    const QByteArray name = display.toLocal8Bit();
    const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(name.constData()), XCloseDisplay);
    if (!connection)
        return {};
    const Window root = DefaultRootWindow(connection.get());
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(connection.get(), root, &attributes))
        return {};
    // XDestroyImage is a macro, so the deleter has to wrap it. The image is declared after the
    // connection and is therefore freed before the display closes.
    const auto destroy = [](XImage* held) { XDestroyImage(held); };
    const std::unique_ptr<XImage, decltype(destroy)> image(XGetImage(connection.get(), root, 0, 0,
                                                                     unsigned(attributes.width),
                                                                     unsigned(attributes.height), AllPlanes, ZPixmap),
                                                           destroy);
    if (!image)
        return {};
    const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    QImage result(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image.get(), x, y);
            line[x] = qRgb(red.value(pixel, image->red_mask), green.value(pixel, image->green_mask),
                           blue.value(pixel, image->blue_mask));
        }
    }
    return result;
}

}  // namespace pellora::capture

/*
 * Draws pictures in the LCD's look and encodes them with libpng's simplified API. LcdCanvas only
 * collects rectangles; render() turns them into RGB bytes in one go, so the order in which callers
 * add grounds and dots does not matter. lcd_image() feeds the display memory through
 * lcd_image_of(), which fills a canvas from a pixel function. Both encoders pass the finished
 * image through describe() before libpng sees it.
 */
#include "sim/outputs/png.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "sim/ground/files.h"

#include "sim/models/lcd_controller.h"
#include "sim/outputs/lcd_look.h"

namespace sim {
namespace {

struct Rgb {
    double r, g, b;
};

constexpr Rgb rgb(const std::array<int, 3>& c) {
    return {double(c[0]), double(c[1]), double(c[2])};
}

constexpr Rgb kGlassTop = rgb(kLcdLook.glass_top);
constexpr Rgb kGlassBottom = rgb(kLcdLook.glass_bottom);
constexpr Rgb kInk = rgb(kLcdLook.ink);
constexpr double kGroundShade = kLcdLook.ground_shade;
constexpr double kShadowShade = kLcdLook.shadow_shade;

// Adding a half before the cast rounds to nearest: 166 * 0.86 = 142.76 gives 143. The clamp keeps
// 255.5 as the largest sum, which still truncates to 255.
uint8_t channel(double v) {
    return uint8_t(std::clamp(v, 0.0, 255.0) + 0.5);
}

} // namespace

LcdCanvas::LcdCanvas(int width, int height) : width_(width), height_(height) {}

void LcdCanvas::ground(int x, int y, int w, int h) {
    grounds_.push_back({x, y, w, h});
}

void LcdCanvas::dot(int x, int y, int size) {
    // The gap comes off the right and bottom of the pitch. At size 6 it is 6 / 6 = 1, leaving a
    // dot of 5; at size 3 the division gives 0, so the minimum of 1 keeps neighbours apart.
    int gap = std::max(1, size / kLcdLook.pitch_per_gap);
    dots_.push_back({x, y, size - gap, size - gap});
}

Image LcdCanvas::render() const {
    Image img;
    img.width = width_;
    img.height = height_;
    std::vector<double> shade(size_t(width_) * size_t(height_), 1.0);
    std::vector<uint8_t> kind(shade.size(), 0); // 1 shadow, 2 ink
    // Clips each rectangle to the picture, so a dot or shadow reaching over an edge cannot index
    // outside the buffers.
    auto each = [&](const Rect& r, auto fn) {
        for (int y = std::max(0, r.y); y < std::min(height_, r.y + r.h); ++y)
            for (int x = std::max(0, r.x); x < std::min(width_, r.x + r.w); ++x)
                fn(size_t(y) * size_t(width_) + size_t(x));
    };
    for (const Rect& r : grounds_) each(r, [&](size_t k) { shade[k] = kGroundShade; });
    // All shadows are laid before any ink, otherwise a dot's shadow would darken a lit neighbour
    // drawn earlier.
    for (const Rect& r : dots_) {
        int off = std::max(1, r.w / kLcdLook.dot_per_shadow);
        each({r.x + off, r.y + off, r.w, r.h}, [&](size_t k) { kind[k] = 1; });
    }
    for (const Rect& r : dots_) each(r, [&](size_t k) { kind[k] = 2; });
    img.rgb.resize(shade.size() * 3);
    for (int y = 0; y < height_; ++y) {
        // Runs from 0 on the top row to 1 on the bottom one; a picture one row high would divide
        // by zero.
        double t = height_ > 1 ? double(y) / (height_ - 1) : 0;
        Rgb glass{kGlassTop.r + (kGlassBottom.r - kGlassTop.r) * t,
                  kGlassTop.g + (kGlassBottom.g - kGlassTop.g) * t,
                  kGlassTop.b + (kGlassBottom.b - kGlassTop.b) * t};
        for (int x = 0; x < width_; ++x) {
            size_t k = size_t(y) * size_t(width_) + size_t(x);
            Rgb c = kind[k] == 2 ? kInk : glass;
            // Ink ignores the shades, while a shadow on a cell's ground multiplies both: 0.93 *
            // 0.86 is about 0.80 of the glass.
            double s = kind[k] == 2 ? 1.0 : shade[k] * (kind[k] == 1 ? kShadowShade : 1.0);
            img.rgb[3 * k] = channel(c.r * s);
            img.rgb[3 * k + 1] = channel(c.g * s);
            img.rgb[3 * k + 2] = channel(c.b * s);
        }
    }
    return img;
}

Image lcd_image(int scale) {
    return lcd_image_of(lcd_pixel, scale);
}

Image lcd_image_of(const std::function<bool(int x, int y)>& pixel, int scale) {
    // At scale 6 the border is 3 * 6 = 18 picture pixels on each side, so 96 columns make a width
    // of 612.
    int border = kLcdLook.border_dots * scale;
    LcdCanvas canvas(kLcdColumns * scale + 2 * border, kLcdRows * scale + 2 * border);
    for (int y = 0; y < kLcdRows; ++y)
        for (int x = 0; x < kLcdColumns; ++x)
            if (pixel(x, y)) canvas.dot(border + x * scale, border + y * scale, scale);
    return canvas.render();
}

namespace {

bool describe(const Image& image, png_image& png) {
    // libpng is given no buffer length for the pixels, so a size mismatch must be caught here.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != size_t(image.width) * size_t(image.height) * 3)
        return false;
    png = png_image{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    return true;
}

} // namespace

std::vector<uint8_t> encode_png(const Image& image) {
    png_image png;
    std::vector<uint8_t> bytes;
    if (!describe(image, png)) return bytes;
    png_alloc_size_t size = 0;
    // The first call has no buffer and only reports the size needed; the second writes the bytes
    // and sets the size to what it used.
    if (png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) {
        bytes.resize(size);
        if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr))
            bytes.clear();
        else
            bytes.resize(size);
    }
    png_image_free(&png);
    return bytes;
}

bool write_png(const std::string& path, const Image& image, std::string& reason) {
    png_image png;
    if (!describe(image, png)) {
        reason = "no picture to write";
        return false;
    }
    // Cleared so that a zero after a failure means libpng itself refused, and its own message is
    // used.
    errno = 0;
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) {
        reason = system_reason();
        return false;
    }
    bool ok = png_image_write_to_stdio(&png, fp, 0, image.rgb.data(), 0, nullptr) != 0;
    if (!ok) reason = errno ? system_reason() : std::string(png.message);
    png_image_free(&png);
    if (ok && (std::fflush(fp) != 0 || std::ferror(fp))) {
        ok = false;
        reason = errno ? system_reason() : "write error";
    }
    // The file is closed even after a failure, but an earlier reason is kept. Buffered data may
    // fail to reach the disk only here.
    if (std::fclose(fp) != 0 && ok) {
        ok = false;
        reason = system_reason();
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link or a device given as the path is left in
    // place.
    if (!ok && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    return ok;
}

bool write_lcd_png(const std::string& path, std::string& reason) {
    return write_png(path, lcd_image(), reason);
}

} // namespace sim

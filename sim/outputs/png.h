// Pictures of the display in the look of a reflective monochrome LCD, written
// as PNG files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // width * height * 3, top row first
};

// A picture in the LCD's look (lcd_look.h).
class LcdCanvas {
public:
    LcdCanvas(int width, int height);
    // A slightly darker patch of glass (the ground of a character cell).
    void ground(int x, int y, int w, int h);
    // A lit pixel of size x size picture pixels, its top-left corner at (x, y).
    void dot(int x, int y, int size);
    Image render() const;

private:
    struct Rect {
        int x, y, w, h;
    };
    int width_, height_;
    std::vector<Rect> grounds_, dots_;
};

// The display memory, `scale` picture pixels per display pixel, with a
// border of glass around it.
Image lcd_image(int scale = 6);
// The same of any 96 x 72 picture: `pixel(x, y)` says whether it is lit.
Image lcd_image_of(const std::function<bool(int x, int y)>& pixel, int scale = 6);

// Writes the picture to a file, every write and the close checked. Returns
// false with the reason in `reason` when it cannot; a regular file it had
// begun is removed rather than left half written.
bool write_png(const std::string& path, const Image& image, std::string& reason);
// The PNG file's bytes in memory; empty when the image is not one.
std::vector<uint8_t> encode_png(const Image& image);

// The display memory as lcd_image() draws it.
bool write_lcd_png(const std::string& path, std::string& reason);

} // namespace sim

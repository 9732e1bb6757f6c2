#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

// A window, frame included, as it is on the screen, written to a PNG file.
// (wine's PrintWindow leaves the child controls out; the screen has them.)
class WindowPicture {
public:
    bool Take(HWND window, const std::string& pngPath);
    // Pixels of the rectangle (window coordinates, right and bottom
    // excluded) darker than 80 in every channel.
    int Dark(int left, int top, int right, int bottom) const;
    std::uint32_t Pixel(int x, int y) const;
    int width() const { return width_; }
    int height() const { return height_; }

    // The screen's DPI (the prefix's LogPixels).
    static int Dpi();

private:
    std::vector<std::uint32_t> pixels_;
    int width_ = 0, height_ = 0;
};

}  // namespace velmor

/*
 * Copies a window's on-screen pixels into memory, saves them as a PNG and answers questions about
 * them. Take must succeed first: it sets the size and pixels that Pixel and Dark read. Dpi uses
 * none of that state.
 */
#include "WindowPicture.h"

#include "PngWriter.h"

namespace velmor {

bool WindowPicture::Take(HWND window, const std::string& pngPath) {
    // RDW_UPDATENOW paints before the call returns, so the copy below doesn't catch stale content.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT r{};
    if (!GetWindowRect(window, &r)) return false;
    width_ = r.right - r.left;
    height_ = r.bottom - r.top;
    if (width_ <= 0 || height_ <= 0) return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width_;
    // A negative height stores the top row first, which the y * width + x index in Pixel relies
    // on.
    bi.bmiHeader.biHeight = -height_;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    if (bmp == nullptr || dc == nullptr || bits == nullptr) {
        if (dc != nullptr) DeleteDC(dc);
        if (bmp != nullptr) DeleteObject(bmp);
        return false;
    }
    const HGDIOBJ old = SelectObject(dc, bmp);
    HDC screen = GetWindowDC(window);
    const bool copied = screen != nullptr && BitBlt(dc, 0, 0, width_, height_, screen, 0, 0, SRCCOPY) != FALSE;
    if (screen != nullptr) ReleaseDC(window, screen);
    // GDI may batch the blit; flush it before reading the bitmap memory directly.
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    pixels_.assign(p, p + static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    for (auto& px : pixels_) px &= 0x00FFFFFFu;
    // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
    return copied && WritePng(pngPath, width_, height_, pixels_);
}

std::uint32_t WindowPicture::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
}

int WindowPicture::Dark(int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const std::uint32_t p = Pixel(x, y);
            // Pixel returns 0, black, past the right or bottom edge; the bounds test keeps that
            // from counting. 0x4F4F4F counts, 0x504F4F doesn't.
            if (x < width_ && y < height_ && ((p >> 16) & 0xFF) < 80 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80)
                ++n;
        }
    return n;
}

int WindowPicture::Dpi() {
    HDC dc = GetDC(nullptr);
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc != nullptr) ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

}  // namespace velmor

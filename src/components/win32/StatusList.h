#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/StatusGrid.h"

namespace velmor {

// The list's font: "Courier New" at 12 pt (as the Qt window has it) for one
// pixel density, regular and bold, with the character cell it gives.
class StatusListFonts {
public:
    static constexpr int kPointSize = 12;

    explicit StatusListFonts(int dpi);
    ~StatusListFonts();
    StatusListFonts(const StatusListFonts&) = delete;
    StatusListFonts& operator=(const StatusListFonts&) = delete;

    HFONT font(bool bold) const { return bold ? bold_ : regular_; }
    int dpi() const { return dpi_; }
    int cellWidth() const { return cellWidth_; }    // advance of a blank
    int cellHeight() const { return cellHeight_; }  // ascent + descent
    int ascent() const { return ascent_; }
    // The face the system gave for "Courier New" (a stand-in where it is
    // not installed).
    const std::wstring& faceName() const { return faceName_; }

private:
    int dpi_ = 96;
    HFONT regular_ = nullptr;
    HFONT bold_ = nullptr;
    int cellWidth_ = 0, cellHeight_ = 0, ascent_ = 0;
    std::wstring faceName_;
};

// A 32-bit top-down picture (DIB section) selected into a memory DC: what
// the list draws into and blits from.
class StatusListCanvas {
public:
    StatusListCanvas() = default;
    ~StatusListCanvas();
    StatusListCanvas(const StatusListCanvas&) = delete;
    StatusListCanvas& operator=(const StatusListCanvas&) = delete;

    // A new picture of this size (its old content is gone); false when the
    // system gives none.
    bool Reset(int width, int height);
    bool valid() const { return dc_ != nullptr; }
    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // 0x00RRGGBB at (x, y); 0 outside the picture.
    std::uint32_t Pixel(int x, int y) const;

private:
    void Release();

    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ oldBitmap_ = nullptr;
    std::uint32_t* bits_ = nullptr;
    int width_ = 0, height_ = 0;
};

// Draws what a StatusGrid operation asks to redraw, as the Qt TAMStatus
// does: opaque cells in the colours and weights of their attributes; the
// progress line in the attribute the drawing was left in, then the part not
// yet done ANDed with the shade colour.
void RenderStatusList(const StatusGrid& grid, const StatusListFonts& fonts, StatusGrid::Redraw what, HDC dc);

// The status list without a window: the grid, its font and the picture it
// is drawn on. The window below is this plus a blit; tests use it directly.
class StatusListPainter {
public:
    void SetCaption(const std::string& caption) { grid_.SetCaption(caption); }
    // AMinit: the colours, the font at this density, then Clear.
    void Init(Rgb face, Rgb text, int dpi, int widthPx, int heightPx);
    // AMclear: a fresh picture of this size in the face colour, the grid
    // recomputed from the cell. Nothing before Init.
    void Clear(int dpi, int widthPx, int heightPx);

    // Each draws what the grid asks for and returns that.
    StatusGrid::Redraw Add(const std::string& text) { return Apply(grid_.Add(text)); }
    StatusGrid::Redraw Rep(const std::string& text) { return Apply(grid_.Rep(text)); }
    StatusGrid::Redraw Ins(const std::string& text) { return Apply(grid_.Ins(text)); }
    StatusGrid::Redraw Status(const std::string& text, int minWidth, std::uint8_t attr) {
        return Apply(grid_.Status(text, minWidth, attr));
    }
    StatusGrid::Redraw Progress(int done, int total, int step) { return Apply(grid_.Progress(done, total, step)); }

    const StatusGrid& grid() const { return grid_; }
    const StatusListCanvas& canvas() const { return canvas_; }
    // Null before Init.
    const StatusListFonts* fonts() const { return fonts_.get(); }

private:
    StatusGrid::Redraw Apply(StatusGrid::Redraw redraw);

    StatusGrid grid_;
    StatusListCanvas canvas_;
    std::unique_ptr<StatusListFonts> fonts_;
};

// The status list as a Win32 child window (class "VelmorStatusList"): draws
// a StatusListPainter's picture, double-buffered. Nothing shows before AMinit.
// The object belongs to its window and goes with it (WM_NCDESTROY).
class StatusList {
public:
    static constexpr const wchar_t* kClassName = L"VelmorStatusList";

    // Registers the class once; false when the system refuses.
    static bool Register(HINSTANCE instance);
    // A child of `parent` at this place (pixels); null on failure.
    static StatusList* Create(HWND parent, int x, int y, int width, int height, int id, HINSTANCE instance);
    static StatusList* FromWindow(HWND window);

    HWND window() const { return window_; }
    // The main window caption, which the application title starts with.
    void SetCaption(const std::string& caption) { painter_.SetCaption(caption); }
    // Called with the application title (the taskbar text) after every
    // operation that redraws.
    void OnTitle(std::function<void(const std::string&)> handler) { onTitle_ = std::move(handler); }

    void AMinit();
    void AMclear();
    void AMadd(const std::string& text) { Apply(painter_.Add(text)); }
    void AMrep(const std::string& text) { Apply(painter_.Rep(text)); }
    void AMins(const std::string& text) { Apply(painter_.Ins(text)); }
    void AMstatus(const std::string& text, int minWidth, std::uint8_t attr) {
        Apply(painter_.Status(text, minWidth, attr));
    }
    void AMprogress(int done, int total, int step) { Apply(painter_.Progress(done, total, step)); }

    const StatusGrid& grid() const { return painter_.grid(); }
    const StatusListPainter& painter() const { return painter_; }
    // The window's pixel density (GetDpiForWindow where the system has it,
    // else the screen's LOGPIXELSY).
    int Dpi() const;

private:
    explicit StatusList(HWND window) : window_(window) {}
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Apply(StatusGrid::Redraw redraw);
    void Paint();                 // WM_PAINT
    void PrintClient(HDC dc);     // WM_PRINTCLIENT: the same picture into dc
    void Blit(HDC dc, const RECT& area);

    HWND window_;
    StatusListPainter painter_;
    std::function<void(const std::string&)> onTitle_;
};

}  // namespace velmor

// The Win32 main window under wine, at the DPI of the prefix it runs in
// (the render script runs it at 96 and at 144): its layout scaled from the
// 806 x 366 form, the toolbar pictures decoded from the icon sources, the
// locking of the commands while an operation runs, closing refused then,
// and the window as a session leaves it written to main-<dpi>.png.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "PngWriter.h"
#include "components/win32/StatusList.h"
#include "editions/Edition.h"
#include "platform/Window.h"
#include "shell/Captions.h"
#include "shell/win32/MainWindow.h"

namespace velmor::win32 {
namespace {

int R(std::uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
int G(std::uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
int B(std::uint32_t p) { return static_cast<int>(p & 0xFF); }

// The client area drawn into a 32-bit picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    // Pixels of the rectangle that differ from colour c.
    int Differing(const RECT& r, std::uint32_t c) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += At(x, y) != c ? 1 : 0;
        return n;
    }
    // Pixels of the rectangle that are clearly coloured (not grey).
    int Coloured(const RECT& r) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const std::uint32_t p = At(x, y);
                const int hi = std::max({R(p), G(p), B(p)}), lo = std::min({R(p), G(p), B(p)});
                n += hi - lo > 60 ? 1 : 0;
            }
        return n;
    }
};

Picture Draw(MainWindow& w) {
    RECT c{};
    GetClientRect(w.hwnd(), &c);
    Picture p;
    p.width = c.right;
    p.height = c.bottom;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = p.width;
    bi.bmiHeader.biHeight = -p.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp == nullptr || bits == nullptr) {
        DeleteDC(dc);
        return p;
    }
    HGDIOBJ old = SelectObject(dc, bmp);
    w.PrintClient(dc);
    GdiFlush();
    const auto* px = static_cast<const std::uint32_t*>(bits);
    p.pixels.assign(px, px + static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
    for (std::uint32_t& q : p.pixels) q &= 0xFFFFFF;
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return p;
}

std::uint32_t Face() {
    const COLORREF c = GetSysColor(COLOR_BTNFACE);
    return (std::uint32_t{GetRValue(c)} << 16) | (std::uint32_t{GetGValue(c)} << 8) | GetBValue(c);
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(w.Create()); }
    int S(int v) const { return MulDiv(v, w.dpi(), 96); }
    RECT Rect(int x, int y, int width, int height) const { return RECT{S(x), S(y), S(x + width), S(y + height)}; }
    MainWindow w{EditionFr(), GetModuleHandleW(nullptr)};
};

TEST_F(MainWindowTest, LaysTheFormOutAtItsDpiAndDrawsASessionsEnd) {
    RECT c{};
    GetClientRect(w.hwnd(), &c);
    EXPECT_EQ(c.right, S(MainWindow::kClientWidth));
    EXPECT_EQ(c.bottom, S(MainWindow::kClientHeight));
    wchar_t caption[128] = {};
    GetWindowTextW(w.hwnd(), caption, 128);
    EXPECT_EQ(std::wstring(caption).find(L"VELMOR  (1.21 2022-06-02 FR)"), 0u);

    // The status list fills its place in whole cells of the font at this DPI.
    w.StatusListInit();
    const StatusGrid& grid = w.statusList()->grid();
    const StatusListFonts fonts(w.dpi());
    EXPECT_EQ(grid.cellHeight(), fonts.cellHeight());
    EXPECT_EQ(grid.columns(), S(790) / fonts.cellWidth());

    // What a Program session leaves.
    w.SetCommandsEnabled(true);
    w.SetStopEnabled(false);
    w.SetDescription("CORVANT B4  1.21");
    w.SetStatusPanel(0, " C:\\Téléchargements\\Mise à jour €.cax");
    w.SetStatusPanel(1, " COM7 115200 bps");
    w.AMadd("Connecting");
    w.AMstatus("ok", 0, attr::kNormal);
    w.AMadd("Programming");
    w.AMprogress(100, 100, 1);
    w.AMadd("Updating");
    w.AMstatus("ERROR", 0, attr::kError);
    EXPECT_EQ(w.StatusPanelText(0), " C:\\Téléchargements\\Mise à jour €.cax");
    EXPECT_EQ(w.Description(), "CORVANT B4  1.21");

    const Picture p = Draw(w);
    ASSERT_EQ(p.width, S(MainWindow::kClientWidth));
    ASSERT_FALSE(p.pixels.empty());
    const std::string file = "main-" + std::to_string(w.dpi()) + ".png";
    EXPECT_TRUE(WritePng(file, p.width, p.height, p.pixels)) << file;

    // The four active command pictures and the inactive Stop: colour where
    // the pictures have it, none in the faded one.
    for (int i = 0; i < 4; ++i) EXPECT_GT(p.Coloured(Rect(8 + 40 * i, 8, 31, 31)), S(40)) << "image " << i;
    EXPECT_EQ(p.Coloured(Rect(8 + 40 * 4, 8, 31, 31)), 0);
    EXPECT_GT(p.Differing(Rect(8 + 40 * 4, 8, 31, 31), Face()), S(20));
    // Nothing drawn between the pictures.
    EXPECT_EQ(p.Differing(Rect(8 + 31, 8, 9, 31), Face()), 0);
    // The system's own controls (label, check box, status bar) draw into a
    // picture only where there is a screen: wine without a display leaves
    // them blank, and the window then lives without one (NoScreenToClick).
    if (!MainWindow::NoScreenToClick()) {
        EXPECT_GT(p.Differing(Rect(500, 16, 298, 25), Face()), S(50));
        EXPECT_GT(p.Differing(Rect(4, 346, 300, 16), Face()), S(50));
        EXPECT_GT(p.Differing(Rect(656, 346, 140, 16), Face()), S(30));
        EXPECT_GT(p.Differing(Rect(8, 322, 233, 17), Face()), S(30));
    }
    // The error word is red, bold.
    int red = 0;
    const RECT list = Rect(8, 52, 790, 268);
    for (int y = list.top; y < list.bottom; ++y)
        for (int x = list.left; x < list.right; ++x) {
            const std::uint32_t q = p.At(x, y);
            red += R(q) >= 150 && G(q) < 90 && B(q) < 90 ? 1 : 0;
        }
    EXPECT_GT(red, S(40));
}

TEST_F(MainWindowTest, LocksTheCommandsWhileAnOperationRunsAndStaysOpenThen) {
    struct Case {
        bool enabled;
        const char* open;
        const char* stop;
        UINT menuState;
        bool checkBoxShown;
    };
    const Case cases[] = {
        {false, "II_OPEN", "IA_STOP", MF_GRAYED, false},
        {true, "IA_OPEN", "II_STOP", MF_ENABLED, true},
    };
    // Stop on the menu only shows its key; it stays grey.
    EXPECT_EQ(GetMenuState(w.menu(), MainWindow::kStop, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    for (const Case& c : cases) {
        w.SetCommandsEnabled(c.enabled);
        w.SetStopEnabled(!c.enabled);
        EXPECT_EQ(w.Busy(), !c.enabled);
        EXPECT_EQ(w.ImageName(MainWindow::kImageOpen), c.open);
        EXPECT_EQ(w.ImageName(MainWindow::kImageRestart), c.enabled ? "IA_REST" : "II_REST");
        EXPECT_EQ(w.ImageName(MainWindow::kImageStop), c.stop);
        EXPECT_EQ(w.StopEnabled(), !c.enabled);
        for (UINT id : {MainWindow::kOpen, MainWindow::kProgram, MainWindow::kExit, MainWindow::kAbout})
            EXPECT_EQ(GetMenuState(w.menu(), id, MF_BYCOMMAND) & MF_GRAYED, c.menuState & MF_GRAYED) << id;
        EXPECT_EQ(GetMenuState(w.menu(), 0, MF_BYPOSITION) & MF_GRAYED, c.menuState & MF_GRAYED);
        HWND box = FindWindowExW(HWND_MESSAGE, nullptr, L"BUTTON", L"Do &not scan COM ports");
        if (box == nullptr) box = GetDlgItem(w.hwnd(), MainWindow::kCheckBox);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ((GetWindowLongW(box, GWL_STYLE) & WS_VISIBLE) != 0, c.checkBoxShown);
        // Closing: refused while locked, done when not.
        SendMessageW(w.hwnd(), WM_CLOSE, 0, 0);
        EXPECT_EQ(w.hwnd() != nullptr, !c.enabled);
    }
}

}  // namespace
}  // namespace velmor::win32

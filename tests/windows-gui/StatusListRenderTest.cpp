// The Win32 status list drawn without a window, under wine: a status list as
// a session leaves it, at 96 and 144 DPI, written to status-96.png and
// status-144.png in the test's build folder, and checked pixel by pixel.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "PngWriter.h"
#include "components/win32/StatusList.h"

namespace velmor {
namespace {

constexpr std::uint8_t kNormal = 0;
constexpr std::uint8_t kRed = 1;
constexpr std::uint8_t kErrorAttr = 9;       // red, bold
constexpr std::uint8_t kGreenBoldAttr = 10;  // green, bold
constexpr int kColumns = 60;
constexpr int kRows = 6;
constexpr int kPercent = 42;

// The lines of the list, 1 up.
constexpr int kLineOk = 1, kLinePrompt = 2, kLineError = 3, kLineProgress = 4;
constexpr const char* kPrompt = "Run Service mode -> Restarts -> STARTER";

Rgb SysColour(int index) {
    const COLORREF c = GetSysColor(index);
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

int R(std::uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
int G(std::uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
int B(std::uint32_t p) { return static_cast<int>(p & 0xFF); }
bool IsRed(std::uint32_t p) { return R(p) >= 150 && G(p) < 90 && B(p) < 90; }
bool IsGreen(std::uint32_t p) { return G(p) >= 150 && R(p) < 90 && B(p) < 90; }

// The list of a painter at this density, exactly kColumns x kRows cells.
struct Fixture {
    explicit Fixture(int dpi) {
        const StatusListFonts probe(dpi);
        painter.SetCaption("VELMOR");
        painter.Init(SysColour(COLOR_BTNFACE), SysColour(COLOR_BTNTEXT), dpi, kColumns * probe.cellWidth(),
                     kRows * probe.cellHeight());
    }
    const StatusGrid& grid() const { return painter.grid(); }
    const StatusListCanvas& canvas() const { return painter.canvas(); }
    // Pixels of line n, columns from..to (1 up), that satisfy f.
    template <typename F>
    int Count(int n, int from, int to, F f) const {
        const int cw = grid().cellWidth(), ch = grid().cellHeight();
        int count = 0;
        for (int y = (n - 1) * ch; y < n * ch; ++y)
            for (int x = (from - 1) * cw; x < to * cw; ++x) count += f(canvas().Pixel(x, y)) ? 1 : 0;
        return count;
    }
    bool SavePng(const std::string& path) const {
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < canvas().height(); ++y)
            for (int x = 0; x < canvas().width(); ++x) pixels.push_back(canvas().Pixel(x, y));
        return WritePng(path, canvas().width(), canvas().height(), pixels);
    }
    StatusListPainter painter;
};

// What a session shows: a check passed, the prompt to restart the panel, an
// error, and a flash write at 42 %.
void FillSession(StatusListPainter& p) {
    p.Add("File checking");
    p.Status("   ok", 0, kNormal);
    p.Add("Connecting");
    p.Status(kPrompt, 0, kGreenBoldAttr);
    p.Add("Panel identification");
    p.Status("ERROR", 0, kErrorAttr);
    p.Add("Programming flash");
    p.Progress(kPercent, 0, 1);
}

class StatusListRender : public testing::TestWithParam<int> {};

TEST_P(StatusListRender, SessionLinesCellsColoursAndProgressBand) {
    const int dpi = GetParam();
    Fixture f(dpi);
    FillSession(f.painter);
    const StatusGrid& g = f.grid();
    const int cw = g.cellWidth(), ch = g.cellHeight();
    std::printf("%d DPI: face \"%ls\", cell %d x %d, ascent %d\n", dpi, f.painter.fonts()->faceName().c_str(), cw,
                ch, f.painter.fonts()->ascent());
    ASSERT_TRUE(f.SavePng("status-" + std::to_string(dpi) + ".png"));
    // Courier New, or the face with its metrics that stands in for it.
    const std::wstring& faceName = f.painter.fonts()->faceName();
    EXPECT_TRUE(faceName == L"Courier New" || faceName == L"Liberation Mono");

    // The grid is the picture: columns * cell by rows * cell.
    ASSERT_GT(cw, 0);
    ASSERT_GT(ch, cw);
    EXPECT_EQ(g.columns(), kColumns);
    EXPECT_EQ(g.rows(), kRows);
    EXPECT_EQ(f.canvas().width(), g.columns() * cw);
    EXPECT_EQ(f.canvas().height(), g.rows() * ch);
    // 12 pt: 16 px at 96 DPI, 24 px at 144 (cell height a little more).
    EXPECT_GE(ch, 12 * dpi / 72);
    EXPECT_LE(ch, 12 * dpi / 72 * 3 / 2);

    // "ERROR" (the last five columns of its line) is red; the line title
    // before it, the "ok" line and the green prompt have no red at all.
    EXPECT_GT(f.Count(kLineError, kColumns - 4, kColumns, IsRed), 5 * ch / 2);
    EXPECT_EQ(f.Count(kLineError, 1, kColumns - 5, IsRed), 0);
    EXPECT_EQ(f.Count(kLineOk, 1, kColumns, IsRed), 0);
    EXPECT_EQ(f.Count(kLineProgress, 1, kColumns, IsRed), 0);
    const int promptFrom = kColumns - static_cast<int>(std::string(kPrompt).size()) + 1;
    EXPECT_GT(f.Count(kLinePrompt, promptFrom, kColumns, IsGreen), 30 * ch / 2);
    EXPECT_EQ(f.Count(kLinePrompt, 1, kColumns, IsRed), 0);
    EXPECT_EQ(f.Count(kLinePrompt, 1, promptFrom - 1, IsGreen), 0);
    // Ink in normal text, nothing in the blank rows.
    const auto ink = [&](std::uint32_t p) { return p != f.canvas().Pixel(0, (kRows - 1) * ch); };
    EXPECT_GT(f.Count(kLineOk, 1, 13, ink), 13 * ch / 2);
    EXPECT_EQ(f.Count(kLineOk, 14, kColumns - 5, ink), 0);
    EXPECT_EQ(f.Count(kLineProgress + 1, 1, kColumns, ink), 0);

    // The progress line: from 42 % of the width to the right edge the rows
    // between the cell's first and last are shaded (no pixel of the plain
    // face left there); before it, and in the cell's first and last rows,
    // the face is untouched.
    const std::uint32_t face = f.canvas().Pixel(0, (kRows - 1) * ch);
    const int top = (kLineProgress - 1) * ch;
    const int w = f.canvas().width();
    int bandFrom = w;  // first pixel column from which no band row holds the plain face
    while (bandFrom > 0) {
        bool plain = false;
        for (int y = top + 1; y <= top + ch - 2; ++y) plain = plain || f.canvas().Pixel(bandFrom - 1, y) == face;
        if (plain) break;
        --bandFrom;
    }
    EXPECT_NEAR(bandFrom, w * kPercent / 100, cw);
    // In a blank cell inside the band: the face ANDed with the shade colour
    // in the band's rows, the plain face in the cell's first and last.
    const int blankX = (kColumns - 10) * cw + cw / 2;
    const Rgb s = g.shade();
    const std::uint32_t shaded = (face & ((static_cast<std::uint32_t>(s.r) << 16) |
                                         (static_cast<std::uint32_t>(s.g) << 8) | s.b));
    ASSERT_NE(shaded, face);
    for (int y = top + 1; y <= top + ch - 2; ++y) EXPECT_EQ(f.canvas().Pixel(blankX, y), shaded) << "row " << y - top;
    EXPECT_EQ(f.canvas().Pixel(blankX, top), face);
    EXPECT_EQ(f.canvas().Pixel(blankX, top + ch - 1), face);
    // The text stays under the band.
    EXPECT_EQ(g.Line(kLineProgress).substr(static_cast<std::size_t>(kColumns - 3)), "42%");
    EXPECT_GT(f.Count(kLineProgress, kColumns - 2, kColumns, ink), 0);
}

INSTANTIATE_TEST_SUITE_P(Dpi, StatusListRender, testing::Values(96, 144));

// The cell follows the density: 1.5 times the pixels at 144 DPI (±1).
TEST(StatusListFonts, CellScalesWithDpi) {
    const StatusListFonts at96(96), at144(144);
    ASSERT_GT(at96.cellWidth(), 0);
    EXPECT_NEAR(at144.cellWidth(), at96.cellWidth() * 1.5, 1.0);
    EXPECT_NEAR(at144.cellHeight(), at96.cellHeight() * 1.5, 1.0);
    EXPECT_NEAR(at144.ascent(), at96.ascent() * 1.5, 1.0);
}

// Bit 3 is bold: the same red word has more ink with it than without.
TEST(StatusListFonts, BoldBitThickensTheText) {
    Fixture f(96);
    f.painter.Add("Panel identification");
    f.painter.Status("ERROR", 0, kRed);
    f.painter.Add("Panel identification");
    f.painter.Status("ERROR", 0, kErrorAttr);
    const int plain = f.Count(1, kColumns - 4, kColumns, IsRed);
    const int bold = f.Count(2, kColumns - 4, kColumns, IsRed);
    EXPECT_GT(plain, 0);
    EXPECT_GT(bold, plain * 6 / 5);
}

// Lines scroll up once the list is full: the picture is redrawn from the
// grid, so its top line now shows what the grid's top line holds.
TEST(StatusListRender, ScrolledListShowsTheGridsLines) {
    Fixture f(96);
    for (int i = 1; i <= kRows + 2; ++i) {
        f.painter.Add("Line " + std::to_string(i));
        if (i == 3) f.painter.Status("ERROR", 0, kErrorAttr);
    }
    const StatusGrid& g = f.grid();
    ASSERT_EQ(g.Line(1).substr(0, 6), "Line 3");
    EXPECT_GT(f.Count(1, kColumns - 4, kColumns, IsRed), 0);
    EXPECT_EQ(f.Count(2, 1, kColumns, IsRed), 0);
}

// The window, under a message-only parent: never on a screen, so wine runs
// it without a display driver. It shows the painter's picture as it is
// (WM_PRINTCLIENT takes the same blit as WM_PAINT) and reports the title
// after each operation that redraws.
TEST(StatusListWindow, BlitsThePaintersPictureAndReportsTheTitle) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    ASSERT_TRUE(StatusList::Register(instance));
    ASSERT_TRUE(StatusList::Register(instance));  // a second time is harmless
    constexpr int kWidth = 613, kHeight = 125;  // not whole cells
    StatusList* list = StatusList::Create(HWND_MESSAGE, 0, 0, kWidth, kHeight, 100, instance);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(StatusList::FromWindow(list->window()), list);
    std::vector<std::string> titles;
    list->OnTitle([&](const std::string& t) { titles.push_back(t); });
    list->SetCaption("VELMOR");

    list->AMinit();
    const StatusGrid& g = list->grid();
    ASSERT_GT(g.cellWidth(), 0);
    EXPECT_GE(list->Dpi(), 96);
    EXPECT_EQ(g.columns(), kWidth / g.cellWidth());
    EXPECT_EQ(g.rows(), kHeight / g.cellHeight());
    list->AMadd("Connecting");
    list->AMstatus(kPrompt, 0, kGreenBoldAttr);
    list->AMadd("Programming flash");
    list->AMprogress(kPercent, 0, 1);
    list->AMprogress(kPercent, 0, 1);  // no step: nothing redrawn, no title
    ASSERT_EQ(titles.size(), 4u);
    EXPECT_EQ(titles[1], "VELMOR");
    EXPECT_EQ(titles[3], g.title());
    EXPECT_EQ(titles[3].substr(0, 15), "VELMOR - 42% - ");

    const StatusListCanvas& picture = list->painter().canvas();
    ASSERT_EQ(picture.width(), kWidth);
    ASSERT_EQ(picture.height(), kHeight);
    StatusListCanvas shot;
    ASSERT_TRUE(shot.Reset(kWidth, kHeight));
    SendMessageW(list->window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shot.dc()), PRF_CLIENT);
    int differ = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) differ += shot.Pixel(x, y) != picture.Pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differ, 0);
    int green = 0;
    for (int y = 0; y < g.cellHeight(); ++y)
        for (int x = 0; x < kWidth; ++x) green += IsGreen(shot.Pixel(x, y)) ? 1 : 0;
    EXPECT_GT(green, 0);
    DestroyWindow(list->window());
}

}  // namespace
}  // namespace velmor

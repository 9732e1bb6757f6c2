#include "components/win32/StatusList.h"

#include <utility>

#include "platform/win32/User32.h"

namespace velmor {

namespace {

COLORREF ToColorRef(Rgb c) { return RGB(c.r, c.g, c.b); }

Rgb FromColorRef(COLORREF c) {
    return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

// Destination AND pattern: what Qt's RasterOp_SourceAndDestination does
// with the shade pen.
constexpr DWORD kRopPatternAndDest = 0x00A000C9;

HFONT MakeFont(int dpi, bool bold) {
    // A negative height asks for the character height without internal leading. The point size is
    // scaled from 72 per inch: 12 points at 96 dpi would give -16.
    return CreateFontW(-MulDiv(StatusListFonts::kPointSize, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                       FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       FIXED_PITCH | FF_MODERN, L"Courier New");
}

// One cell: the cell's rectangle filled with the face, the character drawn
// on it from the baseline (not clipped, as a character is where it is drawn
// by itself; the next cell's fill covers what hangs over).
void DrawCell(HDC dc, int x, int top, int cw, int ch, int ascent, char c) {
    const RECT cell{x, top, x + cw, top + ch};
    // Going through unsigned char maps bytes from 0x80 up to U+0080..U+00FF; a signed char would
    // be sign-extended to a wrong code.
    const wchar_t w = static_cast<wchar_t>(static_cast<unsigned char>(c));
    // The y coordinate is the baseline, so the DC must have TA_BASELINE set; ETO_OPAQUE fills the
    // cell with the DC's background colour.
    ExtTextOutW(dc, x, top + ascent, ETO_OPAQUE, &cell, &w, 1, nullptr);
}

// The whole line n, each cell in its own colour and weight.
void DrawLine(const StatusGrid& grid, const StatusListFonts& fonts, HDC dc, int n) {
    const std::string& text = grid.Line(n);
    // An empty line paints nothing and leaves the pixels of its row as they are.
    if (text.empty()) return;
    const int cw = grid.cellWidth(), ch = grid.cellHeight();
    const int top = (n - 1) * ch;
    for (std::size_t j = 0; j < text.size(); ++j) {
        // Text positions count from 0, the grid's attribute columns from 1.
        const std::uint8_t attr = grid.Attr(n, static_cast<int>(j) + 1);
        SelectObject(dc, fonts.font(StatusGrid::Bold(attr)));
        SetTextColor(dc, ToColorRef(grid.CellColour(attr)));
        DrawCell(dc, static_cast<int>(j) * cw, top, cw, ch, fonts.ascent(), text[j]);
    }
}

// The progress line: every cell in the attribute the drawing was left in,
// then from the percentage's pixel to the right edge of the list the rows
// between the cell's first and last ANDed with the shade colour.
void DrawProgress(const StatusGrid& grid, const StatusListFonts& fonts, HDC dc) {
    const int n = grid.lineCount();
    const std::string& text = grid.Line(n);
    const int cw = grid.cellWidth(), ch = grid.cellHeight();
    const int top = (n - 1) * ch;
    SelectObject(dc, fonts.font(StatusGrid::Bold(grid.drawAttr())));
    SetTextColor(dc, ToColorRef(grid.CellColour(grid.drawAttr())));
    for (std::size_t j = 0; j < text.size(); ++j)
        DrawCell(dc, static_cast<int>(j) * cw, top, cw, ch, fonts.ascent(), text[j]);
    const int w = grid.widthPx();
    // Multiply before dividing to keep the precision: 25 percent of 400 pixels starts the shade at
    // 100. At 100 percent from equals w and nothing is shaded.
    const int from = w * grid.lastPercentage() / 100;
    // The first and last pixel rows of the cell stay unshaded, so a cell of two rows or fewer has
    // nothing to shade.
    if (from < w && ch > 2) {
        HBRUSH shade = CreateSolidBrush(ToColorRef(grid.shade()));
        const HGDIOBJ old = SelectObject(dc, shade);
        PatBlt(dc, from, top + 1, w - from, ch - 2, kRopPatternAndDest);
        // A brush must not be deleted while it is selected in a DC.
        SelectObject(dc, old);
        DeleteObject(shade);
    }
}

}  // namespace

// --- StatusListFonts ----------------------------------------------------------

StatusListFonts::StatusListFonts(int dpi) : dpi_(dpi > 0 ? dpi : 96) {
    regular_ = MakeFont(dpi_, false);
    bold_ = MakeFont(dpi_, true);
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return;
    // Only the regular font is measured; bold characters are placed in the same cells.
    const HGDIOBJ old = SelectObject(dc, regular_);
    TEXTMETRICW tm{};
    SIZE blank{};
    if (GetTextMetricsW(dc, &tm)) {
        // External leading is left out, so the lines of the list touch each other.
        cellHeight_ = static_cast<int>(tm.tmAscent + tm.tmDescent);
        ascent_ = static_cast<int>(tm.tmAscent);
    }
    if (GetTextExtentPoint32W(dc, L" ", 1, &blank)) cellWidth_ = static_cast<int>(blank.cx);
    wchar_t face[LF_FACESIZE] = {};
    // GDI may substitute another face for the requested one; this records the face really in use.
    if (GetTextFaceW(dc, LF_FACESIZE, face) > 0) faceName_ = face;
    SelectObject(dc, old);
    DeleteDC(dc);
}

StatusListFonts::~StatusListFonts() {
    if (regular_ != nullptr) DeleteObject(regular_);
    if (bold_ != nullptr) DeleteObject(bold_);
}

// --- StatusListCanvas ---------------------------------------------------------

StatusListCanvas::~StatusListCanvas() { Release(); }

void StatusListCanvas::Release() {
    // The bitmap has to leave the DC before it can be deleted. Clearing the handles afterwards
    // makes a second call harmless, and the null checks let it clean up after a Reset that got
    // only one of the two.
    if (dc_ != nullptr) {
        SelectObject(dc_, oldBitmap_);
        DeleteDC(dc_);
    }
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    dc_ = nullptr;
    bitmap_ = nullptr;
    oldBitmap_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
}

bool StatusListCanvas::Reset(int width, int height) {
    // The old picture is given up first, so after a failure or an empty size the canvas is invalid
    // rather than stale.
    Release();
    if (width <= 0 || height <= 0) return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The pixel memory belongs to the bitmap and goes away with it; bits_ is never freed by
    // itself.
    bitmap_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    if (bitmap_ == nullptr || dc_ == nullptr || bits == nullptr) {
        Release();
        return false;
    }
    oldBitmap_ = SelectObject(dc_, bitmap_);
    bits_ = static_cast<std::uint32_t*>(bits);
    width_ = width;
    height_ = height;
    SetBkMode(dc_, OPAQUE);
    SetTextAlign(dc_, TA_LEFT | TA_BASELINE | TA_NOUPDATECP);
    return true;
}

std::uint32_t StatusListCanvas::Pixel(int x, int y) const {
    if (bits_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    // GDI may batch drawing calls; flush them before reading the memory directly.
    GdiFlush();
    // Rows are top-down and 32-bit pixels need no padding, so row y starts at y * width_. The mask
    // drops the unused high byte and leaves 0x00RRGGBB, which is not the byte order of a COLORREF.
    return bits_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] &
           0x00FFFFFFu;
}

// --- RenderStatusList -----------------------------------------------------------

void RenderStatusList(const StatusGrid& grid, const StatusListFonts& fonts, StatusGrid::Redraw what, HDC dc) {
    if (what == StatusGrid::Redraw::None) return;
    // Restoring this state at the end also takes the list's fonts out of the DC, so they can be
    // deleted later.
    const int savedState = SaveDC(dc);
    SetBkMode(dc, OPAQUE);
    // This is the colour that the opaque text output fills each cell with.
    SetBkColor(dc, ToColorRef(grid.face()));
    SetTextAlign(dc, TA_LEFT | TA_BASELINE | TA_NOUPDATECP);
    switch (what) {
        case StatusGrid::Redraw::All:
            for (int n = 1; n <= grid.rows(); ++n) DrawLine(grid, fonts, dc, n);
            break;
        case StatusGrid::Redraw::Line:
            DrawLine(grid, fonts, dc, grid.lineCount());
            break;
        case StatusGrid::Redraw::Progress:
            DrawProgress(grid, fonts, dc);
            break;
        case StatusGrid::Redraw::None:
            break;
    }
    RestoreDC(dc, savedState);
}

// --- StatusListPainter ------------------------------------------------------------

void StatusListPainter::Init(Rgb face, Rgb text, int dpi, int widthPx, int heightPx) {
    // The colours come first: Clear fills the new canvas with the grid's face colour.
    grid_.Init(face, text);
    Clear(dpi, widthPx, heightPx);
}

void StatusListPainter::Clear(int dpi, int widthPx, int heightPx) {
    if (!grid_.initialised()) return;
    // The fonts are kept across clears and rebuilt only when the resolution changes.
    if (!fonts_ || fonts_->dpi() != dpi) fonts_ = std::make_unique<StatusListFonts>(dpi);
    if (canvas_.Reset(widthPx, heightPx)) {
        const RECT all{0, 0, widthPx, heightPx};
        HBRUSH face = CreateSolidBrush(ToColorRef(grid_.face()));
        FillRect(canvas_.dc(), &all, face);
        DeleteObject(face);
    }
    // The grid is laid out even when the canvas could not be made, for instance at zero width; it
    // then goes on without a picture.
    grid_.Clear(fonts_->cellWidth(), fonts_->cellHeight(), widthPx, heightPx);
}

StatusGrid::Redraw StatusListPainter::Apply(StatusGrid::Redraw redraw) {
    // Without a canvas or fonts the drawing is skipped, but the caller still gets the value and
    // can act on the grid's change.
    if (redraw != StatusGrid::Redraw::None && canvas_.valid() && fonts_)
        RenderStatusList(grid_, *fonts_, redraw, canvas_.dc());
    return redraw;
}

// --- StatusList (the window) ------------------------------------------------------

bool StatusList::Register(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    // A class that is already registered is a success, so Register can run before every window
    // creation.
    if (GetClassInfoExW(instance, kClassName, &wc)) return true;
    // The query used the same structure, so start again from zeros.
    wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &StatusList::Proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = nullptr;  // the picture covers everything it has drawn
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

StatusList* StatusList::Create(HWND parent, int x, int y, int width, int height, int id, HINSTANCE instance) {
    if (!Register(instance)) return nullptr;
    HWND window = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    // WM_NCCREATE is handled inside CreateWindowExW, so the object is already attached here. The
    // window owns it and deletes it in WM_NCDESTROY; callers must not delete the pointer.
    return window == nullptr ? nullptr : FromWindow(window);
}

StatusList* StatusList::FromWindow(HWND window) {
    return reinterpret_cast<StatusList*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

int StatusList::Dpi() const { return win32::WindowDpi(window_); }

void StatusList::AMinit() {
    RECT rc{};
    GetClientRect(window_, &rc);
    painter_.Init(FromColorRef(GetSysColor(COLOR_BTNFACE)), FromColorRef(GetSysColor(COLOR_BTNTEXT)), Dpi(),
                  rc.right - rc.left, rc.bottom - rc.top);
    // FALSE asks for no background erase, as painting covers the whole area.
    InvalidateRect(window_, nullptr, FALSE);
}

void StatusList::AMclear() {
    if (!painter_.grid().initialised()) return;
    RECT rc{};
    GetClientRect(window_, &rc);
    painter_.Clear(Dpi(), rc.right - rc.left, rc.bottom - rc.top);
    InvalidateRect(window_, nullptr, FALSE);
}

void StatusList::Apply(StatusGrid::Redraw redraw) {
    if (redraw == StatusGrid::Redraw::None) return;
    // The title goes out even without a canvas, since it comes from the grid and not from the
    // picture.
    if (painter_.canvas().valid()) InvalidateRect(window_, nullptr, FALSE);
    if (onTitle_) onTitle_(painter_.grid().title());
}

void StatusList::Paint() {
    PAINTSTRUCT ps{};
    // BeginPaint also marks the invalid area as painted; otherwise Windows would keep sending
    // WM_PAINT.
    HDC dc = BeginPaint(window_, &ps);
    if (dc == nullptr) return;
    Blit(dc, ps.rcPaint);
    EndPaint(window_, &ps);
}

void StatusList::PrintClient(HDC dc) {
    RECT rc{};
    GetClientRect(window_, &rc);
    // The target DC belongs to the sender of the message, so the whole client area is drawn and no
    // update region is involved.
    Blit(dc, rc);
}

// The picture is blitted as it is; where the window is larger than the
// picture (or before AMinit) the face colour fills the rest.
void StatusList::Blit(HDC dc, const RECT& r) {
    const StatusListCanvas& canvas = painter_.canvas();
    if (canvas.valid()) {
        // Picture and client area share their origin, so source and target coordinates are equal.
        BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, canvas.dc(), r.left, r.top, SRCCOPY);
        // With a picture 300 wide in a window 320 wide, this strip covers x from 300 to 320. It is
        // skipped when the area to draw ends inside the picture.
        const RECT right{canvas.width(), r.top, r.right, r.bottom};
        const RECT below{r.left, canvas.height(), r.right, r.bottom};
        if (right.left < right.right) FillRect(dc, &right, GetSysColorBrush(COLOR_BTNFACE));
        if (below.top < below.bottom) FillRect(dc, &below, GetSysColorBrush(COLOR_BTNFACE));
    } else {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    }
}

LRESULT CALLBACK StatusList::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            // The break leads to DefWindowProcW, whose result lets the creation go on.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new StatusList(window)));
            break;
        case WM_NCDESTROY: {
            delete FromWindow(window);
            // Later lookups must find null and not the deleted object.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        }
        case WM_PRINTCLIENT:
            if (StatusList* list = FromWindow(window)) {
                list->PrintClient(reinterpret_cast<HDC>(wParam));
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers every pixel: no flash of the background
        case WM_PAINT:
            // The pointer is null outside the time between WM_NCCREATE and WM_NCDESTROY; the
            // default handling then takes over.
            if (StatusList* list = FromWindow(window)) {
                list->Paint();
                return 0;
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace velmor

// The "Wait..." window on the Win32 API: an owned popup with a caption and no
// close box, the size of the Qt form (234 x 74 client at 96 DPI, scaled to
// the owner's DPI), the text centred where the Qt label has it. It is shown
// without activation and never activated by a click, so the main window
// keeps the focus and its keys (Ctrl+S, Esc) while it is up.
#include "shell/win32/WaitWindow.h"

#include "platform/win32/User32.h"

namespace velmor::win32 {

namespace {

constexpr int kClientWidth = 234, kClientHeight = 74;
constexpr RECT kTextRect{16, 24, 16 + 201, 24 + 25};
constexpr int kTextPixels = 13;  // the Qt label's font: MS Sans Serif, 13 px
constexpr const wchar_t* kClassName = L"VelmorWait";
constexpr const wchar_t* kTitle = L"Information";
constexpr const wchar_t* kText = L"Wait...";
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_NOACTIVATE;

int Scale(int v, int dpi) { return MulDiv(v, dpi, 96); }

// The text on the face colour, into the window's DC or a printing DC.
void DrawContent(HWND window, HDC dc) {
    RECT rc{};
    GetClientRect(window, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    const int dpi = WindowDpi(window);
    // "Microsoft Sans Serif" is the scalable face of MS Sans Serif.
    HFONT font = CreateFontW(-Scale(kTextPixels, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS,
                             L"Microsoft Sans Serif");
    const HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    RECT r{Scale(kTextRect.left, dpi), Scale(kTextRect.top, dpi), Scale(kTextRect.right, dpi),
           Scale(kTextRect.bottom, dpi)};
    DrawTextW(dc, kText, -1, &r, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    DeleteObject(font);
}

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:  // Alt+F4 and the task list: refused
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) return 0;
            break;
        case WM_MOUSEACTIVATE:  // a click does not take the focus
            return MA_NOACTIVATE;
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(window, &ps);
            if (dc != nullptr) DrawContent(window, dc);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            DrawContent(window, reinterpret_cast<HDC>(wParam));
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool Register(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    if (GetClassInfoExW(instance, kClassName, &wc)) return true;
    wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

WaitWindow::WaitWindow(HWND owner) : owner_(owner) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!Register(instance)) return;
    hwnd_ = CreateWindowExW(kExStyle, kClassName, kTitle, kStyle, 0, 0, 0, 0, owner_, nullptr, instance, nullptr);
}

WaitWindow::~WaitWindow() {
    if (hwnd_ != nullptr && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

void WaitWindow::Show(bool visible) {
    if (hwnd_ == nullptr) return;
    if (!visible) {
        ShowWindow(hwnd_, SW_HIDE);
        return;
    }
    // Size and place at each showing: the owner may have moved or changed
    // monitors since.
    const int dpi = WindowDpi(owner_ != nullptr ? owner_ : hwnd_);
    const SIZE size = OuterSize(Scale(kClientWidth, dpi), Scale(kClientHeight, dpi), kStyle, kExStyle, dpi);
    const POINT at = CentredOn(owner_, size);
    SetWindowPos(hwnd_, HWND_TOP, at.x, at.y, size.cx, size.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    UpdateWindow(hwnd_);
}

}  // namespace velmor::win32

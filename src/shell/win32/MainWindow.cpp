#include "shell/win32/MainWindow.h"

#include <commctrl.h>
#include <commdlg.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/Texts.h"
#include "components/win32/StatusList.h"
#include "link/win32/PortDialog.h"
#include "platform/win32/User32.h"
#include "session/Context.h"
#include "shell/Boxes.h"
#include "shell/Captions.h"
#include "shell/win32/Resources.h"
#include "shell/win32/WaitWindow.h"
#include "shell/win32/Wide.h"

namespace velmor::win32 {

namespace {

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = 0;
constexpr int kImageSize = 31;
constexpr int kStatusBarHeight = 24;
constexpr UINT_PTR kBoxTimer = 0x5642;  // the time of an unattended box
constexpr UINT kProbeMessage = WM_APP + 71;  // the benchmark hook's probe (VELMOR_BENCH_PROBE)

// The message box a window owns: a dialog window of this thread, shown,
// whose owner is the window, with the box's title.
struct OwnedBox {
    HWND owner;
    const wchar_t* title;
    HWND box;
};
BOOL CALLBACK FindOwnedBox(HWND w, LPARAM data) {
    auto* find = reinterpret_cast<OwnedBox*>(data);
    wchar_t cls[16] = {};
    wchar_t title[32] = {};
    if (GetWindow(w, GW_OWNER) != find->owner || !IsWindowVisible(w)) return TRUE;
    if (GetClassNameW(w, cls, 16) == 0 || std::wcscmp(cls, L"#32770") != 0) return TRUE;
    if (GetWindowTextW(w, title, 32) == 0 || std::wcscmp(title, find->title) != 0) return TRUE;
    find->box = w;
    return FALSE;
}

struct Place {
    HWND window;
    int x, y, w, h;  // at 96 DPI
};

// One row for each toolbar image. The row number is the image number used throughout, and
// kImageTips and the picture pairs in pictures_ follow the same order.
struct ImageInfo {
    const char* activeName;
    const char* inactiveName;
    int activeResource;
    int inactiveResource;
    int command;
};
constexpr ImageInfo kImageInfo[MainWindow::kImages] = {
    {"IA_OPEN", "II_OPEN", VELMOR_IDR_IA_OPEN, VELMOR_IDR_II_OPEN, MainWindow::kOpen},
    {"IA_PROG", "II_PROG", VELMOR_IDR_IA_PROG, VELMOR_IDR_II_PROG, MainWindow::kProgram},
    {"IA_TEST", "II_TEST", VELMOR_IDR_IA_TEST, VELMOR_IDR_II_TEST, MainWindow::kTest},
    {"IA_REST", "II_REST", VELMOR_IDR_IA_REST, VELMOR_IDR_II_REST, MainWindow::kRestart},
    {"IA_STOP", "II_STOP", VELMOR_IDR_IA_STOP, VELMOR_IDR_II_STOP, MainWindow::kStop},
};
constexpr const wchar_t* kImageTips[MainWindow::kImages] = {L"Open File", L"Program", L"Test", L"Restart", L"Stop"};

// Accepts null and leaves null behind, so cleanup can name every pointer no matter how far the
// work got.
template <typename T>
void Release(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

// A PNG resource decoded by the system (WIC) into a 31 x 31 top-down 32-bit
// picture laid on the face colour.
HBITMAP DecodePicture(HINSTANCE instance, int resource, COLORREF face) {
    HRSRC res = FindResourceW(instance, MAKEINTRESOURCEW(resource), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (res == nullptr) return nullptr;
    HGLOBAL loaded = LoadResource(instance, res);
    const DWORD size = SizeofResource(instance, res);
    // Resource memory belongs to the loaded module and needs no free. A missing or empty resource
    // gives no bitmap, and DrawImage then draws nothing for it.
    auto* bytes = static_cast<BYTE*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (bytes == nullptr || size == 0) return nullptr;

    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    HBITMAP bitmap = nullptr;
    UINT w = 0, h = 0;
    std::vector<BYTE> pixels;
    // Every step needs the object made by the one before, and && stops at the first failure. The
    // limit of 256 pixels a side keeps the buffer below at 256 * 256 * 4 = 262144 bytes or less.
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
              SUCCEEDED(factory->CreateStream(&stream)) && SUCCEEDED(stream->InitializeFromMemory(bytes, size)) &&
              SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
              SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
              SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                              0.0, WICBitmapPaletteTypeCustom)) &&
              SUCCEEDED(converter->GetSize(&w, &h)) && w > 0 && h > 0 && w <= 256 && h <= 256;
    if (ok) {
        pixels.resize(static_cast<std::size_t>(w) * h * 4);
        ok = SUCCEEDED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data()));
    }
    // Released in the reverse order of creation, on success and failure alike; the pixels have
    // been copied out by now.
    Release(converter);
    Release(frame);
    Release(decoder);
    Release(stream);
    Release(factory);
    if (!ok) return nullptr;

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = static_cast<LONG>(w);
    // A negative height makes the bitmap top-down, the row order in which CopyPixels delivers. A
    // positive one would turn the picture upside down.
    bi.bmiHeader.biHeight = -static_cast<LONG>(h);
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) return bitmap;
    auto* out = static_cast<BYTE*>(bits);
    const unsigned fb = GetBValue(face), fg = GetGValue(face), fr = GetRValue(face);
    // Pixels are blue, green, red, alpha, with the colours already multiplied by alpha, so just
    // the face colour's share is added. With alpha 128, blue 100 and a face blue of 240 the result
    // is 100 + 240 * 127 / 255 = 219. A colour is at most its alpha, so the sum stays within 255.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        out[i + 0] = static_cast<BYTE>(pixels[i + 0] + fb * (255 - a) / 255);
        out[i + 1] = static_cast<BYTE>(pixels[i + 1] + fg * (255 - a) / 255);
        out[i + 2] = static_cast<BYTE>(pixels[i + 2] + fr * (255 - a) / 255);
        out[i + 3] = 0;
    }
    return bitmap;
}

}  // namespace

// Stores its arguments and nothing more; the work that can fail is in Create, which can report it.
MainWindow::MainWindow(const Edition& edition, HINSTANCE instance) : edition_(edition), instance_(instance) {}

MainWindow::~MainWindow() {
    probe_.reset();  // its file is written before the window goes
    // Controls without a screen are not the window's children: they go
    // one by one.
    if (noScreen_)
        for (HWND control : {list_ != nullptr ? list_->window() : nullptr, lver_, checkBox_, statusBar_})
            if (control != nullptr && IsWindow(control)) DestroyWindow(control);
    if (hwnd_ != nullptr && IsWindow(hwnd_)) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    for (HBITMAP b : pictures_)
        if (b != nullptr) DeleteObject(b);
    if (formFont_ != nullptr) DeleteObject(formFont_);
    if (lverFont_ != nullptr) DeleteObject(lverFont_);
    if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
    // A menu the window did not take with it (a window without a screen).
    if (menu_ != nullptr && IsMenu(menu_)) DestroyMenu(menu_);
}

bool MainWindow::RegisterClasses(HINSTANCE instance) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(VELMOR_IDI_APP));
        wc.lpszClassName = kClassName;
        if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        registered = true;
    }
    return StatusList::Register(instance);
}

void MainWindow::MakeAccelerators() {
    ACCEL keys[] = {
        {FVIRTKEY | FCONTROL, 'O', kOpen},    {FVIRTKEY | FCONTROL, 'P', kProgram},
        {FVIRTKEY | FCONTROL, 'T', kTest},    {FVIRTKEY | FCONTROL, 'R', kRestart},
        {FVIRTKEY | FCONTROL, 'N', kDoNotScan}, {FVIRTKEY | FALT, VK_F4, kExit},
    };
    accelerators_ = CreateAcceleratorTableW(keys, static_cast<int>(sizeof keys / sizeof keys[0]));
}

bool MainWindow::MakeMainWindow() {
    hwnd_ = CreateWindowExW(kExStyle, kClassName, Widen(caption_).c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            kClientWidth, kClientHeight, nullptr, menu_, instance_, this);
    if (hwnd_ != nullptr) return true;
    // No display the system can put a window on (wine without one):
    // the window lives without a screen, as a message-only window, and
    // the boxes nobody could click take their default answers.
    // The failed window took its menu with it (and may have set hwnd_).
    hwnd_ = nullptr;
    if (!IsMenu(menu_)) BuildMenu();
    hwnd_ = CreateWindowExW(kExStyle, kClassName, Widen(caption_).c_str(), kStyle, 0, 0, kClientWidth,
                            kClientHeight, HWND_MESSAGE, nullptr, instance_, this);
    if (hwnd_ == nullptr) return false;
    noScreen_ = true;
    return true;
}

bool MainWindow::MakeControls() {
    // Without a screen the system makes no children of a message-only
    // window: the controls are message-only windows of their own then, and
    // the main window keeps their places itself.
    HWND parent = noScreen_ ? HWND_MESSAGE : hwnd_;
    list_ = StatusList::Create(parent, 0, 0, 1, 1, kStatusList, instance_);
    if (list_ == nullptr) return false;
    list_->SetCaption(caption_);
    list_->OnTitle([this](const std::string& t) { OnTitle(t); });
    lver_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_RIGHT | SS_NOPREFIX, 0, 0, 1, 1, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLver)), instance_, nullptr);
    checkBox_ = CreateWindowExW(0, L"BUTTON", L"Do &not scan COM ports", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0,
                                0, 1, 1, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCheckBox)), instance_,
                                nullptr);
    statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN,
                                 0, 0, 1, 1, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusBar)),
                                 instance_, nullptr);
    if (!noScreen_)
        tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance_, nullptr);
    return lver_ != nullptr && checkBox_ != nullptr && statusBar_ != nullptr;
}

void MainWindow::LoadPictures() {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    for (int i = 0; i < kImages; ++i) {
        pictures_[static_cast<std::size_t>(2 * i)] = DecodePicture(instance_, kImageInfo[i].activeResource, face);
        pictures_[static_cast<std::size_t>(2 * i + 1)] = DecodePicture(instance_, kImageInfo[i].inactiveResource, face);
    }
}

void MainWindow::AddImageTips() {
    if (tooltip_ == nullptr) return;
    for (int i = 0; i < kImages; ++i) {
        TTTOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.uFlags = TTF_SUBCLASS;
        ti.hwnd = hwnd_;
        ti.uId = static_cast<UINT_PTR>(i + 1);
        ti.rect = ImageRect(i);
        ti.lpszText = const_cast<wchar_t*>(kImageTips[i]);
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
}

bool MainWindow::Create(int dpi) {
    forcedDpi_ = dpi;
    if (!RegisterClasses(instance_)) return false;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)co;  // S_FALSE or RPC_E_CHANGED_MODE: COM is there already

    BuildMenu();
    MakeAccelerators();
    caption_ = MainCaption(edition_);
    applicationTitle_ = kApplicationTitle;
    if (!MakeMainWindow()) return false;
    dpi_ = forcedDpi_ > 0 ? forcedDpi_ : WindowDpi(hwnd_);
    MakeFonts();
    if (!MakeControls()) return false;
    LoadPictures();
    Layout();
    AddImageTips();
    probe_ = BenchProbe::FromEnvironment([hwnd = hwnd_](std::int64_t sent) {
        PostMessageW(hwnd, kProbeMessage, 0, static_cast<LPARAM>(sent));
    });
    return true;
}

// Key names after the tab are display text; the working keys are in the accelerator table.
// SetCommandsEnabled greys the two top menus by their positions 0 and 1, so their order matters.
void MainWindow::BuildMenu() {
    HMENU programming = CreatePopupMenu();
    AppendMenuW(programming, MF_STRING, kOpen, L"&Open File\tCtrl+O");
    AppendMenuW(programming, MF_STRING, kProgram, L"&Program\tCtrl+P");
    AppendMenuW(programming, MF_STRING, kTest, L"&Test\tCtrl+T");
    AppendMenuW(programming, MF_STRING, kRestart, L"&Restart\tCtrl+R");
    // Stop only shows the key; Ctrl+S is the key handler's.
    AppendMenuW(programming, MF_STRING | MF_GRAYED, kStop, L"&Stop\tCtrl+S");
    AppendMenuW(programming, MF_STRING, kDoNotScan, L"Do &not scan COM ports\tCtrl+N");
    AppendMenuW(programming, MF_STRING, kExit, L"&Exit\tAlt+F4");
    HMENU help = CreatePopupMenu();
    AppendMenuW(help, MF_STRING, kAbout, L"&About");
    menu_ = CreateMenu();
    // Once appended, a popup belongs to menu_ and is destroyed with it.
    AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(programming), L"&Programming");
    AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Help");

}

// Deletes the old fonts before making the new ones. The controls keep the old handles until Layout
// sends them WM_SETFONT, so a call to Layout must follow.
void MainWindow::MakeFonts() {
    if (formFont_ != nullptr) DeleteObject(formFont_);
    if (lverFont_ != nullptr) DeleteObject(lverFont_);
    // Eight points in pixels: 8 * 96 / 72 rounds to 11 at 96 DPI, and 144 DPI gives 16. The minus
    // sign asks for that height for the characters, without the leading.
    formFont_ = CreateFontW(-MulDiv(8, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                            L"MS Shell Dlg 2");
    lverFont_ = CreateFontW(-Scale(16), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
}

void MainWindow::Layout() {
    // The outer size that gives the client area, menu bar included.
    RECT r{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
    // The newer function counts borders and menu at this window's DPI; the older one uses the
    // system's metrics.
    static const auto adjustForDpi = User32<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    if (adjustForDpi != nullptr) adjustForDpi(&r, kStyle, TRUE, kExStyle, static_cast<UINT>(dpi_));
    else AdjustWindowRectEx(&r, kStyle, TRUE, kExStyle);
    // Stored before SetWindowPos, because resizing sends WM_GETMINMAXINFO and its handler reads
    // outer_ to allow this size.
    outer_ = SIZE{r.right - r.left, r.bottom - r.top};
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A menu bar that wrapped or metrics the system rounded: correct by what
    // the client area came out as.
    RECT c{};
    GetClientRect(hwnd_, &c);
    // The difference between the wanted and the real client area. If the menu wraps onto a second
    // row of 20 pixels, the client area is 20 too low, dh is 20 and the window grows by that much.
    const int dw = Scale(kClientWidth) - (c.right - c.left), dh = Scale(kClientHeight) - (c.bottom - c.top);
    if (dw != 0 || dh != 0) {
        RECT w{};
        GetWindowRect(hwnd_, &w);
        outer_ = SIZE{w.right - w.left + dw, w.bottom - w.top + dh};
        SetWindowPos(hwnd_, nullptr, 0, 0, w.right - w.left + dw, w.bottom - w.top + dh,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    const Place places[] = {
        {list_->window(), 8, 52, 790, 268},
        {lver_, 200, 16, 598, 25},
        {checkBox_, 8, 322, 233, 17},
        {statusBar_, 0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight},
    };
    // Layout runs again after a DPI change, so the old places must go or PrintClient would draw
    // each control twice.
    controls_.clear();
    for (const Place& p : places) {
        // Both edges are scaled and the size is their difference. The list ends at 8 + 790 and the
        // description at 200 + 598, both 798, so rounding cannot move their right edges apart.
        const RECT place{Scale(p.x), Scale(p.y), Scale(p.x + p.w), Scale(p.y + p.h)};
        MoveWindow(p.window, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
        controls_.push_back({p.window, place});
    }
    // These are the right edges of the panels, not widths; -1 runs the second one to the end of
    // the bar.
    int parts[2] = {Scale(kPanel0Width), -1};
    SendMessageW(statusBar_, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    SendMessageW(statusBar_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), TRUE);
    SendMessageW(checkBox_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), TRUE);
    SendMessageW(lver_, WM_SETFONT, reinterpret_cast<WPARAM>(lverFont_), TRUE);
    if (tooltip_ != nullptr) SendMessageW(tooltip_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), TRUE);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

// Keeps pointers it does not own, and null is allowed for the two windows. The port dialog's class
// needs its full name, because the method PortDialog hides it inside this class.
void MainWindow::Bind(Context& ctx, ::velmor::win32::PortDialog* portDialog, WaitWindow* waitWindow) {
    ctx_ = &ctx;
    portDialog_ = portDialog;
    waitWindow_ = waitWindow;
    initialDir_ = ctx.input.settings.programFolder;
}

void MainWindow::StatusListInit() { list_->AMinit(); }

void MainWindow::RunLoop() {
    MSG msg;
    // Ends on WM_QUIT, on an error (GetMessageW gives -1), or once WM_NCDESTROY has cleared hwnd_.
    while (hwnd_ != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (PreTranslate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// True means the message is used up and must not be dispatched. Messages for windows outside this
// one and its children pass through untouched.
bool MainWindow::PreTranslate(MSG& msg) {
    if (hwnd_ == nullptr || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
    // These keys are taken here while Stop is enabled, whichever child has the focus. At other
    // times Enter and Esc go to the focused control as usual.
    if (msg.message == WM_KEYDOWN && ctx_ != nullptr && StopEnabled()) {
        // GetKeyState is negative while the key is down.
        const bool ctrl = GetKeyState(VK_CONTROL) < 0, alt = GetKeyState(VK_MENU) < 0;
        int k = 0;
        if (msg.wParam == VK_RETURN && !ctrl && !alt) k = key::kEnter;
        else if (msg.wParam == VK_ESCAPE && !ctrl && !alt) k = key::kEsc;
        else if (msg.wParam == 'S' && ctrl && !alt) k = key::kCtrlS;
        if (k != 0) {
            KeyCommand(*ctx_, *this, k);
            return true;
        }
    }
    // A match arrives as WM_COMMAND with lParam 0, the same form as a menu choice, so both take
    // one path through Handle.
    return accelerators_ != nullptr && TranslateAcceleratorW(hwnd_, accelerators_, &msg) != 0;
}

bool MainWindow::DoNotScanChecked() const {
    return SendMessageW(checkBox_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Answers from the copy kept by SetStatusPanel, not from the control; an index other than 0 or 1
// gives an empty string.
std::string MainWindow::StatusPanelText(int index) const {
    if (index < 0 || index > 1) return {};
    return Narrow(panels_[static_cast<std::size_t>(index)]);
}

std::string MainWindow::Description() const {
    // Reads at most 511 characters and the closing zero; a longer description comes back cut.
    wchar_t buf[512] = {};
    GetWindowTextW(lver_, buf, 512);
    return Narrow(buf);
}

std::string MainWindow::ImageName(int image) const {
    if (image < 0 || image >= kImages) return {};
    const ImageState& s = images_[static_cast<std::size_t>(image)];
    // An image no one has set yet has no name, just as DrawImage does not draw it.
    if (!s.shown) return {};
    return s.enabled ? kImageInfo[image].activeName : kImageInfo[image].inactiveName;
}

// --- ShellWindow --------------------------------------------------------------

void MainWindow::SetCommandsEnabled(bool enabled) {
    // Command tests this flag, so a choice that was already in the queue when the commands were
    // locked is dropped when pump delivers it. Greying the menu alone would not stop it.
    locked_ = !enabled;
    const UINT flag = MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED);
    EnableMenuItem(menu_, 0, MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED));
    EnableMenuItem(menu_, 1, MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED));
    // The items are greyed as well as the top menus, which keeps their accelerators from acting.
    // kStop is left out and stays grey as BuildMenu made it.
    for (int id : {kOpen, kProgram, kTest, kRestart, kDoNotScan, kExit, kAbout}) EnableMenuItem(menu_, static_cast<UINT>(id), flag);
    // A change to the top row of a menu is not visible until the bar is redrawn.
    DrawMenuBar(hwnd_);
    for (int i : {kImageOpen, kImageProgram, kImageTest, kImageRestart}) SetImage(i, enabled);
    ::ShowWindow(checkBox_, enabled ? SW_SHOWNA : SW_HIDE);
}

void MainWindow::SetStopEnabled(bool enabled) { SetImage(kImageStop, enabled); }

// This flag also decides whether PreTranslate takes Enter, Esc and Ctrl+S.
bool MainWindow::StopEnabled() const { return images_[kImageStop].enabled; }

void MainWindow::TakeKeyboard() {
    // The focus moves from a child to the frame, but just when this window is active, so the focus
    // of another window is left alone.
    if (GetActiveWindow() == hwnd_) SetFocus(hwnd_);
}

void MainWindow::ClearPortChoice() {
    // The port dialog checks the port it is given from the context (cleared
    // by the caller); nothing of its own to reset here.
}

void MainWindow::ShowAbout() { AskBox(AboutText(edition_), BoxType::Information, true); }

void MainWindow::ShowWindow() {
    // A run asked to show no window keeps it hidden.
    if (NoScreenAsked()) return;
    if (!placed_) {
        placed_ = true;
        RECT w{};
        GetWindowRect(hwnd_, &w);
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi)) {
            const RECT& a = mi.rcWork;
            const int x = a.left + ((a.right - a.left) - (w.right - w.left)) / 2;
            const int y = a.top + ((a.bottom - a.top) - (w.bottom - w.top)) / 2;
            SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    ::ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
}

// --- Window -------------------------------------------------------------------

void MainWindow::AMclear() { list_->AMclear(); }
void MainWindow::AMadd(const std::string& text) { list_->AMadd(text); }
void MainWindow::AMrep(const std::string& text) { list_->AMrep(text); }
void MainWindow::AMins(const std::string& text) { list_->AMins(text); }
void MainWindow::AMstatus(const std::string& text, int minWidth, std::uint8_t attr) {
    list_->AMstatus(text, minWidth, attr);
}
void MainWindow::AMprogress(int done, int total, int step) { list_->AMprogress(done, total, step); }

// Shared by all objects of the class, so the static NoScreenToClick can answer without a window.
// Create sets it to true and nothing here sets it back.
bool MainWindow::noScreen_ = false;

bool MainWindow::NoScreenToClick() { return noScreen_ || NoScreenAsked(); }

const wchar_t* MainWindow::BoxTitle(BoxType type) {
    switch (type) {
        case BoxType::Warning: return L"Warning";
        case BoxType::Error: return L"Error";
        case BoxType::Information: return L"Information";
        case BoxType::Confirmation: return L"Confirm";
    }
    // Reached for a value outside the four cases, which BoxStyle likewise shows as information.
    return L"Information";
}

UINT MainWindow::BoxStyle(BoxType type, bool okOnly) {
    UINT icon = MB_ICONINFORMATION;
    switch (type) {
        case BoxType::Warning: icon = MB_ICONWARNING; break;
        case BoxType::Error: icon = MB_ICONERROR; break;
        case BoxType::Information: icon = MB_ICONINFORMATION; break;
        case BoxType::Confirmation: icon = MB_ICONQUESTION; break;
    }
    // Enter picks Yes. A Yes/No box has no Cancel button, so Esc does not close it.
    return icon | (okOnly ? MB_OK : (MB_YESNO | MB_DEFBUTTON1));
}

bool MainWindow::AskBox(const std::string& text, BoxType type, bool okOnly) {
    const std::string lines = BoxLines(text);
    const std::string title = Narrow(BoxTitle(type));
    if (NoScreenToClick()) {
        ToStandardError(BoxReport(title, text, okOnly ? nullptr : "Yes"));
        return !okOnly;
    }
    HWND owner = hwnd_ != nullptr && IsWindowVisible(hwnd_) ? hwnd_ : nullptr;
    // Unattended: nobody may come. The text goes where a script looks, and
    // the box takes its default answer when its time is up (the message box
    // cannot time out by itself: a timer of the window presses its button).
    const int timeoutMs = UnattendedBoxMs();
    const bool timed = unattended_ && hwnd_ != nullptr;
    if (timed) {
        owner = hwnd_;
        ToStandardError(BoxReport(title, text, nullptr));
        boxTimedOut_ = false;
        timedTitle_ = BoxTitle(type);
        SetTimer(hwnd_, kBoxTimer, static_cast<UINT>(timeoutMs), nullptr);
    }
    const int answer = MessageBoxW(owner, Widen(lines).c_str(), BoxTitle(type), BoxStyle(type, okOnly));
    const bool yes = !okOnly && answer == IDYES;
    if (timed) {
        KillTimer(hwnd_, kBoxTimer);
        if (boxTimedOut_) ToStandardError(BoxTimedOutReport(title, timeoutMs, okOnly));
        else if (!okOnly) ToStandardError(title + ": answered " + (yes ? "Yes" : "No") + "\n");
        boxTimedOut_ = false;
    }
    return yes;
}

void MainWindow::CloseTimedBox() {
    OwnedBox find{hwnd_, timedTitle_, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), FindOwnedBox, reinterpret_cast<LPARAM>(&find));
    if (find.box == nullptr) {
        // Not up yet: a look again soon.
        SetTimer(hwnd_, kBoxTimer, 100, nullptr);
        return;
    }
    KillTimer(hwnd_, kBoxTimer);
    boxTimedOut_ = true;
    // Its default button: OK, or Yes for a question (MB_DEFBUTTON1).
    const bool question = GetDlgItem(find.box, IDYES) != nullptr;
    PostMessageW(find.box, WM_COMMAND, MAKEWPARAM(question ? IDYES : IDOK, BN_CLICKED), 0);
}

void MainWindow::SetDescription(const std::string& text) {
    SetWindowTextW(lver_, Widen(text).c_str());
    // Paints the label at once, without waiting for the next round of messages.
    UpdateWindow(lver_);
}

void MainWindow::SetDescriptionEnabled(bool enabled) { EnableWindow(lver_, enabled ? TRUE : FALSE); }

void MainWindow::SetStatusPanel(int index, const std::string& text) {
    if (index < 0 || index > 1) return;
    // The copy is kept first: StatusPanelText reads it, and the message below passes a pointer
    // into it.
    panels_[static_cast<std::size_t>(index)] = Widen(text);
    // Without a screen the status bar's texts go where the boxes go.
    if (noScreen_) {
        const std::string line = "Status bar " + std::to_string(index) + ":" + text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    SendMessageW(statusBar_, SB_SETTEXTW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(panels_[static_cast<std::size_t>(index)].c_str()));
}

void MainWindow::ShowWait(bool visible) {
    if (NoScreenAsked() && visible) return;
    if (waitWindow_ != nullptr) waitWindow_->Show(visible);
}

bool MainWindow::FileOpenDialog(std::string& name) {
    // The preset is either a file chosen before or "<folder>\*.cax".
    std::wstring folder = Widen(initialDir_);
    std::wstring file;
    if (!name.empty()) {
        const std::wstring preset = Widen(name);
        // "C:\prog\*.cax" is cut at the last separator into the folder C:\prog and "*.cax", whose
        // star means that no file is preselected. A bare "a.cax" has no separator, so the initial
        // folder stays and the file is preselected.
        const std::size_t cut = preset.find_last_of(L"\\/");
        if (cut != std::wstring::npos) folder = preset.substr(0, cut);
        const std::wstring base = cut == std::wstring::npos ? preset : preset.substr(cut + 1);
        if (base.find(L'*') == std::wstring::npos) file = base;
    }
    // The dialog reads the preselected name from this buffer and writes the chosen path back into
    // it. It starts as all zeros, so the copied name is terminated.
    std::vector<wchar_t> buffer(32768, L'\0');
    // A name that would leave no room for the closing zero is not preselected.
    if (file.size() < buffer.size()) std::memcpy(buffer.data(), file.c_str(), file.size() * sizeof(wchar_t));
    // Pairs of label and pattern, ended by an empty string; the literal's own closing zero
    // supplies that end.
    static const wchar_t kFilter[] = L"CORVANT program (*.cax)\0*.cax\0";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd_;
    ofn.lpstrFilter = kFilter;
    // Counted from 1 here; 0 would mean a custom filter.
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrTitle = L"Choose CORVANT program";
    // OFN_NOCHANGEDIR keeps the process's current folder as it was while the user browses.
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // On cancel or failure the caller's name stays unchanged.
    if (!GetOpenFileNameW(&ofn)) return false;
    name = Cut255(Narrow(buffer.data()));
    return true;
}

PortDialogResult MainWindow::PortDialog() {
    // Before Bind there is no dialog to run, and the caller gets an empty result.
    if (portDialog_ == nullptr) return {};
    return portDialog_->Run(hwnd_);
}

std::uint8_t MainWindow::HandleLowByte() {
    // The lowest 8 bits of the handle: 0x1A2B3C gives 0x3C, and no window gives 0.
    return static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(hwnd_) & 0xFF);
}

void MainWindow::pump() {
    MSG msg;
    bool quit = false;
    int quitCode = 0;
    // Empties the queue and returns without waiting. User input is included, so key handling and
    // commands can run inside the operation that called pump.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // PeekMessageW has already taken the quit message out of the queue, so it is remembered
        // and posted again at the end; an outer loop would otherwise never see it.
        if (msg.message == WM_QUIT) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        if (PreTranslate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The end of the loop belongs to the outer loop.
    if (quit) PostQuitMessage(quitCode);
}

// --- drawing and messages -------------------------------------------------------

RECT MainWindow::ImageRect(int image) const {
    // Images stand 40 apart at 96 DPI: image 4 starts at 8 + 160 = 168 and ends at 199, just
    // before the description at 200.
    const int x = Scale(8 + 40 * image), y = Scale(8);
    return RECT{x, y, x + Scale(kImageSize), y + Scale(kImageSize)};
}

int MainWindow::ImageAt(POINT p) const {
    for (int i = 0; i < kImages; ++i) {
        const RECT r = ImageRect(i);
        if (PtInRect(&r, p)) return i;
    }
    // The point is in a gap between images or elsewhere on the form.
    return -1;
}

void MainWindow::SetImage(int image, bool enabled) {
    ImageState& s = images_[static_cast<std::size_t>(image)];
    // An unchanged state causes no repaint. The first call gets past this test even for a disabled
    // image, because shown is still false.
    if (s.shown && s.enabled == enabled) return;
    s.shown = true;
    s.enabled = enabled;
    // If the image is disabled while the mouse button is down on it, the release finds pressed
    // cleared and starts no command.
    if (!enabled) s.pressed = false;
    const RECT r = ImageRect(image);
    InvalidateRect(hwnd_, &r, TRUE);
}

void MainWindow::DrawImage(HDC dc, int image) {
    const ImageState& s = images_[static_cast<std::size_t>(image)];
    if (!s.shown) return;
    HBITMAP picture = pictures_[static_cast<std::size_t>(2 * image + (s.enabled ? 0 : 1))];
    if (picture == nullptr) return;
    HDC mem = CreateCompatibleDC(dc);
    if (mem == nullptr) return;
    HGDIOBJ old = SelectObject(mem, picture);
    const RECT r = ImageRect(image);
    // A pressed image is drawn one pixel lower and to the right.
    const int shift = s.pressed ? 1 : 0;
    const int oldMode = SetStretchBltMode(dc, HALFTONE);
    // HALFTONE smooths the stretched picture, and Windows requires the brush origin to be set
    // again after choosing it.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, r.left + shift, r.top + shift, r.right - r.left, r.bottom - r.top, mem, 0, 0, kImageSize,
               kImageSize, SRCCOPY);
    SetStretchBltMode(dc, oldMode);
    // The picture has to be out of the memory context before that is deleted, and a bitmap still
    // selected could not be deleted later.
    SelectObject(mem, old);
    DeleteDC(mem);
}

void MainWindow::Paint(HDC dc, const RECT& area) {
    // WM_ERASEBKGND leaves the background alone, so it is filled here, before the images are drawn
    // on it.
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    for (int i = 0; i < kImages; ++i) DrawImage(dc, i);
}

void MainWindow::PrintClient(HDC dc) {
    RECT c{};
    GetClientRect(hwnd_, &c);
    Paint(dc, c);
    for (const auto& [child, r] : controls_) {
        // Tests the control's own style bit. IsWindowVisible would also ask the parent and skip
        // every control while the main window is hidden.
        if ((GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) == 0) continue;
        const int saved = SaveDC(dc);
        // Each control draws from 0, 0, so the origin moves to its place and the clip keeps it
        // inside. RestoreDC undoes both before the next control.
        SetViewportOrgEx(dc, r.left, r.top, nullptr);
        IntersectClipRect(dc, 0, 0, r.right - r.left, r.bottom - r.top);
        SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(dc),
                     PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
        RestoreDC(dc, saved);
    }
}

void MainWindow::OnTitle(const std::string& title) {
    applicationTitle_ = title;
    // The taskbar shows the application title while the window is minimised.
    if (IsIconic(hwnd_)) SetWindowTextW(hwnd_, Widen(applicationTitle_).c_str());
}

void MainWindow::Command(int id) {
    if (ctx_ == nullptr) return;
    // During an operation Stop is the one command let through.
    if (locked_ && id != kStop) return;
    switch (id) {
        case kOpen: OpenCommand(*ctx_, *this); break;
        case kProgram: ProgramCommand(*ctx_, *this); break;
        case kTest: TestCommand(*ctx_, *this); break;
        case kRestart: RestartCommand(*ctx_, *this); break;
        case kStop: StopCommand(*ctx_, *this); break;
        case kDoNotScan: {
            // The menu item and the check box always agree.
            const bool checked = !DoNotScanChecked();
            // BM_SETCHECK sends no click notification, so this does not come back as kCheckBox,
            // and the menu's mark has to be set here as well.
            SendMessageW(checkBox_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
            CheckMenuItem(menu_, kDoNotScan, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
            break;
        }
        case kCheckBox:
            // The box is of the automatic kind and has already changed its own state, so the mark
            // just follows it.
            CheckMenuItem(menu_, kDoNotScan, MF_BYCOMMAND | (DoNotScanChecked() ? MF_CHECKED : MF_UNCHECKED));
            break;
        // Posted, so that closing starts after this command is finished and goes through the same
        // test as the title bar's button.
        case kExit: PostMessageW(hwnd_, WM_CLOSE, 0, 0); break;
        case kAbout: ShowAbout(); break;
        default: break;
    }
}

LRESULT CALLBACK MainWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateWindowExW has not returned yet, so the handle is stored here for the messages that
    // follow during creation.
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<MainWindow*>(cs->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE, and others after the link to the object is cut; the
    // system handles both.
    if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

void MainWindow::OnImagePressed(LPARAM lParam) {
    const int i = ImageAt(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    if (i < 0 || !images_[static_cast<std::size_t>(i)].enabled) return;
    images_[static_cast<std::size_t>(i)].pressed = true;
    pressedImage_ = i;
    SetCapture(hwnd_);
    const RECT r = ImageRect(i);
    InvalidateRect(hwnd_, &r, TRUE);
}

void MainWindow::OnImageReleased(LPARAM lParam) {
    const int i = pressedImage_;
    pressedImage_ = -1;
    if (GetCapture() == hwnd_) ReleaseCapture();
    if (i < 0) return;
    ImageState& s = images_[static_cast<std::size_t>(i)];
    const bool was = s.pressed;
    s.pressed = false;
    const RECT r = ImageRect(i);
    InvalidateRect(hwnd_, &r, TRUE);
    const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    // The command runs after the click has been handled.
    if (was && s.enabled && PtInRect(&r, p)) PostMessageW(hwnd_, WM_COMMAND, static_cast<WPARAM>(kImageInfo[i].command), 0);
}

void MainWindow::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
    if (forcedDpi_ > 0) return;
    dpi_ = HIWORD(wParam);
    const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
    SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    MakeFonts();
    Layout();
}

void MainWindow::OnGetMinMaxInfo(MINMAXINFO* mmi) const {
    // The form's size at a high DPI may exceed what the system
    // offers a window by default (a small screen): it is the size.
    mmi->ptMaxTrackSize.x = std::max<LONG>(mmi->ptMaxTrackSize.x, outer_.cx);
    mmi->ptMaxTrackSize.y = std::max<LONG>(mmi->ptMaxTrackSize.y, outer_.cy);
    mmi->ptMaxSize.x = std::max<LONG>(mmi->ptMaxSize.x, outer_.cx);
    mmi->ptMaxSize.y = std::max<LONG>(mmi->ptMaxSize.y, outer_.cy);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd_, &ps);
            Paint(dc, ps.rcPaint);
            EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_PRINTCLIENT: {
            RECT c{};
            GetClientRect(hwnd_, &c);
            Paint(reinterpret_cast<HDC>(wParam), c);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_TIMER:
            if (wParam == kBoxTimer) {
                CloseTimedBox();
                return 0;
            }
            break;
        case WM_LBUTTONDOWN:
            OnImagePressed(lParam);
            return 0;
        case WM_LBUTTONUP:
            OnImageReleased(lParam);
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == kCheckBox) {
                if (HIWORD(wParam) == BN_CLICKED) Command(kCheckBox);
            } else if (lParam == 0) {
                Command(LOWORD(wParam));
            }
            return 0;
        case WM_SIZE:
            if (wParam == SIZE_MINIMIZED) SetWindowTextW(hwnd_, Widen(applicationTitle_).c_str());
            else if (wParam == SIZE_RESTORED) SetWindowTextW(hwnd_, Widen(caption_).c_str());
            return 0;
        case 0x02E0: /* WM_DPICHANGED */
            OnDpiChanged(wParam, lParam);
            return 0;
        case WM_GETMINMAXINFO:
            OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case kProbeMessage:
            if (probe_ != nullptr) probe_->Served(static_cast<std::int64_t>(lParam));
            return 0;
        case WM_CLOSE:
            // While an operation runs the window stays.
            if (MayClose(*this)) DestroyWindow(hwnd_);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY: {
            HWND hwnd = hwnd_;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

}  // namespace velmor::win32

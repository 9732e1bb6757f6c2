// The port dialog "Choose port" on the Win32 API: a modal dialog from an
// in-memory template without controls; WM_INITDIALOG places the controls in
// pixels of the Qt form (286 x 168 client at 96 DPI) scaled to the owner's
// DPI, in the system message font at that DPI. The port buttons live in the
// port column, a scrolling child with WS_EX_CONTROLPARENT, so that the
// dialog manager's Tab, arrow keys and accelerators reach them.
#include "link/win32/PortDialog.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "components/PortCaptions.h"
#include "platform/win32/User32.h"
#include "session/Context.h"

namespace velmor::win32 {

namespace {

// The Qt form's geometry, in pixels at 96 DPI.
constexpr int kClientWidth = 286, kClientHeight = 168;
constexpr RECT kFastRsRect{120, 16, 120 + 161, 16 + 17};
constexpr RECT kOkRect{160, 72, 160 + 73, 72 + 25};
constexpr RECT kCancelRect{144, 112, 144 + 105, 112 + 25};
constexpr RECT kColumnRect{8, 8, 8 + 98, 8 + 124};
constexpr RECT kScanRect{8, 136, 8 + 97, 136 + 25};
// The port column's buttons (TAMRS's default layout).
constexpr int kButtonLeft = 8, kButtonTop = 8, kButtonWidth = 64, kButtonHeight = 17, kScrollMargin = 8;
constexpr int kWheelStep = 3 * (kButtonHeight + 1);

constexpr const wchar_t* kColumnClass = L"VelmorPortColumn";
constexpr UINT kShownMessage = WM_APP + 1;

using GetDpiForSystemFn = UINT(WINAPI*)();
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
std::wstring Widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string Narrow(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// A tool of the tooltip control: a port button's place in the port column
// (a disabled button gets no mouse messages; its parent does).
TOOLINFOW Tool(HWND column, std::size_t i) {
    TOOLINFOW ti{};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;  // understood by every version of the control
    ti.hwnd = column;
    ti.uId = static_cast<UINT_PTR>(i);
    return ti;
}

// The DPI of the monitor the owner is on; the system's without an owner.
int DpiOf(HWND owner) {
    static const auto getDpiForWindow = User32<GetDpiForWindowFn>("GetDpiForWindow");
    static const auto getDpiForSystem = User32<GetDpiForSystemFn>("GetDpiForSystem");
    if (owner != nullptr && getDpiForWindow != nullptr) {
        const UINT dpi = getDpiForWindow(owner);
        if (dpi > 0) return static_cast<int>(dpi);
    }
    if (getDpiForSystem != nullptr) {
        const UINT dpi = getDpiForSystem();
        if (dpi > 0) return static_cast<int>(dpi);
    }
    HDC dc = GetDC(nullptr);
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc != nullptr) ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

// The system's message font at this DPI.
HFONT MessageFont(int dpi) {
    static const auto forDpi = User32<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    if (forDpi != nullptr && forDpi(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0, static_cast<UINT>(dpi)))
        return CreateFontIndirectW(&ncm.lfMessageFont);
    ncm = {};
    ncm.cbSize = sizeof(ncm);
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)) return nullptr;
    // Given at the system's DPI: scaled to ours.
    const int systemDpi = DpiOf(nullptr);
    ncm.lfMessageFont.lfHeight = MulDiv(ncm.lfMessageFont.lfHeight, dpi, systemDpi);
    return CreateFontIndirectW(&ncm.lfMessageFont);
}

// A dialog template with a caption and no controls (WORD-aligned parts).
std::vector<WORD> Template(const wchar_t* title) {
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* d = reinterpret_cast<DLGTEMPLATE*>(t.data());
    d->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    d->dwExtendedStyle = WS_EX_DLGMODALFRAME;
    d->cdit = 0;
    t.push_back(0);  // no menu
    t.push_back(0);  // the dialog class
    for (const wchar_t* p = title; *p != L'\0'; ++p) t.push_back(static_cast<WORD>(*p));
    t.push_back(0);
    return t;
}

}  // namespace

struct PortDialog::State {
    State(Context& c, std::function<bool()> d) : ctx(c), doNotScan(std::move(d)) {}

    Context& ctx;
    std::function<bool()> doNotScan;
    std::function<void(HWND)> onShown;

    // Kept from one showing to the next, as the Qt form keeps its widgets.
    std::string rememberedCaption = kNoneCaption;
    bool fastRS = true;

    // The list of this showing: captions (0: none) and which buttons open.
    std::vector<std::string> captions;
    std::vector<bool> usable;
    // Why a port did not open when it was probed; empty: it opened, or it
    // was not probed. The greyed button's tooltip.
    std::vector<std::string> tips;
    std::vector<std::wstring> tipTexts;  // what the tooltip control points at
    bool noScan = false;

    // While shown.
    HWND dlg = nullptr;
    HWND column = nullptr;
    HWND fast = nullptr, ok = nullptr, cancel = nullptr, scan = nullptr;
    HWND tip = nullptr;
    std::vector<HWND> buttons;
    HFONT font = nullptr;
    int dpi = 96;
    int scrollPos = 0;
    int contentHeight = 0;
    bool scanning = false;

    int Scale(int v) const { return MulDiv(v, dpi, 96); }
    RECT Scale(const RECT& r) const { return {Scale(r.left), Scale(r.top), Scale(r.right), Scale(r.bottom)}; }

    // --- the list (TAMRS's AMinit and CheckAvail, without the buttons) ---
    void BuildList() {
        noScan = doNotScan && doNotScan();
        TAMRSPort& rs = ctx.rs;
        rs.BuildPortList();
        rs.selectedPort.clear();
        captions.assign(1, kNoneCaption);
        for (auto& c : AcceleratorCaptions(rs.portNames)) captions.push_back(std::move(c));
        usable.assign(captions.size(), true);
        tips.assign(captions.size(), std::string());
        if (noScan) return;
        for (std::size_t i = 1; i < captions.size(); ++i) {
            usable[i] = rs.ProbePort(rs.portNames[i - 1]);
            if (!usable[i]) tips[i] = rs.LastOpenErrorTip();
        }
        rs.RSdone();
        rs.BriefPause();
    }

    // --- the window's parts ---
    HWND Control(const wchar_t* cls, const wchar_t* text, DWORD style, const RECT& at96, int id, HWND parent) {
        const RECT r = Scale(at96);
        HWND w = CreateWindowExW(0, cls, text, WS_CHILD | style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                 parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                 nullptr);
        if (w != nullptr && font != nullptr) SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return w;
    }

    void Create(HWND window, HWND owner) {
        dlg = window;
        dpi = DpiOf(owner);
        font = MessageFont(dpi);
        if (font != nullptr) SendMessageW(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

        // The client area of the Qt form, the frame around it; centred on the
        // owner (on the work area without one).
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE));
        const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE));
        const SIZE size = OuterSize(Scale(kClientWidth), Scale(kClientHeight), style, exStyle, dpi);
        const POINT at = CentredOn(owner, size);
        SetWindowPos(dlg, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);

        // Tab order: the order of the Qt form's widgets.
        fast = Control(L"BUTTON", L"&Fast RS", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, kFastRsRect, kFastRsId, dlg);
        SendMessageW(fast, BM_SETCHECK, fastRS ? BST_CHECKED : BST_UNCHECKED, 0);
        ok = Control(L"BUTTON", L"&Ok", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, kOkRect, kOkId, dlg);
        cancel = Control(L"BUTTON", L"&Cancel", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kCancelRect, kCancelId, dlg);
        const RECT c = Scale(kColumnRect);
        column = CreateWindowExW(WS_EX_CLIENTEDGE | WS_EX_CONTROLPARENT, kColumnClass, L"",
                                 WS_CHILD | WS_VISIBLE | WS_VSCROLL, c.left, c.top, c.right - c.left, c.bottom - c.top,
                                 dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kColumnId)),
                                 GetModuleHandleW(nullptr), this);
        scan = Control(L"BUTTON", L"Sc&an", WS_TABSTOP | BS_PUSHBUTTON, kScanRect, kScanId, dlg);
        SendMessageW(dlg, DM_SETDEFID, kOkId, 0);
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&icc);
        tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dlg, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
        // Several lines: the plain words, then the system's.
        if (tip != nullptr) SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, Scale(320));

        ShowList();
    }

    void Destroyed() {
        if (font != nullptr) DeleteObject(font);
        font = nullptr;
        dlg = column = fast = ok = cancel = scan = tip = nullptr;  // the tooltip went with its owner
        buttons.clear();
    }

    // The buttons of `captions`: the none button checked, then the
    // remembered caption checked again, the focus on the checked button when
    // it is enabled, OK enabled as the choice allows (FormShow's end).
    void ShowList() {
        ShowWindow(scan, noScan ? SW_HIDE : SW_SHOW);
        RemoveTips();
        for (HWND b : buttons) DestroyWindow(b);
        buttons.clear();
        ScrollTo(0);
        for (std::size_t i = 0; i < captions.size(); ++i) {
            const int top = kButtonTop + static_cast<int>(i) * (kButtonHeight + 1);
            const RECT at{kButtonLeft, top, kButtonLeft + kButtonWidth, top + kButtonHeight};
            HWND b = Control(L"BUTTON", Widen(captions[i]).c_str(),
                             WS_VISIBLE | BS_AUTORADIOBUTTON | BS_NOTIFY | (i == 0 ? WS_GROUP : 0), at,
                             kFirstPortButtonId + static_cast<int>(i), column);
            EnableWindow(b, usable[i] ? TRUE : FALSE);
            buttons.push_back(b);
        }
        contentHeight = Scale(kButtonTop + static_cast<int>(captions.size()) * (kButtonHeight + 1) + kScrollMargin);
        UpdateScrollBar();
        AddTips();
        Check(0);
        CheckCaption(rememberedCaption);
        const int at = CheckedIndex();
        if (at >= 0 && IsWindowEnabled(buttons[static_cast<std::size_t>(at)])) {
            EnsureVisible(buttons[static_cast<std::size_t>(at)]);
            SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(buttons[static_cast<std::size_t>(at)]), TRUE);
        } else if (!buttons.empty()) {
            // The checked port does not open: Tab reaches the column through
            // the none button.
            SetWindowLongPtrW(buttons[0], GWL_STYLE, GetWindowLongPtrW(buttons[0], GWL_STYLE) | WS_TABSTOP);
        }
        UpdateOk();
    }

    // --- the greyed buttons' tooltips ---
    RECT InColumn(HWND b) const {
        RECT r{};
        GetWindowRect(b, &r);
        MapWindowPoints(nullptr, column, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    void AddTips() {
        tipTexts.assign(buttons.size(), std::wstring());
        if (tip == nullptr) return;
        for (std::size_t i = 0; i < buttons.size() && i < tips.size(); ++i) {
            if (usable[i] || tips[i].empty()) continue;
            tipTexts[i] = Widen(tips[i]);
            TOOLINFOW ti = Tool(column, i);
            ti.uFlags = TTF_SUBCLASS;
            ti.rect = InColumn(buttons[i]);
            ti.lpszText = tipTexts[i].data();
            SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        }
    }

    void RemoveTips() {
        if (tip == nullptr) return;
        for (std::size_t i = 0; i < tipTexts.size(); ++i) {
            if (tipTexts[i].empty()) continue;
            TOOLINFOW ti = Tool(column, i);
            SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        }
        tipTexts.clear();
    }

    // The buttons moved with the column's scrolling: so do their tools.
    void MoveTips() {
        if (tip == nullptr) return;
        for (std::size_t i = 0; i < tipTexts.size() && i < buttons.size(); ++i) {
            if (tipTexts[i].empty()) continue;
            TOOLINFOW ti = Tool(column, i);
            ti.rect = InColumn(buttons[i]);
            SendMessageW(tip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
        }
    }

    std::string TipOf(std::size_t i) const {
        if (tip == nullptr || i >= tipTexts.size() || tipTexts[i].empty()) return {};
        wchar_t buf[512] = {};
        TOOLINFOW ti = Tool(column, i);
        ti.lpszText = buf;
        SendMessageW(tip, TTM_GETTEXTW, sizeof buf / sizeof buf[0], reinterpret_cast<LPARAM>(&ti));
        return Narrow(buf);
    }

    int CheckedIndex() const {
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (SendMessageW(buttons[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return static_cast<int>(i);
        return -1;
    }

    // Checks button i alone (the radio group's rule), as BM_SETCHECK does
    // not uncheck the others.
    void Check(int i) {
        for (std::size_t k = 0; k < buttons.size(); ++k)
            SendMessageW(buttons[k], BM_SETCHECK, static_cast<int>(k) == i ? BST_CHECKED : BST_UNCHECKED, 0);
    }

    // TAMRS::CheckCaption: the button with this caption checked, as a click
    // on it would.
    void CheckCaption(const std::string& caption) {
        for (std::size_t i = 0; i < captions.size() && i < buttons.size(); ++i) {
            if (captions[i] != caption) continue;
            if (CheckedIndex() != static_cast<int>(i)) {
                Check(static_cast<int>(i));
                PortClick();
            }
            return;
        }
    }

    // TAMRS::PortClick: the selected port is the checked port button's.
    void PortClick() {
        TAMRSPort& rs = ctx.rs;
        rs.selectedPort.clear();
        const int at = CheckedIndex();
        if (at >= 1 && static_cast<std::size_t>(at) <= rs.portNames.size())
            rs.selectedPort = rs.portNames[static_cast<std::size_t>(at - 1)];
        UpdateOk();
    }

    // AMRSClick: OK only while an enabled port button is checked.
    void UpdateOk() {
        const int at = CheckedIndex();
        const bool usableChoice = at >= 1 && IsWindowEnabled(buttons[static_cast<std::size_t>(at)]);
        if (!usableChoice && GetFocus() == ok) SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(cancel), TRUE);
        EnableWindow(ok, usableChoice ? TRUE : FALSE);
    }

    void SetControlsEnabled(bool enabled) {
        for (HWND w : {fast, ok, cancel, column, scan}) EnableWindow(w, enabled ? TRUE : FALSE);
    }

    // "Scan": FormShow again while the dialog is up. Nothing can end the
    // dialog while the ports are probed (the probe pumps the window).
    void Rescan() {
        const int at = CheckedIndex();
        rememberedCaption = at >= 0 ? captions[static_cast<std::size_t>(at)] : std::string(kNoneCaption);
        scanning = true;
        SetControlsEnabled(false);
        BuildList();
        SetControlsEnabled(true);
        scanning = false;
        ShowList();
        if (GetFocus() == nullptr || GetFocus() == dlg)
            SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(noScan ? cancel : scan), TRUE);
    }

    void End(bool accepted) {
        fastRS = SendMessageW(fast, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (accepted) {
            const int at = CheckedIndex();
            rememberedCaption = at >= 0 ? captions[static_cast<std::size_t>(at)] : std::string(kNoneCaption);
        }
        EndDialog(dlg, accepted ? IDOK : IDCANCEL);
    }

    // --- the column's scrolling ---
    int ColumnHeight() const {
        RECT rc{};
        GetClientRect(column, &rc);
        return rc.bottom - rc.top;
    }

    void UpdateScrollBar() {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = 0;
        si.nMax = contentHeight - 1;
        si.nPage = static_cast<UINT>(ColumnHeight());
        si.nPos = scrollPos;
        SetScrollInfo(column, SB_VERT, &si, TRUE);
    }

    void ScrollTo(int pos) {
        const int most = contentHeight - ColumnHeight();
        if (pos > most) pos = most;
        if (pos < 0) pos = 0;
        if (pos == scrollPos) return;
        ScrollWindowEx(column, 0, scrollPos - pos, nullptr, nullptr, nullptr, nullptr,
                       SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
        scrollPos = pos;
        SetScrollPos(column, SB_VERT, pos, TRUE);
        MoveTips();
    }

    // The button wholly in view, as the Qt scroll area does for the focus.
    void EnsureVisible(HWND button) {
        RECT r{};
        GetWindowRect(button, &r);
        MapWindowPoints(nullptr, column, reinterpret_cast<POINT*>(&r), 2);
        const int margin = Scale(2);
        if (r.top < 0) ScrollTo(scrollPos + r.top - margin);
        else if (r.bottom > ColumnHeight()) ScrollTo(scrollPos + r.bottom - ColumnHeight() + margin);
    }

    void OnVScroll(int code) {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_ALL;
        GetScrollInfo(column, SB_VERT, &si);
        const int line = Scale(kButtonHeight + 1);
        int pos = scrollPos;
        switch (code) {
            case SB_LINEUP: pos -= line; break;
            case SB_LINEDOWN: pos += line; break;
            case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
            case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
            case SB_THUMBTRACK:
            case SB_THUMBPOSITION: pos = si.nTrackPos; break;
            case SB_TOP: pos = 0; break;
            case SB_BOTTOM: pos = contentHeight; break;
            default: return;
        }
        ScrollTo(pos);
    }

    static LRESULT CALLBACK ColumnProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

LRESULT CALLBACK PortDialog::State::ColumnProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            break;
        }
        case WM_COMMAND:
            if (s == nullptr || s->column != window) break;
            if (HIWORD(wParam) == BN_SETFOCUS) {
                s->EnsureVisible(reinterpret_cast<HWND>(lParam));
            } else if (HIWORD(wParam) == BN_CLICKED) {
                s->PortClick();
            }
            return 0;
        case WM_VSCROLL:
            if (s != nullptr && s->column == window) s->OnVScroll(LOWORD(wParam));
            return 0;
        case WM_MOUSEWHEEL:
            if (s != nullptr && s->column == window)
                s->ScrollTo(s->scrollPos - GET_WHEEL_DELTA_WPARAM(wParam) * s->Scale(kWheelStep) / WHEEL_DELTA);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR CALLBACK PortDialog::State::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<State*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            s = reinterpret_cast<State*>(lParam);
            SetWindowLongPtrW(window, DWLP_USER, lParam);
            s->Create(window, GetWindow(window, GW_OWNER));
            PostMessageW(window, kShownMessage, 0, 0);
            return FALSE;  // the focus is set
        case kShownMessage:
            // The modal loop shows the dialog once its queue is empty; this
            // message may come first.
            if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOWNORMAL);
            if (s != nullptr && s->onShown) s->onShown(window);
            return TRUE;
        case WM_COMMAND:
            if (s == nullptr) return FALSE;
            switch (LOWORD(wParam)) {
                case kOkId:
                    if (!s->scanning && IsWindowEnabled(s->ok)) s->End(true);
                    return TRUE;
                case kCancelId:  // the button, Esc and the close box
                    if (!s->scanning) s->End(false);
                    return TRUE;
                case kScanId:
                    if (!s->scanning && HIWORD(wParam) == BN_CLICKED && IsWindowVisible(s->scan)) s->Rescan();
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_DESTROY:
            if (s != nullptr) s->Destroyed();
            return FALSE;
        default:
            return FALSE;
    }
}

PortDialog::PortDialog(Context& ctx, std::function<bool()> doNotScan)
    : state_(new State(ctx, std::move(doNotScan))) {}

PortDialog::~PortDialog() {
    if (state_->dlg != nullptr) DestroyWindow(state_->dlg);
}

void PortDialog::OnShown(std::function<void(HWND)> handler) { state_->onShown = std::move(handler); }

HWND PortDialog::hwnd() const { return state_->dlg; }

HWND PortDialog::PortButton(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= state_->buttons.size()) return nullptr;
    return state_->buttons[static_cast<std::size_t>(i)];
}

std::string PortDialog::PortTip(int i) const {
    if (i < 0) return {};
    return state_->TipOf(static_cast<std::size_t>(i));
}

int PortDialog::portCount() const { return static_cast<int>(state_->captions.size()) - 1; }

PortDialogResult PortDialog::Run(HWND owner) {
    State& s = *state_;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    if (!GetClassInfoExW(instance, kColumnClass, &wc)) {
        wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &State::ColumnProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kColumnClass;
        RegisterClassExW(&wc);
    }

    // The list is built and probed before the dialog appears: nothing can
    // end it while the ports are probed.
    s.BuildList();
    const std::vector<WORD> tmpl = Template(L"Choose port");
    const INT_PTR r = DialogBoxIndirectParamW(instance, reinterpret_cast<const DLGTEMPLATE*>(tmpl.data()), owner,
                                              &State::DialogProc, reinterpret_cast<LPARAM>(&s));
    PortDialogResult result;
    result.ok = r == IDOK;
    result.fastRS = s.fastRS;
    if (result.ok) {
        result.port = s.ctx.rs.selectedPort;
    } else {
        // CheckNone: the none button is what the next showing checks.
        s.rememberedCaption = kNoneCaption;
        s.ctx.rs.selectedPort.clear();
    }
    return result;
}

}  // namespace velmor::win32

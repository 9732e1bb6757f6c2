// The Win32 port dialog under wine, driven from its own message loop the way
// a technician drives it: keys posted to the control that has the focus and
// handed through the dialog manager (Tab, arrows, accelerators, Enter, Esc).
// The ports are a test double's list (ports that open and ports that do not);
// no device is opened. One run is drawn into port-dialog-<dpi>.png.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "WindowPicture.h"
#include "link/win32/PortDialog.h"
#include "session/Context.h"
#include "support/PortListSerial.h"
#include "support/TestSupport.h"

namespace velmor {
namespace {

// The dialog is ended by the watchdog if a script leaves it open.
constexpr UINT kWatchdogMs = 10000;
constexpr UINT_PTR kWatchdogId = 77;
constexpr INT_PTR kWatchdogEnded = 999;
bool watchdogFired = false;

struct Rig {
    Rig(std::vector<std::string> ports, std::set<std::string> openable)
        : ctx(window, clock, serial, tcp, EditionFr()),
          dialog(ctx, [this] { return doNotScan; }) {
        serial.ports = std::move(ports);
        serial.openable = std::move(openable);
        serial.refusal = {OpenFailure::NoSuchPort, "no device"};
    }

    // Runs the dialog; `script` acts on it once it is shown.
    PortDialogResult Run(std::function<void(HWND)> script) {
        watchdogFired = false;
        dialog.OnShown([script](HWND dlg) {
            SetTimer(dlg, kWatchdogId, kWatchdogMs, [](HWND d, UINT, UINT_PTR, DWORD) {
                KillTimer(d, kWatchdogId);
                watchdogFired = true;
                EndDialog(d, kWatchdogEnded);
            });
            script(dlg);
        });
        const PortDialogResult r = dialog.Run(nullptr);
        EXPECT_FALSE(watchdogFired) << "the script left the dialog open";
        EXPECT_EQ(dialog.hwnd(), nullptr) << "the dialog is gone after Run";
        return r;
    }

    test::NullWindow window;
    test::VirtualClock clock;
    test::PortListSerial serial;
    test::NullTcp tcp;
    Context ctx;
    bool doNotScan = false;
    win32::PortDialog dialog;
};

// Lets the dialog's queue run as its modal loop would.
void Drain(HWND dlg) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsWindow(dlg) || !IsDialogMessageW(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
}

// A key as the keyboard gives it: to the focus, through the dialog manager.
void Key(HWND dlg, UINT message, WPARAM key) {
    HWND focus = GetFocus();
    PostMessageW(focus != nullptr ? focus : dlg, message, key, 0);
    Drain(dlg);
}
void Press(HWND dlg, WPARAM vk) { Key(dlg, WM_KEYDOWN, vk); }
void Type(HWND dlg, wchar_t c) { Key(dlg, WM_CHAR, c); }      // a plain accelerator
void AltType(HWND dlg, wchar_t c) { Key(dlg, WM_SYSCHAR, c); }  // Alt + key

std::string Text(HWND w) {
    wchar_t buf[128] = {};
    GetWindowTextW(w, buf, 128);
    std::string s;
    for (const wchar_t* p = buf; *p != L'\0'; ++p) s.push_back(static_cast<char>(*p));
    return s;
}

bool Checked(HWND w) { return SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED; }
bool Enabled(HWND dlg, int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE; }

struct Snapshot {
    std::vector<std::string> captions;
    std::vector<bool> enabled;
    int checked = -1;
};

Snapshot Buttons(const win32::PortDialog& d) {
    Snapshot s;
    for (int i = 0; i <= d.portCount(); ++i) {
        HWND b = d.PortButton(i);
        s.captions.push_back(Text(b));
        s.enabled.push_back(IsWindowEnabled(b) != FALSE);
        if (Checked(b)) s.checked = i;
    }
    return s;
}

int Dpi() { return WindowPicture::Dpi(); }

// --- what it shows -------------------------------------------------------------

TEST(Win32PortDialog, LayoutCaptionsProbingAndEscCancels) {
    // Eleven ports listed out of order; COM1 and COM7 do not open.
    Rig rig({"COM11", "COM3", "COM10", "COM1", "COM2", "COM9", "COM4", "COM5", "COM6", "COM7", "COM8"},
            {"COM2", "COM3", "COM4", "COM5", "COM6", "COM8", "COM9", "COM10", "COM11"});
    const int dpi = Dpi();
    Snapshot seen;
    RECT client{};
    std::string title, fast, ok, cancel, scan;
    bool fastChecked = false, okEnabled = true, scanVisible = false, noneFocused = false;
    int opensWhileShown = -1;
    std::vector<std::string> tips;
    const PortDialogResult r = rig.Run([&](HWND dlg) {
        opensWhileShown = rig.serial.opens;
        for (int i = 0; i <= rig.dialog.portCount(); ++i) tips.push_back(rig.dialog.PortTip(i));
        seen = Buttons(rig.dialog);
        GetClientRect(dlg, &client);
        title = Text(dlg);
        fast = Text(GetDlgItem(dlg, win32::PortDialog::kFastRsId));
        ok = Text(GetDlgItem(dlg, win32::PortDialog::kOkId));
        cancel = Text(GetDlgItem(dlg, win32::PortDialog::kCancelId));
        scan = Text(GetDlgItem(dlg, win32::PortDialog::kScanId));
        fastChecked = Checked(GetDlgItem(dlg, win32::PortDialog::kFastRsId));
        okEnabled = Enabled(dlg, win32::PortDialog::kOkId);
        scanVisible = IsWindowVisible(GetDlgItem(dlg, win32::PortDialog::kScanId)) != FALSE;
        noneFocused = GetFocus() == rig.dialog.PortButton(0);
        Press(dlg, VK_ESCAPE);
    });
    EXPECT_EQ(title, "Choose port");
    EXPECT_EQ(client.right, MulDiv(286, dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(168, dpi, 96));
    EXPECT_EQ(seen.captions, (std::vector<std::string>{"&none", "COM&1", "COM&2", "COM&3", "COM&4", "COM&5", "COM&6",
                                                       "COM&7", "COM&8", "COM&9", "COM1&0", "COM11"}));
    EXPECT_EQ(seen.enabled, (std::vector<bool>{true, false, true, true, true, true, true, false, true, true, true,
                                               true}));
    EXPECT_EQ(seen.checked, 0);
    // A greyed port's tooltip says why it does not open; the others have none.
    ASSERT_EQ(tips.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(tips[static_cast<std::size_t>(i)], seen.enabled[static_cast<std::size_t>(i)] ? ""
                  : "COM" + std::to_string(i) + " does not open: no such port\n(no device)")
            << i;
    EXPECT_TRUE(noneFocused);
    EXPECT_EQ(opensWhileShown, 11);  // every listed port probed once, before it shows
    EXPECT_FALSE(rig.serial.IsOpen());
    EXPECT_EQ(fast, "&Fast RS");
    EXPECT_EQ(ok, "&Ok");
    EXPECT_EQ(cancel, "&Cancel");
    EXPECT_EQ(scan, "Sc&an");
    EXPECT_TRUE(fastChecked);
    EXPECT_FALSE(okEnabled);  // the none button never enables OK
    EXPECT_TRUE(scanVisible);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.port, "");
}

// --- choosing with the keyboard -----------------------------------------------

TEST(Win32PortDialog, KeyboardChoiceRememberedAndCancelForgets) {
    Rig rig({"COM1", "COM2", "COM3"}, {"COM1", "COM3"});  // COM2 is held elsewhere
    // The accelerator "3" checks COM3 and enables OK; Enter takes it.
    bool okAfterAccel = false;
    PortDialogResult r = rig.Run([&](HWND dlg) {
        Type(dlg, L'2');  // a disabled port's accelerator does nothing
        EXPECT_TRUE(Checked(rig.dialog.PortButton(0)));
        Type(dlg, L'3');
        okAfterAccel = Enabled(dlg, win32::PortDialog::kOkId);
        Press(dlg, VK_RETURN);
    });
    EXPECT_TRUE(okAfterAccel);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.port, "COM3");
    EXPECT_TRUE(r.fastRS);
    EXPECT_EQ(rig.ctx.rs.selectedPort, "COM3");

    // Shown again: COM3 is checked and has the focus. Up skips the disabled
    // COM2; Alt+F clears "Fast RS"; Alt+O is OK.
    bool com3Again = false, com3Focused = false;
    r = rig.Run([&](HWND dlg) {
        com3Again = Checked(rig.dialog.PortButton(3));
        com3Focused = GetFocus() == rig.dialog.PortButton(3);
        Press(dlg, VK_UP);
        AltType(dlg, L'f');
        AltType(dlg, L'o');
    });
    EXPECT_TRUE(com3Again);
    EXPECT_TRUE(com3Focused);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.port, "COM1");
    EXPECT_FALSE(r.fastRS);

    // Cancel after a choice: no port, and the next showing starts from none
    // ("Fast RS" keeps its state, as the Qt check box does).
    r = rig.Run([&](HWND dlg) {
        Press(dlg, VK_DOWN);  // COM1 -> COM3
        EXPECT_EQ(rig.ctx.rs.selectedPort, "COM3");
        AltType(dlg, L'c');
    });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.port, "");
    EXPECT_EQ(rig.ctx.rs.selectedPort, "");
    EXPECT_FALSE(r.fastRS);
    int checked = -1;
    bool okEnabled = true;
    rig.Run([&](HWND dlg) {
        checked = Buttons(rig.dialog).checked;
        okEnabled = Enabled(dlg, win32::PortDialog::kOkId);
        Press(dlg, VK_RETURN);  // OK is disabled: Enter does nothing
        EXPECT_TRUE(IsWindow(dlg));
        Press(dlg, VK_ESCAPE);
    });
    EXPECT_EQ(checked, 0);
    EXPECT_FALSE(okEnabled);
}

TEST(Win32PortDialog, TabOrderFollowsTheQtForm) {
    Rig rig({"COM1", "COM2"}, {"COM1", "COM2"});
    std::vector<int> order;
    rig.Run([&](HWND dlg) {
        Type(dlg, L'2');  // COM2 checked and focused: OK enabled
        for (int i = 0; i < 5; ++i) {
            Press(dlg, VK_TAB);
            order.push_back(GetDlgCtrlID(GetFocus()));
        }
        Press(dlg, VK_ESCAPE);
    });
    using D = win32::PortDialog;
    EXPECT_EQ(order, (std::vector<int>{D::kScanId, D::kFastRsId, D::kOkId, D::kCancelId, D::kFirstPortButtonId + 2}));
}

// --- probing again ------------------------------------------------------------

TEST(Win32PortDialog, ScanProbesAgainAndDoNotScanProbesNothing) {
    Rig rig({"COM1", "COM2"}, {"COM1", "COM2"});
    Snapshot afterScan;
    bool okAfterScan = true;
    const PortDialogResult r = rig.Run([&](HWND dlg) {
        Type(dlg, L'2');
        EXPECT_EQ(rig.serial.opens, 2);
        rig.serial.openable = {"COM1"};  // COM2 taken by another program meanwhile
        AltType(dlg, L'a');              // Scan
        afterScan = Buttons(rig.dialog);
        okAfterScan = Enabled(dlg, win32::PortDialog::kOkId);
        Type(dlg, L'1');
        Press(dlg, VK_RETURN);
    });
    EXPECT_EQ(rig.serial.opens, 4);
    // The same caption is checked again although its port no longer opens.
    EXPECT_EQ(afterScan.checked, 2);
    EXPECT_EQ(afterScan.enabled, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(okAfterScan);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.port, "COM1");

    rig.doNotScan = true;
    rig.serial.openable.clear();
    Snapshot noScan;
    bool scanVisible = true;
    rig.Run([&](HWND dlg) {
        noScan = Buttons(rig.dialog);
        scanVisible = IsWindowVisible(GetDlgItem(dlg, win32::PortDialog::kScanId)) != FALSE;
        AltType(dlg, L'a');  // the hidden Scan has no accelerator
        Press(dlg, VK_ESCAPE);
    });
    EXPECT_EQ(rig.serial.opens, 4);
    EXPECT_EQ(noScan.enabled, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(noScan.checked, 1);
    EXPECT_FALSE(scanVisible);
}

// --- the column scrolls to the focus -------------------------------------------

TEST(Win32PortDialog, ColumnScrollsTheFocusedButtonIntoView) {
    std::vector<std::string> ports;
    for (int n = 1; n <= 20; ++n) ports.push_back("COM" + std::to_string(n));
    Rig rig(ports, std::set<std::string>(ports.begin(), ports.end()));
    RECT column{}, last{};
    bool lastChecked = false;
    bool scrollBar = false;
    rig.Run([&](HWND dlg) {
        HWND col = GetDlgItem(dlg, win32::PortDialog::kColumnId);
        scrollBar = (GetWindowLongPtrW(col, GWL_STYLE) & WS_VSCROLL) != 0;
        Type(dlg, L'1');
        for (int i = 1; i < 20; ++i) Press(dlg, VK_DOWN);
        HWND b = rig.dialog.PortButton(20);
        lastChecked = Checked(b) && GetFocus() == b;
        GetClientRect(col, &column);
        GetWindowRect(b, &last);
        MapWindowPoints(nullptr, col, reinterpret_cast<POINT*>(&last), 2);
        Press(dlg, VK_RETURN);
    });
    EXPECT_TRUE(scrollBar);
    EXPECT_TRUE(lastChecked);
    EXPECT_GE(last.top, 0);
    EXPECT_LE(last.bottom, column.bottom);
    EXPECT_EQ(rig.ctx.rs.selectedPort, "COM20");
}

// --- the picture ----------------------------------------------------------------

TEST(Win32PortDialog, DrawnIntoAPicture) {
    // The scene of the Qt window's render: eleven ports, four open, COM3
    // checked.
    Rig rig({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10", "COM11"},
            {"COM1", "COM3", "COM4", "COM10"});
    WindowPicture pic;
    bool saved = false;
    RECT okRect{}, noneRect{};
    rig.Run([&](HWND dlg) {
        Type(dlg, L'3');
        RECT frame{};
        GetWindowRect(dlg, &frame);
        GetWindowRect(GetDlgItem(dlg, win32::PortDialog::kOkId), &okRect);
        OffsetRect(&okRect, -frame.left, -frame.top);
        GetWindowRect(rig.dialog.PortButton(0), &noneRect);
        OffsetRect(&noneRect, -frame.left, -frame.top);
        saved = pic.Take(dlg, "port-dialog-" + std::to_string(Dpi()) + ".png");
        Press(dlg, VK_ESCAPE);
    });
    ASSERT_TRUE(saved);
    // The captions are drawn: dark ink on the OK button and on the none
    // button.
    EXPECT_GT(pic.Dark(okRect.left + 2, okRect.top + 2, okRect.right - 2, okRect.bottom - 2), 10);
    EXPECT_GT(pic.Dark(noneRect.left, noneRect.top, noneRect.right, noneRect.bottom), 10);
}

}  // namespace
}  // namespace velmor

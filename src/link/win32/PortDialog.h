#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/Window.h"

namespace velmor {

struct Context;

namespace win32 {

// The port dialog "Choose port": the port buttons (the none button first,
// then one per port of ctx.rs's list, in its order, with accelerators), the
// "&Fast RS" check box, "&Ok", "&Cancel" and "Sc&an". Each time it is shown
// it rebuilds the port list, probes the ports unless doNotScan() is true
// (ports that do not open are disabled), and checks the port that was
// checked before. OK is enabled only while an enabled port is checked.
class PortDialog {
public:
    PortDialog(Context& ctx, std::function<bool()> doNotScan);
    ~PortDialog();
    PortDialog(const PortDialog&) = delete;
    PortDialog& operator=(const PortDialog&) = delete;

    // Shows the dialog modally over owner and returns the choice; when it
    // does not end with OK the none button is checked and no port returned.
    PortDialogResult Run(HWND owner);

    // The dialog's window while Run is under way, otherwise null.
    HWND hwnd() const;

    // Its controls, children of hwnd() (GetDlgItem). The port buttons are
    // children of the port column: PortButton(i), 0 the none button.
    static constexpr int kOkId = IDOK;
    static constexpr int kCancelId = IDCANCEL;
    static constexpr int kFastRsId = 101;
    static constexpr int kScanId = 102;
    static constexpr int kColumnId = 103;
    static constexpr int kFirstPortButtonId = 1000;
    HWND PortButton(int i) const;  // null outside 0..portCount()
    // The tooltip of port button i as its control holds it: why the port
    // did not open when it was probed; empty for a port that opened, or was
    // not probed.
    std::string PortTip(int i) const;
    int portCount() const;

    // Called each time the dialog has been laid out and is about to take
    // input (from its own message loop, with hwnd() valid): the main window
    // and tests act on the shown dialog from here.
    void OnShown(std::function<void(HWND)> handler);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace win32
}  // namespace velmor

#include "link/win32/PortDialog.h"

#include "session/Context.h"

namespace velmor::win32 {

// Placeholder until the dialog is drawn: no port is chosen.
struct PortDialog::State {
    Context& ctx;
    std::function<bool()> doNotScan;
};

PortDialog::PortDialog(Context& ctx, std::function<bool()> doNotScan)
    : state_(new State{ctx, std::move(doNotScan)}) {}

PortDialog::~PortDialog() = default;

PortDialogResult PortDialog::Run(HWND) { return {}; }

HWND PortDialog::hwnd() const { return nullptr; }

}  // namespace velmor::win32

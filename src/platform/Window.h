#pragma once
#include <cstdint>
#include <string>

#include "platform/Pump.h"

namespace velmor {

// Attribute bytes of a status word (bit 0 red, bit 1 green, bit 2 blue,
// bit 3 bold).
namespace attr {
constexpr std::uint8_t kNormal = 0;     // "   ok" and every neutral status
constexpr std::uint8_t kBold = 8;       // one phase of the blinking connection prompt
constexpr std::uint8_t kError = 9;      // red, bold: every failure status
constexpr std::uint8_t kGreenBold = 10; // the other phase of the prompt
}  // namespace attr

// Box types of AskBox.
enum class BoxType : int { Warning = 0, Error = 1, Information = 2, Confirmation = 3 };

// Result of the port dialog (TFormFlashRS) shown by OpenLink.
struct PortDialogResult {
    bool ok = false;      // the dialog ended with OK
    bool fastRS = false;  // the state of its "Fast RS" check box
    std::string port;     // the chosen port; empty: none
};

// What the core asks of the screen, and nothing more. The Qt main window
// implements it; tests use a scripted window.
class Window : public Pump {
public:
    virtual ~Window() = default;

    // Status list Info1 (grid rules live in components/StatusGrid).
    virtual void AMclear() = 0;
    virtual void AMadd(const std::string& text) = 0;
    virtual void AMrep(const std::string& text) = 0;
    virtual void AMins(const std::string& text) = 0;
    virtual void AMstatus(const std::string& text, int minWidth, std::uint8_t attr) = 0;
    virtual void AMprogress(int done, int total, int step) = 0;

    // Modal message box. okOnly: a single OK button, result false.
    // Otherwise Yes/No, true exactly when Yes was chosen.
    virtual bool AskBox(const std::string& text, BoxType type, bool okOnly) = 0;

    // Description label Lver.
    virtual void SetDescription(const std::string& text) = 0;
    virtual void SetDescriptionEnabled(bool enabled) = 0;
    // Status bar panels: 0 = file name, 1 = port and speed.
    virtual void SetStatusPanel(int index, const std::string& text) = 0;
    // The wait window TFormWait.
    virtual void ShowWait(bool visible) = 0;

    // File-open dialog; `name` holds the preset and receives the choice.
    virtual bool FileOpenDialog(std::string& name) = 0;
    // The modal port dialog; returns the chosen port.
    virtual PortDialogResult PortDialog() = 0;

    // Low byte of the main window's handle (the session tag uses it).
    virtual std::uint8_t HandleLowByte() = 0;

    // Lets pending window events run (Stop, Ctrl+S, Esc, Enter act through
    // flags). Returns at once when nothing is pending.
    void pump() override = 0;
};

}  // namespace velmor

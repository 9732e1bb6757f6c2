#pragma once
// The main window's command flow, the same in every shell: what Program,
// Test, Restart, Open, Stop and the window's keys do, and how the commands
// are locked while one runs. A shell draws the locking and asks; these
// functions decide.
#include <string>

#include "platform/Window.h"

namespace velmor {

struct Context;

// What the command flow asks of a main window beyond the core's Window.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    // The menus, their items and keys, the four command images and the
    // "Do not scan" check box: locked (false) or usable (true). The Stop
    // image is usable exactly while the commands are locked.
    virtual void SetCommandsEnabled(bool enabled) = 0;
    // The Stop image alone (the start-up greys it before the About box).
    virtual void SetStopEnabled(bool enabled) = 0;
    virtual bool StopEnabled() const = 0;
    // An operation runs: the command menu is locked.
    virtual bool Busy() const = 0;
    // While an operation runs, the window itself takes the keys (Ctrl+S,
    // Esc, Enter reach its key handler).
    virtual void TakeKeyboard() = 0;
    // The port dialog's "none" button is checked again.
    virtual void ClearPortChoice() = 0;
    // The About box.
    virtual void ShowAbout() = 0;
    // The window appears (the first time centred on its screen).
    virtual void ShowWindow() = 0;
    // The run is unattended from now on: a box that would wait is shown, its
    // text goes to standard error, and it closes itself with its default
    // answer after UnattendedBoxMs() (shell/Boxes.h).
    virtual void SetUnattended() = 0;
};

// FormKeyPress's characters.
namespace key {
constexpr int kEnter = 13;
constexpr int kCtrlS = 19;
constexpr int kEsc = 27;
}  // namespace key

// AllDisable: the commands locked, Stop usable, pending events run, no stop
// asked yet.
// Locks the commands for an operation and clears the stop flag.
void AllDisable(ShellWindow& shell, Window& window, bool& stop);
// AllEnable: the commands usable again; after an operation without a port,
// or a stopped one, the port is forgotten (the port dialog asks next time);
// status bar panel 1 names the port kept.
void AllEnable(Context& ctx, ShellWindow& shell);

// The command handlers; each does nothing while an operation runs.
void OpenCommand(Context& ctx, ShellWindow& shell);
void ProgramCommand(Context& ctx, ShellWindow& shell);
void TestCommand(Context& ctx, ShellWindow& shell);
void RestartCommand(Context& ctx, ShellWindow& shell);
// Stop (image or menu): "Abort ?"; Yes asks the operation to stop. Only
// while the Stop image is usable.
void StopCommand(Context& ctx, ShellWindow& shell);
// FormKeyPress: Enter (service mode: force the Starter update), Ctrl+S
// ("Abort ?"), Esc (service mode: skip the Starter check). Only while an
// operation runs.
void KeyCommand(Context& ctx, ShellWindow& shell, int key);
// Closing the window is refused while an operation runs.
inline bool MayClose(const ShellWindow& shell) { return !shell.Busy(); }

// A box's text with its lines separated by line feeds: the core separates
// them by a carriage return, a line feed or both.
std::string BoxLines(const std::string& text);

}  // namespace velmor

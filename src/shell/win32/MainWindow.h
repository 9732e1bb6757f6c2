#pragma once
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editions/Edition.h"
#include "platform/Window.h"
#include "shell/BenchProbe.h"
#include "shell/Commands.h"

namespace velmor {
class StatusList;
struct Context;
namespace win32 {
class PortDialog;
class WaitWindow;
}  // namespace win32
}  // namespace velmor

namespace velmor::win32 {

// The main window (class "VelmorMainWindow"): toolbar pictures, the
// description label Lver, the status list, the "Do not scan" check box, the
// status bar and the menu, laid out as the form is (806 x 366 client pixels
// at 96 DPI, scaled by the window's DPI). It is the core's Window and the
// command flow's ShellWindow: it draws and asks; shell/Commands decides.
class MainWindow : public Window, public ShellWindow {
public:
    static constexpr const wchar_t* kClassName = L"VelmorMainWindow";
    static constexpr int kClientWidth = 806;
    static constexpr int kClientHeight = 366;
    static constexpr int kPanel0Width = 652;

    // Menu and control identifiers.
    enum Id : int {
        kOpen = 1001, kProgram, kTest, kRestart, kStop, kDoNotScan, kExit, kAbout,
        kStatusList = 2001, kLver, kCheckBox, kStatusBar,
    };
    enum Image : int { kImageOpen, kImageProgram, kImageTest, kImageRestart, kImageStop, kImages };

    MainWindow(const Edition& edition, HINSTANCE instance);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Makes the window (hidden) with its controls; false when the system
    // refuses. dpi 0: the window's own.
    bool Create(int dpi = 0);
    // Connects the window to the process context and the other two windows.
    void Bind(Context& ctx, ::velmor::win32::PortDialog* portDialog, WaitWindow* waitWindow);
    // The status list's AMinit (after the command line is taken apart).
    void StatusListInit();
    // The window's message loop, until the window is gone.
    void RunLoop();

    HWND hwnd() const { return hwnd_; }
    StatusList* statusList() const { return list_; }
    HMENU menu() const { return menu_; }
    int dpi() const { return dpi_; }
    bool DoNotScanChecked() const;
    std::string StatusPanelText(int index) const;
    std::string Description() const;
    const std::string& ApplicationTitle() const { return applicationTitle_; }
    // The name of the picture an image shows ("IA_OPEN", "II_STOP"...).
    std::string ImageName(int image) const;
    bool ImageEnabled(int image) const { return images_[static_cast<std::size_t>(image)].enabled; }
    // The client area with its children, as on screen, into dc (WM_PRINT).
    void PrintClient(HDC dc);

    // A message the window's loops take before dispatching: the window's
    // keys while an operation runs, then the accelerators. True when taken.
    bool PreTranslate(MSG& msg);

    // --- ShellWindow ---
    void SetCommandsEnabled(bool enabled) override;
    void SetStopEnabled(bool enabled) override;
    bool StopEnabled() const override;
    bool Busy() const override { return locked_; }
    void TakeKeyboard() override;
    void ClearPortChoice() override;
    void ShowAbout() override;
    void ShowWindow() override;
    void SetUnattended() override { unattended_ = true; }

    // --- Window ---
    void AMclear() override;
    void AMadd(const std::string& text) override;
    void AMrep(const std::string& text) override;
    void AMins(const std::string& text) override;
    void AMstatus(const std::string& text, int minWidth, std::uint8_t attr) override;
    void AMprogress(int done, int total, int step) override;
    bool AskBox(const std::string& text, BoxType type, bool okOnly) override;
    void SetDescription(const std::string& text) override;
    void SetDescriptionEnabled(bool enabled) override;
    void SetStatusPanel(int index, const std::string& text) override;
    void ShowWait(bool visible) override;
    bool FileOpenDialog(std::string& name) override;
    PortDialogResult PortDialog() override;
    std::uint8_t HandleLowByte() override;
    void pump() override;

    // No screen anyone could click a box on: the system had no display for
    // the window (it was made message-only), or VELMOR_NO_SCREEN is set (not
    // empty, not 0; then no window is shown at all). A box's text then goes
    // to standard error and its default answer is taken (OK; Yes for a
    // question). In an unattended run a box is shown, its text goes to
    // standard error too, and it closes itself with its default answer
    // after UnattendedBoxMs() (shell/Boxes.h).
    static bool NoScreenToClick();

    // The message box's title, icon and buttons for a box type.
    static const wchar_t* BoxTitle(BoxType type);
    static UINT BoxStyle(BoxType type, bool okOnly);

private:
    struct ImageState {
        bool shown = false;  // no picture before the first enabling or disabling
        bool enabled = false;
        bool pressed = false;
    };

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    // The steps of Create.
    static bool RegisterClasses(HINSTANCE instance);
    void MakeAccelerators();
    bool MakeMainWindow();
    bool MakeControls();
    void LoadPictures();
    void AddImageTips();
    // The messages Handle gives a step of their own.
    void OnImagePressed(LPARAM lParam);
    void OnImageReleased(LPARAM lParam);
    void OnDpiChanged(WPARAM wParam, LPARAM lParam);
    void OnGetMinMaxInfo(MINMAXINFO* mmi) const;
    int Scale(int v) const { return MulDiv(v, dpi_, 96); }
    void Layout();
    void MakeFonts();
    void BuildMenu();
    void Command(int id);
    void Paint(HDC dc, const RECT& area);
    void DrawImage(HDC dc, int image);
    RECT ImageRect(int image) const;
    int ImageAt(POINT p) const;
    void SetImage(int image, bool enabled);
    void OnTitle(const std::string& title);
    // The time of an unattended box is up: its default button is pressed.
    void CloseTimedBox();
    HBITMAP LoadPicture(int resource);

    const Edition& edition_;
    HINSTANCE instance_;
    Context* ctx_ = nullptr;
    ::velmor::win32::PortDialog* portDialog_ = nullptr;
    WaitWindow* waitWindow_ = nullptr;
    HWND hwnd_ = nullptr;
    HWND lver_ = nullptr;
    HWND checkBox_ = nullptr;
    HWND statusBar_ = nullptr;
    HWND tooltip_ = nullptr;
    StatusList* list_ = nullptr;
    HMENU menu_ = nullptr;
    HACCEL accelerators_ = nullptr;
    HFONT formFont_ = nullptr;
    HFONT lverFont_ = nullptr;
    int dpi_ = 96;
    int forcedDpi_ = 0;
    SIZE outer_{0, 0};  // the window's outer size for the client area
    int pressedImage_ = -1;
    // The pictures laid on the face colour: active, inactive per image.
    std::array<HBITMAP, 2 * kImages> pictures_{};
    // The controls and their places in the client area.
    std::vector<std::pair<HWND, RECT>> controls_;
    bool locked_ = false;
    bool unattended_ = false;
    bool boxTimedOut_ = false;
    const wchar_t* timedTitle_ = L"";  // the title of the box under way
    static bool noScreen_;
    bool placed_ = false;
    std::array<ImageState, kImages> images_{};
    std::array<std::wstring, 2> panels_{};
    std::string caption_;
    std::string applicationTitle_;
    std::string initialDir_;
    // The benchmark hook (VELMOR_BENCH_PROBE); null without it.
    std::unique_ptr<BenchProbe> probe_;
};

}  // namespace velmor::win32

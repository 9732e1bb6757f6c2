#pragma once
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QString>
#include <array>
#include <string>

#include "components/qt/TAMImage.h"
#include "components/qt/TAMStatus.h"
#include "editions/Edition.h"
#include "platform/Window.h"
#include "shell/Commands.h"

namespace velmor {

struct Context;
class TFormFlashRS;
class TFormWait;

// The status bar StatusBar1: panel 0 (652 pixels) shows the firmware file,
// panel 1 the port and its speed.
class TStatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanel0Width = 652;
    explicit TStatusBar(QWidget* parent = nullptr);
    void SetPanelText(int index, const QString& text);
    QString PanelText(int index) const;

private:
    std::array<QLabel*, 2> panels_{};
};

// The main window: toolbar images, description label, status list, the
// "Do not scan" check box, status bar and menu. Its command handlers run the
// shared command flow (shell/Commands), whose locking of the commands while
// an operation runs it draws, and it is the core's Window.
class TFormFlash : public QMainWindow, public Window, public ShellWindow {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 806;
    static constexpr int kClientHeight = 366;

    explicit TFormFlash(const Edition& edition, QWidget* parent = nullptr);
    ~TFormFlash() override;

    // Connects the window to the process context and the other two windows
    // (created after it).
    void Bind(Context& ctx, TFormFlashRS* portForm, TFormWait* waitForm);

    void FormCreate();
    void AllDisable();
    void AllEnable();

    // Command handlers. The four operations do nothing while one runs.
    void OpenClick();
    void ProgramClick();
    void TestClick();
    void RestartClick();
    void StopClick();
    void DoNotScanClick();
    void CBdonotscanClick();
    void KoniecClick();
    void AboutClick();
    // FormKeyPress with the character the key gives (13 Enter, 19 Ctrl+S,
    // 27 Esc).
    void FormKeyPress(int key);

    // No screen anyone could click a box on: the offscreen or minimal
    // platform, no screen at all, or VELMOR_NO_SCREEN set.
    static bool NoScreenToClick();

    // An operation runs: the command menu is locked.
    bool Busy() const override;
    bool DoNotScanChecked() const;
    // The application title: the taskbar text, mirrored from the status list.
    const QString& ApplicationTitle() const { return applicationTitle_; }
    const QString& Caption() const { return caption_; }

    // --- ShellWindow ---
    void SetCommandsEnabled(bool enabled) override;
    void SetStopEnabled(bool enabled) override;
    bool StopEnabled() const override;
    void TakeKeyboard() override;
    void ClearPortChoice() override;
    void ShowAbout() override { AboutClick(); }
    void ShowWindow() override { show(); }
    void SetUnattended() override { unattended_ = true; }
    bool Unattended() const { return unattended_; }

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

    // Controls, under their form names.
    TAMStatus* Info1 = nullptr;
    QLabel* Lver = nullptr;
    TAMImage* Iopen = nullptr;
    TAMImage* Iprogram = nullptr;
    TAMImage* Itest = nullptr;
    TAMImage* Irestart = nullptr;
    TAMImage* Istop = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    QCheckBox* CBdonotscan = nullptr;
    QMenu* Programowanie1 = nullptr;
    QAction* Open2 = nullptr;
    QAction* Program2 = nullptr;
    QAction* Test2 = nullptr;
    QAction* Restart2 = nullptr;
    QAction* Stop2 = nullptr;
    QAction* DoNotScan = nullptr;
    QAction* Koniec2 = nullptr;
    QMenu* Pomoc1 = nullptr;
    QAction* Oprogramie2 = nullptr;

    // The file-open dialog's settings.
    struct {
        QString filter;
        int filterIndex = 0;
        QString title;
        QString initialDir;
    } OpenDialog1;

    TFormFlashRS* portForm() const { return portForm_; }
    TFormWait* waitForm() const { return waitForm_; }

protected:
    // The message box and the file dialog; tests replace them. With no
    // screen to click, the box's text goes to standard error and its default
    // answer is taken (OK; Yes for a question). In an unattended run the box
    // is shown, its text goes to standard error too, and it closes itself
    // with its default answer after UnattendedBoxMs().
    virtual bool ShowBox(const std::string& text, BoxType type, bool okOnly);
    virtual bool ShowFileDialog(std::string& name);

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;  // FormClose
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetApplicationTitle(const QString& title);

    const Edition& edition_;
    Context* ctx_ = nullptr;
    TFormFlashRS* portForm_ = nullptr;
    TFormWait* waitForm_ = nullptr;
    QString caption_;
    QString applicationTitle_;
    bool placed_ = false;
    bool unattended_ = false;
};

}  // namespace velmor

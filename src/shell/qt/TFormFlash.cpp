#include "shell/qt/TFormFlash.h"

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include "link/qt/TFormFlashRS.h"
#include "base/Texts.h"
#include "session/Context.h"
#include "shell/Boxes.h"
#include "shell/Captions.h"
#include "shell/qt/TFormWait.h"

namespace velmor {

namespace {

// The bar starts at 366 - 24 = 342, just below the check box, which ends at 322 + 17 = 339.
constexpr int kStatusBarHeight = 24;

// The explicit size carries the whole string over, zero bytes included, instead of stopping at the
// first zero.
QString Local(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size())); }
// The way back to bytes loses characters that the system's encoding cannot hold.
std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }

// Lines of a box are separated by a carriage return, a line feed or both.
QString BoxText(const std::string& text) {
    QString t = Local(text);
    // The pair has to go first. If lone carriage returns were replaced before it, "a\r\nb" would
    // become "a\n\nb" and show an empty line.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
    // Two panels fill the client width: 652 pixels and 806 - 652 = 154.
    const int widths[2] = {kPanel0Width, TFormFlash::kClientWidth - kPanel0Width};
    int x = 0;
    for (int i = 0; i < 2; ++i) {
        auto* l = new QLabel(this);
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Each label is one pixel narrower on both sides than its panel. Panel 0 covers 1 to 650
        // and panel 1 starts at 653, which leaves a gap between the two sunken frames.
        l->setGeometry(x + 1, 2, widths[i] - 2, kStatusBarHeight - 3);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Plain text, so that a file name that looks like markup is shown as it is written.
        l->setTextFormat(Qt::PlainText);
        panels_[static_cast<std::size_t>(i)] = l;
        x += widths[i];
    }
    // The status bar only shows; it takes no clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// An index other than 0 or 1 is ignored here, and PanelText answers it with an empty string.
void TStatusBar::SetPanelText(int index, const QString& text) {
    if (index >= 0 && index < 2) panels_[static_cast<std::size_t>(index)]->setText(text);
}

QString TStatusBar::PanelText(int index) const {
    if (index < 0 || index >= 2) return {};
    return panels_[static_cast<std::size_t>(index)]->text();
}

// ---------------------------------------------------------------------------

TFormFlash::TFormFlash(const Edition& edition, QWidget* parent) : QMainWindow(parent), edition_(edition) {
    // The form font is in points and grows with the screen's DPI, while the description's font
    // below is in pixels. The style hints choose a similar font where the named family is not
    // installed.
    QFont formFont(QStringLiteral("MS Sans Serif"));
    formFont.setStyleHint(QFont::SansSerif);
    formFont.setPointSize(8);
    setFont(formFont);

    // All fixed coordinates below are inside this widget, so the menu bar's height does not shift
    // them. Qt's parent and child ownership deletes the controls; none is deleted by hand.
    auto* client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    Info1 = new TAMStatus(client);
    Info1->setGeometry(8, 52, 790, 268);

    Lver = new QLabel(client);
    // The right edge, 200 + 598 = 798, lines up with that of the status list, 8 + 790.
    Lver->setGeometry(200, 16, 598, 25);
    Lver->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Lver->setTextFormat(Qt::PlainText);
    QFont lverFont(QStringLiteral("Courier New"));
    lverFont.setStyleHint(QFont::TypeWriter);
    lverFont.setPixelSize(16);
    lverFont.setBold(true);
    Lver->setFont(lverFont);

    // The array holds the addresses of the members, so the loop can create each image and store it
    // in its own field. Images stand 40 pixels apart: Istop, the fifth, starts at 8 + 40 * 4 = 168
    // and ends just before the description at 200.
    TAMImage** images[] = {&Iopen, &Iprogram, &Itest, &Irestart, &Istop};
    for (int i = 0; i < 5; ++i) {
        *images[i] = new TAMImage(client);
        (*images[i])->setGeometry(8 + 40 * i, 8, 31, 31);
    }

    StatusBar1 = new TStatusBar(client);
    StatusBar1->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);

    CBdonotscan = new QCheckBox(client);
    CBdonotscan->setGeometry(8, 322, 233, 17);

    // Menus and actions are created without text, in the order in which they appear; FormCreate
    // gives them their titles.
    QMenuBar* MainMenu1 = menuBar();
    Programowanie1 = MainMenu1->addMenu(QString());
    Open2 = Programowanie1->addAction(QString());
    Program2 = Programowanie1->addAction(QString());
    Test2 = Programowanie1->addAction(QString());
    Restart2 = Programowanie1->addAction(QString());
    Stop2 = Programowanie1->addAction(QString());
    DoNotScan = Programowanie1->addAction(QString());
    Koniec2 = Programowanie1->addAction(QString());
    Pomoc1 = MainMenu1->addMenu(QString());
    Oprogramie2 = Pomoc1->addAction(QString());

    Open2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    Program2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    Test2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    Restart2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    DoNotScan->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    DoNotScan->setCheckable(true);
    Koniec2->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    // Stop2 has no connection and SetCommandsEnabled leaves it out, so it stays grey through the
    // whole life of the window.
    Stop2->setEnabled(false);  // only shows the key; Ctrl+S is the key handler's

    // The commands run after the click or key that asked for them has been
    // handled, so a long operation never runs inside a menu's own code.
    constexpr auto queued = Qt::QueuedConnection;
    // Naming this window as the receiver drops a call that is still queued when the window is
    // destroyed. A call queued before the commands were locked can still arrive through pump()
    // while an operation runs.
    connect(Open2, &QAction::triggered, this, [this] { OpenClick(); }, queued);
    connect(Program2, &QAction::triggered, this, [this] { ProgramClick(); }, queued);
    connect(Test2, &QAction::triggered, this, [this] { TestClick(); }, queued);
    connect(Restart2, &QAction::triggered, this, [this] { RestartClick(); }, queued);
    connect(Koniec2, &QAction::triggered, this, [this] { KoniecClick(); }, queued);
    connect(Oprogramie2, &QAction::triggered, this, [this] { AboutClick(); }, queued);
    connect(Iopen, &TAMImage::clicked, this, [this] { OpenClick(); }, queued);
    connect(Iprogram, &TAMImage::clicked, this, [this] { ProgramClick(); }, queued);
    connect(Itest, &TAMImage::clicked, this, [this] { TestClick(); }, queued);
    connect(Irestart, &TAMImage::clicked, this, [this] { RestartClick(); }, queued);
    connect(Istop, &TAMImage::clicked, this, [this] { StopClick(); }, queued);
    // The menu item and the check box always agree.
    connect(DoNotScan, &QAction::toggled, this, [this] { DoNotScanClick(); });
    connect(CBdonotscan, &QCheckBox::toggled, this, [this] { CBdonotscanClick(); });
    connect(Info1, &TAMStatus::titleChanged, this, [this](const QString& t) { SetApplicationTitle(t); });

    // Last, because it sets texts on controls that must exist by now and measures the finished
    // menu bar.
    FormCreate();
}

// In RunApplication the context and the two other windows are created after this one and so are
// destroyed before it. Nothing that runs during destruction may use ctx_, portForm_ or waitForm_.
TFormFlash::~TFormFlash() = default;

// Sets texts, titles, dialog settings, window flags and size. Changing the flags hides a window
// that is already visible, so a call after show() would need another show().
void TFormFlash::FormCreate() {
    caption_ = QString::fromStdString(MainCaption(edition_));
    SetApplicationTitle(QString::fromLatin1(kApplicationTitle));
    setWindowTitle(caption_);
    Info1->SetCaption(caption_);

    Programowanie1->setTitle("&Programming");
    Open2->setText("&Open File");
    Program2->setText("&Program");
    Test2->setText("&Test");
    Restart2->setText("&Restart");
    // Qt shows what follows the tab in the shortcut column but registers no key for it, so Ctrl+S
    // still reaches keyPressEvent.
    Stop2->setText("&Stop\tCtrl+S");
    DoNotScan->setText("Do &not scan COM ports");
    Koniec2->setText("&Exit");
    Pomoc1->setTitle("&Help");
    Oprogramie2->setText("&About");
    CBdonotscan->setText("Do &not scan COM ports");

    OpenDialog1.filter = "CORVANT program (*.cax)";
    // Counted from 0, as an index into the dialog's list of filters.
    OpenDialog1.filterIndex = 0;
    OpenDialog1.title = "Choose CORVANT program";
    // The program's folder can be asked for once the application object exists; without one the
    // folder stays empty. Bind replaces this value when the settings name a folder.
    OpenDialog1.initialDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();

    Iopen->setToolTip("Open File");
    Iprogram->setToolTip("Program");
    Itest->setToolTip("Test");
    Irestart->setToolTip("Restart");
    Istop->setToolTip("Stop");

    // Single border, not resizable, system menu and minimise button only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The menu bar's height depends on its titles, so it is measured after they are set. A bar 22
    // pixels high would give a window of 806 x 388.
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

// Keeps plain pointers and takes no ownership. Either window may be null: the methods that use
// them test first.
void TFormFlash::Bind(Context& ctx, TFormFlashRS* portForm, TFormWait* waitForm) {
    ctx_ = &ctx;
    portForm_ = portForm;
    waitForm_ = waitForm;
    if (!ctx.input.settings.programFolder.empty()) OpenDialog1.initialDir = Local(ctx.input.settings.programFolder);
}

// SetCommandsEnabled(false) is what makes this true. Disabling the menu for another reason would
// make the window count as busy too.
bool TFormFlash::Busy() const { return !Programowanie1->menuAction()->isEnabled(); }

bool TFormFlash::DoNotScanChecked() const { return CBdonotscan->isChecked(); }

void TFormFlash::SetCommandsEnabled(bool enabled) {
    Programowanie1->menuAction()->setEnabled(enabled);
    Pomoc1->menuAction()->setEnabled(enabled);
    // The items too, so that their keys are locked with the menus.
    for (QAction* a : {Open2, Program2, Test2, Restart2, DoNotScan, Koniec2, Oprogramie2}) a->setEnabled(enabled);
    // The box is hidden, not cleared, so DoNotScanChecked still gives the user's choice during an
    // operation.
    CBdonotscan->setVisible(enabled);
    if (enabled) {
        // The name goes with the state: IA_ for an enabled image, II_ for a disabled one. Istop is
        // missing here because it switches the opposite way, through SetStopEnabled.
        Iopen->AMenable("IA_open");
        Iprogram->AMenable("IA_prog");
        Itest->AMenable("IA_test");
        Irestart->AMenable("IA_rest");
    } else {
        Iopen->AMdisable("II_open");
        Iprogram->AMdisable("II_prog");
        Itest->AMdisable("II_test");
        Irestart->AMdisable("II_rest");
    }
}

void TFormFlash::SetStopEnabled(bool enabled) {
    if (enabled) Istop->AMenable("IA_stop");
    else Istop->AMdisable("II_stop");
}

bool TFormFlash::StopEnabled() const { return Istop->isEnabled(); }

void TFormFlash::TakeKeyboard() {
    // Nothing in the window takes the keyboard while the operation runs, so
    // Ctrl+S, Esc and Enter reach the window's key handler.
    if (isActiveWindow()) setFocus();
}

void TFormFlash::ClearPortChoice() {
    if (portForm_) portForm_->AMRS->CheckNone();
}

void TFormFlash::AllDisable() {
    if (ctx_) {
        velmor::AllDisable(*this, ctx_->window, ctx_->asked.stop);
        return;
    }
    SetCommandsEnabled(false);
    SetStopEnabled(true);
    TakeKeyboard();
    pump();
}

void TFormFlash::AllEnable() {
    if (ctx_) {
        velmor::AllEnable(*ctx_, *this);
        return;
    }
    SetCommandsEnabled(true);
    SetStopEnabled(false);
    pump();
}

// This handler and the four after it return without effect until Bind has supplied a context.
void TFormFlash::OpenClick() {
    if (ctx_) OpenCommand(*ctx_, *this);
}

void TFormFlash::ProgramClick() {
    if (ctx_) ProgramCommand(*ctx_, *this);
}

void TFormFlash::TestClick() {
    if (ctx_) TestCommand(*ctx_, *this);
}

void TFormFlash::RestartClick() {
    if (ctx_) RestartCommand(*ctx_, *this);
}

void TFormFlash::StopClick() {
    if (ctx_) StopCommand(*ctx_, *this);
}

// Each of these two handlers copies its own state to the other control. setChecked with an
// unchanged value emits no signal, so the exchange ends after one round.
void TFormFlash::DoNotScanClick() { CBdonotscan->setChecked(DoNotScan->isChecked()); }

void TFormFlash::CBdonotscanClick() { DoNotScan->setChecked(CBdonotscan->isChecked()); }

// Goes through closeEvent, like the title bar's button, so an exit during an operation can be
// refused there.
void TFormFlash::KoniecClick() { close(); }

void TFormFlash::AboutClick() { ShowBox(AboutText(edition_), BoxType::Information, true); }

void TFormFlash::FormKeyPress(int key) {
    if (ctx_) KeyCommand(*ctx_, *this, key);
}

void TFormFlash::keyPressEvent(QKeyEvent* event) {
    int key = 0;
    // Shift and the keypad flag are left out of the mask. Enter on the keypad arrives as Key_Enter
    // with the keypad modifier, which the mask removes, so it gives 13 like the main key.
    const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mods == Qt::NoModifier) key = 13;
    else if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) key = 27;
    else if (event->key() == Qt::Key_S && mods == Qt::ControlModifier) key = 19;
    // Keys that mean nothing here keep Qt's normal handling.
    if (key == 0) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    event->accept();
    FormKeyPress(key);
}

void TFormFlash::showEvent(QShowEvent* event) {
    // The first time it appears, the window is centred on its screen.
    if (!placed_ && !event->spontaneous()) {
        // Set once, so that a window hidden and shown again stays where the user moved it.
        // Spontaneous events, such as a restore by the window system, do not count as a first
        // showing.
        placed_ = true;
        if (const QScreen* s = screen()) {
            QRect r = frameGeometry();
            r.moveCenter(s->availableGeometry().center());
            move(r.topLeft());
        }
    }
    QMainWindow::showEvent(event);
}

void TFormFlash::closeEvent(QCloseEvent* event) {
    // While an operation runs the window stays.
    if (!MayClose(*this)) {
        // Ignoring the event is what keeps the window open; Qt would otherwise hide it.
        event->ignore();
        return;
    }
    event->accept();
}

void TFormFlash::SetApplicationTitle(const QString& title) {
    applicationTitle_ = title;
    // The taskbar shows the application title while the window is minimised.
    if (isMinimized()) setWindowTitle(applicationTitle_);
}

// Minimising puts the application title on the window and restoring brings the caption back.
// SetApplicationTitle covers the other case, a title that changes while the window is already
// minimised.
void TFormFlash::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        setWindowTitle(isMinimized() ? applicationTitle_ : caption_);
}

// --- Window ---------------------------------------------------------------

void TFormFlash::AMclear() { Info1->AMclear(); }
void TFormFlash::AMadd(const std::string& text) { Info1->AMadd(text); }
void TFormFlash::AMrep(const std::string& text) { Info1->AMrep(text); }
void TFormFlash::AMins(const std::string& text) { Info1->AMins(text); }
void TFormFlash::AMstatus(const std::string& text, int minWidth, std::uint8_t attr) {
    Info1->AMstatus(text, minWidth, attr);
}
void TFormFlash::AMprogress(int done, int total, int step) { Info1->AMprogress(done, total, step); }

bool TFormFlash::NoScreenToClick() {
    const QString platform = QGuiApplication::platformName();
    return NoScreenAsked() || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
           platform == QLatin1String("minimalegl") || QGuiApplication::primaryScreen() == nullptr;
}

bool TFormFlash::AskBox(const std::string& text, BoxType type, bool okOnly) {
    const bool yes = ShowBox(text, type, okOnly);
    // A box with OK alone gives false whatever an override of ShowBox returns, so true always
    // means Yes to a question.
    return okOnly ? false : yes;
}

bool TFormFlash::ShowBox(const std::string& text, BoxType type, bool okOnly) {
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title = "Information";
    switch (type) {
        case BoxType::Warning: icon = QMessageBox::Warning; title = "Warning"; break;
        case BoxType::Error: icon = QMessageBox::Critical; title = "Error"; break;
        case BoxType::Information: icon = QMessageBox::Information; title = "Information"; break;
        case BoxType::Confirmation: icon = QMessageBox::Question; title = "Confirm"; break;
    }
    const std::string titleText = title.toStdString();
    if (NoScreenToClick()) {
        ToStandardError(BoxReport(titleText, text, okOnly ? nullptr : "Yes"));
        return !okOnly;
    }
    QMessageBox box(icon, title, BoxText(text), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    if (okOnly) {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    } else {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    }
    // Unattended: nobody may come. The text goes where a script looks, and
    // the box takes its default answer when its time is up.
    bool timedOut = false;
    QTimer timer;
    const int timeoutMs = UnattendedBoxMs();
    if (unattended_) {
        ToStandardError(BoxReport(titleText, text, nullptr));
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &box, [&box, &timedOut] {
            timedOut = true;
            if (QAbstractButton* b = box.defaultButton()) b->click();
            else box.done(QMessageBox::Ok);
        });
        timer.start(timeoutMs);
    }
    box.exec();
    timer.stop();
    const bool yes = !okOnly && box.clickedButton() == box.button(QMessageBox::Yes);
    if (unattended_) {
        if (timedOut) ToStandardError(BoxTimedOutReport(titleText, timeoutMs, okOnly));
        else if (!okOnly) ToStandardError(titleText + ": answered " + (yes ? "Yes" : "No") + "\n");
    }
    return yes;
}

void TFormFlash::SetDescription(const std::string& text) {
    Lver->setText(Local(text));
    // This schedules the drawing; the text appears when events are next handled, for instance in
    // pump().
    Lver->update();
}

void TFormFlash::SetDescriptionEnabled(bool enabled) { Lver->setEnabled(enabled); }

void TFormFlash::SetStatusPanel(int index, const std::string& text) { StatusBar1->SetPanelText(index, Local(text)); }

void TFormFlash::ShowWait(bool visible) {
    if (!waitForm_) return;
    if (visible) waitForm_->ShowCentred();
    else waitForm_->hide();
}

bool TFormFlash::FileOpenDialog(std::string& name) { return ShowFileDialog(name); }

bool TFormFlash::ShowFileDialog(std::string& name) {
    // The preset is either a file chosen before or "<folder>/*.cax".
    const QFileInfo preset(Local(name));
    QString folder = OpenDialog1.initialDir;
    QString file;
    if (!name.empty()) {
        if (preset.path() != QLatin1String(".") || Local(name).contains(QLatin1Char('/')) ||
            Local(name).contains(QLatin1Char('\\')))
            folder = preset.absolutePath();
        if (!preset.fileName().contains(QLatin1Char('*'))) file = preset.fileName();
    }
    QFileDialog dialog(this, OpenDialog1.title, folder, OpenDialog1.filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = dialog.nameFilters();
    if (OpenDialog1.filterIndex >= 0 && OpenDialog1.filterIndex < filters.size())
        dialog.selectNameFilter(filters.at(OpenDialog1.filterIndex));
    if (!file.isEmpty()) dialog.selectFile(file);
    // On cancel the caller's name is left as it was.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    // Separators are made native first, then the path becomes bytes, and Cut255 works on those
    // bytes.
    name = Cut255(Local(QDir::toNativeSeparators(dialog.selectedFiles().first())));
    return true;
}

PortDialogResult TFormFlash::PortDialog() {
    if (!portForm_) return {};
    return portForm_->Run();
}

// winId() creates the native window if there is none yet. A handle of 0x1A2B3C gives 0x3C.
std::uint8_t TFormFlash::HandleLowByte() { return static_cast<std::uint8_t>(winId() & 0xFF); }

// Handles what is waiting and returns without waiting for more. User input is included, so a
// handler of this window can run inside the operation that called pump().
void TFormFlash::pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace velmor

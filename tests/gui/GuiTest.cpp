#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QFontInfo>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "components/qt/TAMRS.h"
#include "gui/GuiRig.h"
#include "shell/Captions.h"

namespace velmor::test {
namespace {

// A build with emulator Starter images says so after the caption and in the
// About box (the texts are checked in tests/shell).
std::string EmulatorCaption(const Edition& e) { return e.starterImages.emulator ? kEmulatorImagesCaption : ""; }
std::string EmulatorAbout(const Edition& e) { return e.starterImages.emulator ? kEmulatorImagesAbout : ""; }

// Button 0 is the none entry and the ports follow from 1, so the loop includes portCount() itself:
// three ports give four captions.
QStringList Captions(const TAMRS& rs) {
    QStringList out;
    for (int i = 0; i <= rs.portCount(); ++i) out << rs.Button(i)->text();
    return out;
}

TEST(MainWindow, FormCreateCaptionsMenusAndLayout) {
    GuiRig rig;
    TFormFlash& f = rig.flash;
    // The emulator suffix is appended to the expected text so that the check holds for builds with
    // either kind of Starter images.
    EXPECT_EQ(f.windowTitle().toStdString(), "VELMOR  (1.21 2022-06-02 FR)" + EmulatorCaption(EditionFr()));
    EXPECT_EQ(f.ApplicationTitle(), "VELMOR");
    EXPECT_EQ(f.centralWidget()->size(), QSize(806, 366));
    // Equal minimum and maximum sizes keep the window from being resized, which the fixed pixel
    // geometry below depends on.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());

    struct Item {
        QAction* action;
        const char* caption;
        QKeySequence key;
    };
    // Stop carries its key only as text after a tab, which Qt draws in the shortcut column without
    // registering a shortcut. Its key sequence is therefore empty, and Ctrl+S has to be handled as
    // a key press, as CtrlSAsksOnlyWhileBusy checks.
    const Item items[] = {
        {f.Programowanie1->menuAction(), "&Programming", {}},
        {f.Open2, "&Open File", QKeySequence("Ctrl+O")},
        {f.Program2, "&Program", QKeySequence("Ctrl+P")},
        {f.Test2, "&Test", QKeySequence("Ctrl+T")},
        {f.Restart2, "&Restart", QKeySequence("Ctrl+R")},
        {f.Stop2, "&Stop\tCtrl+S", {}},
        {f.DoNotScan, "Do &not scan COM ports", QKeySequence("Ctrl+N")},
        {f.Koniec2, "&Exit", QKeySequence("Alt+F4")},
        {f.Pomoc1->menuAction(), "&Help", {}},
        {f.Oprogramie2, "&About", {}},
    };
    for (const auto& i : items) {
        EXPECT_EQ(i.action->text(), i.caption);
        EXPECT_EQ(i.action->shortcut(), i.key) << i.caption;
    }
    EXPECT_FALSE(f.Stop2->isEnabled());
    EXPECT_EQ(f.CBdonotscan->text(), "Do &not scan COM ports");
    EXPECT_EQ(f.Iopen->toolTip(), "Open File");
    EXPECT_EQ(f.Istop->toolTip(), "Stop");
    // The geometry stacks up without overlap: the list ends at 52 + 268 = 320, the check box spans
    // 322 to 339, and the status bar starts at 342 and ends at 366, the height of the central
    // widget.
    EXPECT_EQ(f.Info1->geometry(), QRect(8, 52, 790, 268));
    EXPECT_EQ(f.Lver->geometry(), QRect(200, 16, 598, 25));
    EXPECT_EQ(f.Irestart->geometry(), QRect(128, 8, 31, 31));
    EXPECT_EQ(f.CBdonotscan->geometry(), QRect(8, 322, 233, 17));
    EXPECT_EQ(f.StatusBar1->geometry(), QRect(0, 342, 806, 24));
    EXPECT_EQ(f.OpenDialog1.filter, "CORVANT program (*.cax)");
    EXPECT_EQ(f.OpenDialog1.title, "Choose CORVANT program");
    // No pictures before the first command.
    EXPECT_FALSE(f.Iopen->hasPicture());
    EXPECT_FALSE(f.Istop->hasPicture());
}

TEST(MainWindow, AllDisableAndAllEnableStates) {
    GuiRig rig({}, {"COM3"}, {"COM3"});
    TFormFlash& f = rig.flash;
    // A stop request is planted first to show that AllDisable clears it; otherwise it would carry
    // over into the operation that is starting.
    rig.ctx.asked.stop = true;
    f.AllDisable();
    EXPECT_TRUE(f.Busy());
    EXPECT_FALSE(f.Programowanie1->menuAction()->isEnabled());
    EXPECT_FALSE(f.Pomoc1->menuAction()->isEnabled());
    EXPECT_FALSE(f.Open2->isEnabled());
    // isHidden() is used because the window is not shown here: isVisible() would be false for the
    // child whether or not AllDisable had hidden it.
    EXPECT_TRUE(f.CBdonotscan->isHidden());
    EXPECT_FALSE(rig.ctx.asked.stop);
    // Disabled images take the II_ pictures and enabled ones the IA_ pictures. Stop runs opposite
    // to the other four, being usable only while busy.
    for (TAMImage* i : {f.Iopen, f.Iprogram, f.Itest, f.Irestart}) {
        EXPECT_FALSE(i->isEnabled());
        EXPECT_TRUE(i->pictureName().startsWith("II_"));
    }
    EXPECT_TRUE(f.Istop->isEnabled());
    EXPECT_EQ(f.Istop->pictureName(), "IA_STOP");

    // A successful operation keeps the chosen port.
    rig.portForm.AMRS->CheckCaption("COM&3");
    // The button is found by its caption with the accelerator mark, but the context stores the
    // plain port name.
    EXPECT_EQ(rig.ctx.rs.selectedPort, "COM3");
    // AllEnable keeps the port only when this flag is set and no stop was asked for; the two cases
    // below break one condition at a time.
    rig.ctx.decisions.portReady = true;
    f.AllEnable();
    EXPECT_FALSE(f.Busy());
    EXPECT_TRUE(f.Open2->isEnabled());
    EXPECT_FALSE(f.Stop2->isEnabled());
    EXPECT_FALSE(f.CBdonotscan->isHidden());
    EXPECT_EQ(f.Iopen->pictureName(), "IA_OPEN");
    EXPECT_EQ(f.Itest->pictureName(), "IA_TEST");
    EXPECT_FALSE(f.Istop->isEnabled());
    EXPECT_EQ(f.Istop->pictureName(), "II_STOP");
    EXPECT_EQ(rig.ctx.rs.selectedPort, "COM3");
    EXPECT_EQ(f.StatusBar1->PanelText(1), " COM3");

    // A stopped one forgets it: none button checked, selected port empty.
    f.AllDisable();
    // This must come after AllDisable, which would clear it. portReady is still true from above,
    // so the stop alone makes the port go.
    rig.ctx.asked.stop = true;
    f.AllEnable();
    EXPECT_EQ(rig.ctx.rs.selectedPort, "");
    EXPECT_TRUE(rig.portForm.AMRS->Button(0)->isChecked());
    // The panel text is a blank followed by the port name, so a blank remains when there is no
    // port.
    EXPECT_EQ(f.StatusBar1->PanelText(1), " ");

    // So does one that got no port.
    rig.portForm.AMRS->CheckCaption("COM&3");
    f.AllDisable();
    // AllDisable has just cleared the stop request, so the missing port is now the only reason to
    // forget the selection.
    rig.ctx.decisions.portReady = false;
    f.AllEnable();
    EXPECT_EQ(rig.ctx.rs.selectedPort, "");
}

TEST(MainWindow, CtrlSAsksOnlyWhileBusy) {
    GuiRig rig;
    ScriptedFlash& f = rig.flash;
    f.AllEnable();
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(f.boxes.empty());
    EXPECT_FALSE(rig.ctx.asked.stop);

    f.AllDisable();
    // ShowBox takes one answer from the queue per question, so a single entry covers exactly the
    // next key press.
    f.answers = {false};
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0], "Abort ?");
    EXPECT_FALSE(rig.ctx.asked.stop);
    f.answers = {true};
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(rig.ctx.asked.stop);

    // The Stop image asks the same question.
    rig.ctx.asked.stop = false;
    f.answers = {true};
    f.StopClick();
    // The total is No, Yes and the Stop image; the key press while idle added no box.
    EXPECT_EQ(f.boxes.size(), 3u);
    EXPECT_TRUE(rig.ctx.asked.stop);
}

TEST(MainWindow, ServiceKeysOnlyInServiceModeWhileBusy) {
    struct KeyCase {
        bool service, busy;
        bool force, skip;
    };
    const KeyCase cases[] = {
        {false, true, false, false},
        {true, false, false, false},
        {true, true, true, true},
    };
    for (const auto& c : cases) {
        // Each case gets its own rig because the asked flags live in the context and would
        // otherwise leak from one case into the next.
        GuiRig rig;
        rig.ctx.serviceModeTested = true;
        rig.ctx.serviceMode = c.service;
        if (c.busy) rig.flash.AllDisable();
        else rig.flash.AllEnable();
        QTest::keyClick(&rig.flash, Qt::Key_Return);
        QTest::keyClick(&rig.flash, Qt::Key_Escape);
        EXPECT_EQ(rig.ctx.asked.forceStarterUpdate, c.force) << c.service << c.busy;
        EXPECT_EQ(rig.ctx.asked.skipStarterCheck, c.skip) << c.service << c.busy;
        EXPECT_TRUE(rig.flash.boxes.empty());
    }
}

TEST(MainWindow, CloseRefusedWhileBusy) {
    GuiRig rig;
    // The window has to be on screen first, or the visibility checks after close() would prove
    // nothing.
    rig.flash.show();
    rig.flash.AllDisable();
    EXPECT_FALSE(rig.flash.close());
    EXPECT_TRUE(rig.flash.isVisible());
    rig.flash.AllEnable();
    EXPECT_TRUE(rig.flash.close());
    EXPECT_FALSE(rig.flash.isVisible());
}

TEST(MainWindow, WaitWindowCannotBeClosed) {
    GuiRig rig;
    rig.flash.show();
    // The call returns with the window still up, so the caller goes on working behind it and must
    // take it down with ShowWait(false).
    rig.flash.ShowWait(true);
    EXPECT_TRUE(rig.waitForm.isVisible());
    EXPECT_EQ(rig.waitForm.windowTitle(), "Information");
    EXPECT_EQ(rig.waitForm.StaticText1->text(), "Wait...");
    EXPECT_FALSE(rig.waitForm.close());
    // Escape is tried separately because a Qt dialog handles it through reject(), a different path
    // from close().
    QTest::keyClick(&rig.waitForm, Qt::Key_Escape);
    EXPECT_TRUE(rig.waitForm.isVisible());
    rig.flash.ShowWait(false);
    EXPECT_FALSE(rig.waitForm.isVisible());
}

TEST(MainWindow, DoNotScanMenuAndCheckBoxAgree) {
    GuiRig rig;
    TFormFlash& f = rig.flash;
    // The menu item and the check box are changed in turn, and each change must reach the other
    // exactly once; a mirrored change that toggled back would leave them apart.
    f.DoNotScan->trigger();
    EXPECT_TRUE(f.DoNotScan->isChecked());
    EXPECT_TRUE(f.CBdonotscan->isChecked());
    f.CBdonotscan->click();
    EXPECT_FALSE(f.CBdonotscan->isChecked());
    EXPECT_FALSE(f.DoNotScan->isChecked());
    f.CBdonotscan->click();
    EXPECT_TRUE(f.DoNotScan->isChecked());
    // The port dialog reads this value through the callback GuiRig passes to it, so it decides
    // whether ports are probed.
    EXPECT_TRUE(f.DoNotScanChecked());
}

TEST(MainWindow, AboutTextPerEdition) {
    for (const Edition* e : {&EditionFr(), &EditionNl()}) {
        GuiRig rig(*e);
        rig.flash.AboutClick();
        ASSERT_EQ(rig.flash.boxes.size(), 1u);
        // The lines of the About text are separated by a carriage return alone, and the edition
        // code appears both here and in the window title.
        EXPECT_EQ(rig.flash.boxes[0],
                  "VELMOR 1.21 2022-06-02 " + e->code + "\rFirmware updating software for CORVANT" + EmulatorAbout(*e));
        EXPECT_EQ(rig.flash.windowTitle().toStdString(),
                  "VELMOR  (1.21 2022-06-02 " + e->code + ")" + EmulatorCaption(*e));
    }
}

TEST(MainWindow, ApplicationTitleFollowsTheStatusList) {
    GuiRig rig;
    // The title takes the part of the line before the colon, so "Connecting: COM3" adds " -
    // Connecting". The status word that completes the line removes it again.
    rig.flash.AMadd("Connecting: COM3");
    const std::string caption = "VELMOR  (1.21 2022-06-02 FR)" + EmulatorCaption(EditionFr());
    EXPECT_EQ(rig.flash.ApplicationTitle().toStdString(), caption + " - Connecting");
    rig.flash.AMstatus("   ok", 0, 0);
    EXPECT_EQ(rig.flash.ApplicationTitle().toStdString(), caption);
    EXPECT_EQ(rig.flash.windowTitle().toStdString(), caption);
}

TEST(MainWindow, CommandsReturnToIdleAndForgetAPortlessOperation) {
    GuiRig rig;
    ScriptedFlash& f = rig.flash;
    // The commands are ignored while busy, so the window is made idle first.
    f.AllEnable();
    rig.ctx.rs.selectedPort = "COM9";  // as the command line leaves it
    f.TestClick();
    EXPECT_FALSE(f.Busy());
    EXPECT_FALSE(rig.ctx.programMode);
    EXPECT_EQ(rig.ctx.rs.selectedPort, "");  // no port opened: forgotten
    f.ProgramClick();
    EXPECT_FALSE(f.Busy());
    // The mode stays set after the operation has ended; Test clears it and Program sets it.
    EXPECT_TRUE(rig.ctx.programMode);
    // While busy the commands do nothing.
    f.AllDisable();
    // Cleared by hand so that an ignored ProgramClick can be told from one that ran, which would
    // set it again.
    rig.ctx.programMode = false;
    f.ProgramClick();
    EXPECT_FALSE(rig.ctx.programMode);
    EXPECT_TRUE(f.Busy());
}

TEST(MainWindow, RestartWithTheDialogCancelledAddsNoLine) {
    GuiRig rig({}, {"COM1"}, {"COM1"});
    rig.flash.AllEnable();
    // Queued before RestartClick, which does not return until the dialog is closed.
    WhenShown(rig.portForm, [&] { rig.portForm.reject(); });
    rig.flash.RestartClick();
    EXPECT_EQ(rig.flash.Info1->grid().lineCount(), 0);
    EXPECT_FALSE(rig.flash.Busy());
    EXPECT_EQ(rig.ctx.rs.selectedPort, "");
}

TEST(StatusList, NothingShowsBeforeAMinitThenAMonospacedGrid) {
    TAMStatus s;
    s.setGeometry(8, 52, 790, 268);
    s.AMadd("File checking");
    EXPECT_TRUE(s.canvas().isNull());
    EXPECT_EQ(s.grid().lineCount(), 0);

    s.AMinit();
    EXPECT_FALSE(s.canvas().isNull());
    EXPECT_TRUE(QFontInfo(s.listFont()).fixedPitch());
    const StatusGrid& g = s.grid();
    ASSERT_GT(g.cellWidth(), 0);
    ASSERT_GT(g.cellHeight(), 0);
    // Integer division drops a partial cell at the edge: a cell 8 pixels wide, for example, would
    // give 98 columns and leave 6 pixels unused.
    EXPECT_EQ(g.columns(), 790 / g.cellWidth());
    EXPECT_EQ(g.rows(), 268 / g.cellHeight());
    EXPECT_EQ(g.lineCount(), 0);  // nothing written before AMinit is left over
    s.AMadd("File checking");
    EXPECT_EQ(g.lineCount(), 1);
}

// The screen follows the picture at most once a frame, with the lines that
// changed: a run of progress steps, each followed by the window's events, is
// painted a few times, not once per step, and the last step reaches the
// screen.
TEST(StatusList, ProgressStepsArePaintedAtMostOnceAFrameWithTheirLineOnly) {
    struct Paints : QObject {
        int count = 0;
        QRegion area;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                ++count;
                area += static_cast<QPaintEvent*>(e)->region();
            }
            return false;
        }
    } paints;
    TAMStatus s;
    s.setGeometry(8, 52, 790, 268);
    s.show();
    s.AMinit();
    s.AMadd("Main flash");
    s.AMadd("Writing");
    QTest::qWait(3 * TAMStatus::kFrameMs);
    s.installEventFilter(&paints);
    QElapsedTimer took;
    took.start();
    for (int done = 1; done <= 100; ++done) {
        s.AMprogress(done, 100, 1);
        QCoreApplication::processEvents();
    }
    const qint64 ms = took.elapsed();
    QTest::qWait(3 * TAMStatus::kFrameMs);  // the last frame comes
    EXPECT_GE(paints.count, 1) << "the last step reaches the screen";
    EXPECT_LE(paints.count, ms / TAMStatus::kFrameMs + 2) << "at most one paint a frame (" << ms << " ms)";
    const int ch = s.grid().cellHeight();
    EXPECT_EQ(paints.area.boundingRect(), QRect(0, ch, s.width(), ch)) << "only the progress line";
    EXPECT_EQ(s.grid().lastPercentage(), 100);
}

TEST(PortComponent, AcceleratorDigitsFromOnePool) {
    const std::vector<std::string> names = {"COM1", "COM2", "COM3", "COM4",  "COM5", "COM6",
                                            "COM7", "COM8", "COM9", "COM10", "COM11"};
    // Each digit serves once, and a name takes its leftmost digit that is still free. COM10 finds
    // 1 taken by COM1 and marks 0; COM11 finds no free digit and stays unmarked.
    const std::vector<std::string> want = {"COM&1", "COM&2", "COM&3", "COM&4",  "COM&5", "COM&6",
                                           "COM&7", "COM&8", "COM&9", "COM1&0", "COM11"};
    EXPECT_EQ(TAMRS::AcceleratorCaptions(names), want);
    // COM12 takes 1 although 2 is free as well, COM21 then takes 2, and a name without digits is
    // returned unchanged.
    EXPECT_EQ(TAMRS::AcceleratorCaptions({"COM12", "COM21", "ttyUSB0", "X"}),
              (std::vector<std::string>{"COM&12", "COM&21", "ttyUSB&0", "X"}));
}

TEST(PortDialog, CaptionsForElevenPortsAndTheirOrder) {
    GuiRig rig({}, {"COM11", "COM3", "COM10", "COM1", "COM2", "COM9", "COM4", "COM5", "COM6", "COM7", "COM8"});
    EXPECT_EQ(Captions(*rig.portForm.AMRS),
              (QStringList{"&none", "COM&1", "COM&2", "COM&3", "COM&4", "COM&5", "COM&6", "COM&7", "COM&8",
                           "COM&9", "COM1&0", "COM11"}));
    // Ports are ordered by number, so COM2 precedes COM10, and digits are given out after sorting.
    // In the listed order COM10 would have claimed 1 before COM1.
    GuiRig three({}, {"COM10", "COM2", "COM1"});
    EXPECT_EQ(Captions(*three.portForm.AMRS), (QStringList{"&none", "COM&1", "COM&2", "COM1&0"}));
    // Default layout.
    const TAMRS& rs = *three.portForm.AMRS;
    EXPECT_EQ(rs.size(), QSize(98, 124));
    // Rows are 18 pixels apart from a top of 8, with none as row 0, so the second port sits at 8 +
    // 36 = 44.
    EXPECT_EQ(rs.Button(2)->geometry(), QRect(8, 8 + 2 * 18, 64, 17));
    EXPECT_TRUE(rs.Button(0)->isChecked());
}

TEST(PortDialog, FormCreateCaptionsAndNoProbing) {
    GuiRig rig({}, {"COM1", "COM2"}, {"COM2"});
    TFormFlashRS& d = rig.portForm;
    EXPECT_EQ(d.windowTitle(), "Choose port");
    EXPECT_EQ(d.CBfastRS->text(), "&Fast RS");
    EXPECT_TRUE(d.CBfastRS->isChecked());
    EXPECT_EQ(d.BTok->text(), "&Ok");
    EXPECT_EQ(d.BTanuluj->text(), "&Cancel");
    EXPECT_EQ(d.BTscan->text(), "Sc&an");
    EXPECT_EQ(d.size(), QSize(286, 168));
    EXPECT_EQ(d.BTok->geometry(), QRect(160, 72, 73, 25));
    EXPECT_EQ(rig.serial.opens, 0);  // created without probing
    // COM1 cannot be opened in this rig, yet its button is enabled until a probe has found that
    // out.
    EXPECT_TRUE(d.AMRS->Button(1)->isEnabled());
}

TEST(PortDialog, ShowProbesRemembersAndEnablesOk) {
    GuiRig rig({}, {"COM1", "COM2"}, {"COM2"});
    TFormFlashRS& d = rig.portForm;
    d.FormShow();  // probes both ports
    d.show();
    EXPECT_EQ(rig.serial.opens, 2);
    EXPECT_FALSE(rig.serial.IsOpen());
    EXPECT_FALSE(d.AMRS->Button(1)->isEnabled());  // held by another program
    EXPECT_TRUE(d.AMRS->Button(2)->isEnabled());
    // The greyed port says why, in plain words and in the system's.
    EXPECT_EQ(d.AMRS->Button(1)->toolTip(),
              "COM1 does not open: it is in use by another program\n(Device or resource busy)");
    EXPECT_EQ(d.AMRS->Button(2)->toolTip(), "");
    EXPECT_TRUE(d.BTscan->isVisible());
    EXPECT_FALSE(d.BTok->isEnabled());  // the none button never enables OK

    d.AMRS->Button(2)->click();
    EXPECT_EQ(rig.ctx.rs.selectedPort, "COM2");
    EXPECT_TRUE(d.BTok->isEnabled());

    d.BTscan->click();  // a rescan checks the same caption again
    EXPECT_EQ(rig.serial.opens, 4);
    EXPECT_TRUE(d.AMRS->Button(2)->isChecked());
    EXPECT_EQ(rig.ctx.rs.selectedPort, "COM2");
    EXPECT_TRUE(d.BTok->isEnabled());
    d.hide();

    // "Do not scan": no probe, every port enabled, no Scan button.
    rig.flash.CBdonotscan->setChecked(true);
    d.FormShow();
    d.show();
    EXPECT_EQ(rig.serial.opens, 4);
    EXPECT_TRUE(d.AMRS->Button(1)->isEnabled());
    EXPECT_EQ(d.AMRS->Button(1)->toolTip(), "") << "not probed: nothing known";
    EXPECT_FALSE(d.BTscan->isVisible());
    d.hide();
}

TEST(PortDialog, RunOkAndCancel) {
    GuiRig rig({}, {"COM1", "COM2"}, {"COM1", "COM2"});
    TFormFlashRS& d = rig.portForm;
    // The clicks run inside the dialog's own event loop, so they are queued before PortDialog
    // blocks.
    WhenShown(d, [&] {
        d.AMRS->Button(1)->click();
        d.BTok->click();
    });
    PortDialogResult r = rig.flash.PortDialog();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.fastRS);
    EXPECT_EQ(r.port, "COM1");

    WhenShown(d, [&] { QTest::keyClick(&d, Qt::Key_Escape); });
    r = rig.flash.PortDialog();
    EXPECT_FALSE(r.ok);
    // Cancel also discards COM1, which the accepted round had left selected.
    EXPECT_EQ(rig.ctx.rs.selectedPort, "");
    EXPECT_TRUE(d.AMRS->Button(0)->isChecked());
}

TEST(ToolbarImages, PicturesByNameWithoutRegardToCase) {
    TAMImage img;
    img.AMenable("IA_open");
    EXPECT_TRUE(img.hasPicture());
    EXPECT_EQ(img.picture().size(), QSize(31, 31));
    // Keeps the enabled picture for comparison, since the next call replaces it.
    const QImage a = img.picture().toImage();
    img.AMdisable("ii_OPEN");
    EXPECT_FALSE(img.isEnabled());
    EXPECT_TRUE(img.hasPicture());
    EXPECT_NE(img.picture().toImage(), a);
    for (const char* n : {"IA_PROG", "II_PROG", "IA_TEST", "II_TEST", "IA_REST", "II_REST", "IA_STOP", "II_STOP"}) {
        // The name alone picks the picture: AMenable also accepts the II_ names.
        img.AMenable(n);
        EXPECT_TRUE(img.hasPicture()) << n;
    }
}

#ifdef QT_NO_DEBUG
TEST(ToolbarImages, AMissingPictureShowsNothing) {
    TAMImage img;
    // A valid picture is loaded first, so the unknown name has to clear it rather than leave the
    // old one showing.
    img.AMenable("IA_open");
    img.AMenable("IA_nothing");
    EXPECT_FALSE(img.hasPicture());
}
#endif

TEST(ToolbarImages, ADisabledImageDoesNotClick) {
    TAMImage img;
    // Gives the image a size that contains the click point (10, 10).
    img.resize(31, 31);
    int clicks = 0;
    QObject::connect(&img, &TAMImage::clicked, [&] { ++clicks; });
    img.AMenable("IA_stop");
    QTest::mouseClick(&img, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks, 1);
    img.AMdisable("II_stop");
    QTest::mouseClick(&img, Qt::LeftButton, {}, QPoint(10, 10));
    // The count stays at 1: the second click was sent to the same point but emitted no signal.
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace velmor::test

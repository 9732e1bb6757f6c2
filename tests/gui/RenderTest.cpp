// Renders the windows to PNG files under <build>/renders/ so that anyone can
// look at them, and checks what can be checked on the pixels.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include "gui/GuiRig.h"

namespace velmor::test {
namespace {

QString RenderFolder() {
    QString base = qEnvironmentVariable("VELMOR_BUILD_DIR");
    if (base.isEmpty()) base = QDir::tempPath();
    const QString dir = base + "/renders";
    QDir().mkpath(dir);
    return dir;
}

// Renders the widget to <folder>/name; the file must read back as a PNG of
// the widget's size.
QImage Render(QWidget& w, const char* name) {
    QCoreApplication::processEvents();
    const QImage img = w.grab().toImage();
    const QString path = RenderFolder() + "/" + name;
    QFile::remove(path);
    EXPECT_TRUE(img.save(path, "PNG")) << name;
    const QImage back(path, "PNG");
    EXPECT_FALSE(back.isNull()) << name << " does not read back as a PNG";
    EXPECT_EQ(back.size(), w.size() * img.devicePixelRatio()) << name;
    return img;
}

// The number of distinct colours in the image (up to `cap`): a blank render
// has one.
int Colours(const QImage& img, int cap = 16) {
    QSet<QRgb> seen;
    for (int y = 0; y < img.height() && seen.size() < cap; ++y)
        for (int x = 0; x < img.width() && seen.size() < cap; ++x) seen.insert(img.pixel(x, y));
    return static_cast<int>(seen.size());
}

// A status list with every kind of line the program writes.
void FillStatusList(TFormFlash& f) {
    f.AMadd("File checking");
    f.AMstatus("   ok", 0, 0);
    f.AMadd("Connecting: COM3 115200 bps");
    f.AMstatus("   ok", 0, 0);
    f.AMadd("Panel type");
    f.AMstatus("CORVANT 32", 0, 0);
    f.AMadd("Program in panel :  1.18 2020-03-11 FR");
    f.AMadd("Program in file  :  1.21 2022-06-02 FR");
    f.AMadd("Starter version");
    f.AMstatus("5.2", 0, 8);
    f.AMadd("Erasing flash");
    f.AMstatus("   ok", 0, 0);
    f.AMadd("Programming flash");
    f.AMstatus("   ok", 0, 0);
    f.AMadd("Verifying flash");
    f.AMstatus("ERROR", 0, 9);
    f.AMadd("Waiting for the Starter");
    f.AMstatus("READY", 0, 10);
    f.AMadd("Programming ST");
    f.AMprogress(1000, 3000, 1);
}

TEST(Render, MainWindowIdle) {
    GuiRig rig;
    rig.flash.AllDisable();
    rig.flash.AllEnable();
    rig.flash.SetDescription("CORVANT 32  1.21 2022-06-02 FR");
    rig.flash.SetStatusPanel(0, " /home/tech/firmware/corvant32_121.cax");
    rig.flash.show();
    const QImage img = Render(rig.flash, "main-idle.png");
    EXPECT_GE(img.width(), 806);
}

TEST(Render, MainWindowBusyWithProgress) {
    GuiRig rig({}, {"COM3"}, {"COM3"});
    rig.flash.AllDisable();
    rig.flash.AMadd("File checking");
    rig.flash.AMprogress(1000, 3000, 1);
    rig.flash.SetStatusPanel(1, " COM3 115200 bps");
    rig.flash.show();
    const QImage img = Render(rig.flash, "main-busy.png");

    // The shaded band: right of 33 % of the list the background is darker
    // than left of it, above the text's own pixels.
    const QImage canvas = rig.flash.Info1->canvas();
    if (canvas.devicePixelRatio() != 1.0) GTEST_SKIP() << "pixel checks need an unscaled screen";
    const StatusGrid& g = rig.flash.Info1->grid();
    const int y = g.cellHeight() - 2;  // a pixel row inside the band, under the text
    const QColor face = canvas.pixelColor(5, y);
    const QColor shaded = canvas.pixelColor(g.widthPx() - 3, y);
    EXPECT_EQ(face, QColor(g.face().r, g.face().g, g.face().b));
    EXPECT_EQ(shaded, QColor(g.shade().r & g.face().r, g.shade().g & g.face().g, g.shade().b & g.face().b));
    // Row 0 and the last row of the band are not shaded.
    EXPECT_EQ(canvas.pixelColor(g.widthPx() - 3, 0), face);
    EXPECT_EQ(canvas.pixelColor(g.widthPx() - 3, g.cellHeight() - 1), face);
}

TEST(Render, MainWindowWithAFilledStatusList) {
    GuiRig rig;
    rig.flash.AllDisable();
    rig.flash.AllEnable();
    FillStatusList(rig.flash);
    rig.flash.show();
    Render(rig.flash, "main-status.png");

    // "  ERROR" is red and bold: some pixel of its cells is pure red of the
    // grid's intensity, none of the line title is.
    const StatusGrid& g = rig.flash.Info1->grid();
    const QImage canvas = rig.flash.Info1->canvas();
    if (canvas.devicePixelRatio() != 1.0) GTEST_SKIP() << "pixel checks need an unscaled screen";
    int errorLine = 0;
    for (int n = 1; n <= g.rows(); ++n)
        if (g.Line(n).rfind("Verifying", 0) == 0) errorLine = n;
    ASSERT_GT(errorLine, 0);
    const QColor red(g.colourValue(), 0, 0);
    auto hasColour = [&](int fromCol, int toCol, const QColor& c) {
        for (int x = (fromCol - 1) * g.cellWidth(); x < toCol * g.cellWidth(); ++x)
            for (int y = (errorLine - 1) * g.cellHeight(); y < errorLine * g.cellHeight(); ++y)
                if (canvas.pixelColor(x, y) == c) return true;
        return false;
    };
    EXPECT_TRUE(hasColour(g.columns() - 4, g.columns(), red));
    EXPECT_FALSE(hasColour(1, 10, red));
    EXPECT_EQ(g.Line(errorLine).substr(static_cast<std::size_t>(g.columns() - 7)), "  ERROR");
}

TEST(Render, StatusListScrolledFull) {
    GuiRig rig;
    rig.flash.AllEnable();
    for (int i = 1; i <= 30; ++i) {
        rig.flash.AMadd("Line " + std::to_string(i));
        rig.flash.AMstatus(i % 5 == 0 ? "ERROR" : "   ok", 0, i % 5 == 0 ? 9 : 0);
    }
    rig.flash.AMadd("Verifying flash");
    rig.flash.AMprogress(77, 0, 1);
    rig.flash.show();
    Render(rig.flash, "main-scrolled.png");
    const StatusGrid& g = rig.flash.Info1->grid();
    EXPECT_EQ(g.lineCount(), g.rows());
    EXPECT_EQ(g.Line(g.rows()).substr(0, 15), "Verifying flash");
}

TEST(Render, PortDialog) {
    GuiRig rig({}, {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10", "COM11"},
               {"COM1", "COM3", "COM4", "COM10"});
    rig.flash.show();
    rig.portForm.FormShow();
    rig.portForm.show();
    rig.portForm.AMRS->Button(3)->click();
    const QImage img = Render(rig.portForm, "port-dialog.png");
    EXPECT_GT(Colours(img), 2) << "the dialog was drawn";

    // What it shows: the none button and the eleven ports in order, only the
    // four that opened enabled, COM3 checked and taken, OK usable.
    const TFormFlashRS& d = rig.portForm;
    EXPECT_EQ(d.windowTitle(), "Choose port");
    ASSERT_EQ(d.AMRS->portCount(), 11);
    QStringList captions, enabled;
    for (int i = 0; i <= d.AMRS->portCount(); ++i) {
        const QRadioButton* b = d.AMRS->Button(i);
        captions << b->text();
        if (i > 0 && b->isEnabled()) enabled << QString(b->text()).remove('&');
        EXPECT_EQ(b->isChecked(), i == 3) << b->text().toStdString();
    }
    EXPECT_EQ(captions, (QStringList{"&none", "COM&1", "COM&2", "COM&3", "COM&4", "COM&5", "COM&6", "COM&7", "COM&8",
                                     "COM&9", "COM1&0", "COM11"}));
    EXPECT_EQ(enabled, (QStringList{"COM1", "COM3", "COM4", "COM10"}));
    EXPECT_EQ(rig.ctx.rs.selectedPort, "COM3");
    EXPECT_TRUE(d.BTok->isEnabled());
    EXPECT_TRUE(d.BTscan->isVisible());
    EXPECT_TRUE(d.CBfastRS->isChecked());
    rig.portForm.hide();
}

TEST(Render, WaitWindow) {
    GuiRig rig;
    rig.flash.show();
    rig.flash.ShowWait(true);
    const QImage img = Render(rig.waitForm, "wait.png");
    EXPECT_EQ(rig.waitForm.size(), QSize(234, 74));
    EXPECT_GT(Colours(img), 1) << "the text was drawn";

    // What it shows: its title and "Wait..." inside it, over the middle of
    // the main window.
    EXPECT_TRUE(rig.waitForm.isVisible());
    EXPECT_EQ(rig.waitForm.windowTitle(), "Information");
    EXPECT_EQ(rig.waitForm.StaticText1->text(), "Wait...");
    EXPECT_TRUE(rig.waitForm.rect().contains(rig.waitForm.StaticText1->geometry()));
    const QPoint offCentre = rig.waitForm.geometry().center() - rig.flash.frameGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();
    rig.flash.ShowWait(false);
    EXPECT_FALSE(rig.waitForm.isVisible());
}

}  // namespace
}  // namespace velmor::test

// Draws the ten 31 x 31 toolbar pictures of the main window: the active
// (coloured) form of each command and its inactive (faded grey) form.
// Built and run by make-icons.sh; the PNG files it writes are committed and
// compiled into the program as Qt resources (icons.qrc).
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtMath>
#include <cstdio>

namespace {

constexpr int kSize = 31;

QImage NewImage() {
    QImage img(kSize, kSize, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

void Begin(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
}

// A linear gradient from `from` at (x1, y1) to `to` at (x2, y2).
QLinearGradient Shade(qreal x1, qreal y1, qreal x2, qreal y2, const QColor& from, const QColor& to) {
    QLinearGradient g(x1, y1, x2, y2);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    return g;
}

// The next shape filled with `fill` and outlined 1 px in `outline`.
void Shaded(QPainter& p, const QLinearGradient& fill, const QColor& outline) {
    p.setPen(QPen(outline, 1.0));
    p.setBrush(fill);
}

// An open folder with a sheet of paper in it.
QImage OpenFolder() {
    QImage img = NewImage();
    QPainter p(&img);
    Begin(p);
    const QColor outline(110, 72, 10);
    // Back of the folder with its tab.
    QPainterPath back;
    back.moveTo(2.5, 7.5);
    back.lineTo(10.5, 7.5);
    back.lineTo(12.5, 10.0);
    back.lineTo(24.5, 10.0);
    back.lineTo(24.5, 26.5);
    back.lineTo(2.5, 26.5);
    back.closeSubpath();
    Shaded(p, Shade(0, 7, 0, 27, QColor(236, 188, 70), QColor(196, 140, 30)), outline);
    p.drawPath(back);
    // A sheet of paper.
    p.setPen(QPen(QColor(120, 120, 120), 0.8));
    p.setBrush(QColor(252, 252, 252));
    p.drawRect(QRectF(6.5, 5.5, 15, 15));
    p.setPen(QPen(QColor(150, 170, 210), 1.0));
    for (int y = 9; y <= 17; y += 3) p.drawLine(QPointF(9, y + 0.5), QPointF(19, y + 0.5));
    // Front flap, tilted open.
    QPolygonF front;
    front << QPointF(7.0, 14.5) << QPointF(29.5, 14.5) << QPointF(24.5, 26.5) << QPointF(2.5, 26.5);
    Shaded(p, Shade(0, 14, 0, 27, QColor(255, 226, 120), QColor(238, 178, 48)), outline);
    p.drawPolygon(front);
    return img;
}

// A chip with a red arrow pointing into it.
QImage ProgramChip() {
    QImage img = NewImage();
    QPainter p(&img);
    Begin(p);
    // Pins.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 170, 175));
    for (int i = 0; i < 4; ++i) {
        const qreal y = 15.0 + i * 3.5;
        p.drawRect(QRectF(4.0, y, 4.0, 1.8));
        p.drawRect(QRectF(23.0, y, 4.0, 1.8));
    }
    // Body.
    Shaded(p, Shade(0, 13, 0, 30, QColor(80, 80, 88), QColor(30, 30, 36)), QColor(15, 15, 20));
    p.drawRoundedRect(QRectF(7.5, 13.5, 16, 16), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 200, 205));
    p.drawEllipse(QPointF(10.5, 16.5), 1.1, 1.1);
    // Red arrow coming down into the chip.
    QPolygonF arrow;
    arrow << QPointF(13.0, 1.5) << QPointF(18.0, 1.5) << QPointF(18.0, 9.0) << QPointF(22.5, 9.0)
          << QPointF(15.5, 18.5) << QPointF(8.5, 9.0) << QPointF(13.0, 9.0);
    Shaded(p, Shade(10, 0, 21, 0, QColor(255, 80, 60), QColor(200, 10, 10)), QColor(120, 0, 0));
    p.drawPolygon(arrow);
    return img;
}

// A magnifying glass over a waveform.
QImage TestWave() {
    QImage img = NewImage();
    QPainter p(&img);
    Begin(p);
    // The waveform on a small screen.
    p.setPen(QPen(QColor(40, 60, 40), 1.0));
    p.setBrush(QColor(20, 40, 24));
    p.drawRoundedRect(QRectF(1.5, 3.5, 26, 17), 2, 2);
    QPainterPath wave;
    for (int i = 0; i <= 44; ++i) {
        const qreal x = 3.5 + i * 0.5;
        const qreal y = 12.0 - 5.0 * qSin(i * 0.5 * 0.75);
        if (i == 0) wave.moveTo(x, y);
        else wave.lineTo(x, y);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 230, 90), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wave);
    // Handle.
    p.setPen(QPen(QColor(70, 40, 15), 4.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(22.5, 22.5), QPointF(28.5, 28.5));
    // Lens and rim.
    QRadialGradient lens(QPointF(15, 14), 8);
    lens.setColorAt(0, QColor(220, 240, 255, 150));
    lens.setColorAt(1, QColor(120, 180, 240, 150));
    p.setBrush(lens);
    p.setPen(QPen(QColor(40, 70, 140), 2.2));
    p.drawEllipse(QPointF(16.5, 15.5), 7.5, 7.5);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(11.5, 10.5, 10, 10), 100 * 16, 70 * 16);
    return img;
}

// A power symbol inside a circular arrow.
QImage RestartPower() {
    QImage img = NewImage();
    QPainter p(&img);
    Begin(p);
    const QPointF c(15.5, 15.5);
    // The circular arrow: most of a circle and a head at its end.
    const QColor blue(30, 100, 200);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(blue, 2.6, Qt::SolidLine, Qt::FlatCap));
    const QRectF ring(c.x() - 12.5, c.y() - 12.5, 25, 25);
    p.drawArc(ring, 120 * 16, 300 * 16);  // from 120 deg counter-clockwise round to 60 deg
    const qreal a = qDegreesToRadians(120.0);
    const QPointF end(c.x() + 12.5 * qCos(a), c.y() - 12.5 * qSin(a));
    // Arrowhead pointing along the turning direction (counter-clockwise at 120 deg).
    const QPointF dir(-qSin(a), -qCos(a));   // tangent, screen coordinates
    const QPointF nrm(qCos(a), -qSin(a));    // outward
    QPolygonF head;
    head << end + dir * 5.0 << end + nrm * 4.2 << end - nrm * 4.2;
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawPolygon(head);
    // The power symbol.
    const QColor green(20, 150, 50);
    p.setPen(QPen(green, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - 6.5, c.y() - 5.5, 13, 13), 55 * 16, -290 * 16);
    p.drawLine(QPointF(c.x(), c.y() - 8.0), QPointF(c.x(), c.y() + 0.5));
    return img;
}

// A stop sign.
QImage StopSign() {
    QImage img = NewImage();
    QPainter p(&img);
    Begin(p);
    auto octagon = [](qreal r) {
        QPolygonF poly;
        for (int i = 0; i < 8; ++i) {
            const qreal a = qDegreesToRadians(22.5 + 45.0 * i);
            poly << QPointF(15.5 + r * qCos(a), 15.5 + r * qSin(a));
        }
        return poly;
    };
    p.setPen(QPen(QColor(120, 0, 0), 1.0));
    p.setBrush(QColor(255, 255, 255));
    p.drawPolygon(octagon(15.0));
    QLinearGradient g(0, 2, 0, 29);
    g.setColorAt(0, QColor(240, 40, 30));
    g.setColorAt(1, QColor(180, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPolygon(octagon(13.2));
    QFont f("Liberation Sans");
    f.setPixelSize(9);
    f.setBold(true);
    f.setStretch(QFont::SemiCondensed);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(1, 9, 29, 13), Qt::AlignCenter, "STOP");
    return img;
}

// The inactive form: grey, lighter and a little transparent.
QImage Faded(const QImage& active) {
    QImage img = active.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            const int grey = qGray(c);
            const int light = 128 + grey / 2;
            line[x] = qRgba(light, light, light, qAlpha(c) * 3 / 4);
        }
    }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    const struct {
        const char* name;
        QImage (*draw)();
    } icons[] = {
        {"OPEN", OpenFolder}, {"PROG", ProgramChip}, {"TEST", TestWave}, {"REST", RestartPower}, {"STOP", StopSign},
    };
    for (const auto& i : icons) {
        const QImage active = i.draw();
        const QString a = out + "/IA_" + i.name + ".png";
        const QString n = out + "/II_" + i.name + ".png";
        if (!active.save(a, "PNG") || !Faded(active).save(n, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(a));
            return 1;
        }
    }
    return 0;
}

#include "components/qt/TAMStatus.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace velmor {

namespace {

// Rows of the picture drawn to the screen in one piece (see paintEvent).
constexpr int kStripRows = 48;

QColor ToQColor(Rgb c) { return QColor(c.r, c.g, c.b); }

Rgb ToRgb(const QColor& c) {
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}

}  // namespace

TAMStatus::TAMStatus(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    // paintEvent covers every pixel it is asked for: no background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, &TAMStatus::ShowChanges);
}

void TAMStatus::Changed(const QRect& area) {
    changed_ += area;
    if (frame_.isActive()) return;
    const qint64 since = shown_.isValid() ? shown_.elapsed() : kFrameMs;
    frame_.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
}

void TAMStatus::ShowChanges() {
    if (changed_.isEmpty()) return;
    // Qt paints what update() asked for in the next turn of the event loop,
    // merged with whatever else of the window is due.
    update(changed_);
    changed_ = QRegion();
    shown_.start();
}

void TAMStatus::SetCaption(const QString& caption) { grid_.SetCaption(caption.toStdString()); }

void TAMStatus::AMinit() {
    const QColor face = palette().color(QPalette::Button);
    const QColor text = palette().color(QPalette::ButtonText);
    grid_.Init(ToRgb(face), ToRgb(text));
    faceColour_ = ToQColor(grid_.face());
    // "Courier New" 12 pt; where it is not installed a metric-compatible
    // monospaced face stands in (Liberation Mono).
    font_ = QFont(QStringLiteral("Courier New"));
    font_.setPointSize(12);
    font_.setFixedPitch(true);
    font_.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    font_.setBold(false);
    font_.setItalic(false);
    AMclear();
}

void TAMStatus::AMclear() {
    if (!grid_.initialised()) return;
    // The picture has the screen's pixel density, so the list stays sharp on
    // scaled displays; everything is drawn in the widget's own coordinates.
    const qreal dpr = devicePixelRatioF();
    canvas_ = QImage(size() * dpr, QImage::Format_RGB32);
    canvas_.setDevicePixelRatio(dpr);
    canvas_.fill(faceColour_);
    const QFontMetrics fm(font_, this);
    ascent_ = fm.ascent();
    grid_.Clear(fm.horizontalAdvance(QLatin1Char(' ')), fm.height(), width(), height());
    Changed(rect());
}

void TAMStatus::AMadd(const std::string& text) { Apply(grid_.Add(text)); }
void TAMStatus::AMrep(const std::string& text) { Apply(grid_.Rep(text)); }
void TAMStatus::AMins(const std::string& text) { Apply(grid_.Ins(text)); }

void TAMStatus::AMstatus(const std::string& text, int minWidth, std::uint8_t attr) {
    Apply(grid_.Status(text, minWidth, attr));
}

void TAMStatus::AMprogress(int done, int total, int step) { Apply(grid_.Progress(done, total, step)); }

void TAMStatus::Apply(StatusGrid::Redraw redraw) {
    if (redraw == StatusGrid::Redraw::None) return;
    if (!canvas_.isNull()) {
        QPainter p(&canvas_);
        switch (redraw) {
            case StatusGrid::Redraw::All:
                for (int n = 1; n <= grid_.rows(); ++n) DrawLine(p, n);
                break;
            case StatusGrid::Redraw::Line:
                DrawLine(p, grid_.lineCount());
                break;
            case StatusGrid::Redraw::Progress:
                DrawProgress(p);
                break;
            case StatusGrid::Redraw::None:
                break;
        }
        p.end();
        const int ch = grid_.cellHeight();
        if (redraw == StatusGrid::Redraw::All || ch <= 0)
            Changed(rect());
        else
            Changed(QRect(0, (grid_.lineCount() - 1) * ch, width(), ch));
    }
    PublishTitle();
}

// One line, character by character, each cell painted opaque in its own
// colour and weight.
void TAMStatus::DrawLine(QPainter& p, int n) {
    const std::string& text = grid_.Line(n);
    if (text.empty()) return;
    const int cw = grid_.cellWidth(), ch = grid_.cellHeight();
    const int y = (n - 1) * ch;
    QFont f = font_;
    for (std::size_t j = 0; j < text.size(); ++j) {
        const std::uint8_t attr = grid_.Attr(n, static_cast<int>(j) + 1);
        const int x = static_cast<int>(j) * cw;
        p.fillRect(x, y, cw, ch, faceColour_);
        f.setBold(StatusGrid::Bold(attr));
        p.setFont(f);
        p.setPen(ToQColor(grid_.CellColour(attr)));
        p.drawText(x, y + ascent_, QString(QChar::fromLatin1(text[j])));
    }
}

// The progress line: the whole line in the colour and weight the drawing
// was left in, then the part not yet done darkened with the shade colour
// (the pen is ANDed into what is already there).
void TAMStatus::DrawProgress(QPainter& p) {
    const int n = grid_.lineCount();
    const std::string& text = grid_.Line(n);
    const int cw = grid_.cellWidth(), ch = grid_.cellHeight();
    const int top = (n - 1) * ch;
    QFont f = font_;
    f.setBold(StatusGrid::Bold(grid_.drawAttr()));
    p.setFont(f);
    p.setPen(ToQColor(grid_.CellColour(grid_.drawAttr())));
    for (std::size_t j = 0; j < text.size(); ++j) {
        const int x = static_cast<int>(j) * cw;
        p.fillRect(x, top, cw, ch, faceColour_);
        p.drawText(x, top + ascent_, QString(QChar::fromLatin1(text[j])));
    }
    const int w = grid_.widthPx();
    const int from = w * grid_.lastPercentage() / 100;
    if (from < w && ch > 2) {
        // One rectangle, rows 1 .. ch-2 of the line: the raster engine fills
        // it a row at a time on this thread. Lines drawn one by one would be
        // rasterised pixel by pixel, and so many pieces the engine hands to
        // its thread pool and waits for.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        p.fillRect(QRect(from, top + 1, w - from, ch - 2), ToQColor(grid_.shade()));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

void TAMStatus::PublishTitle() { emit titleChanged(QString::fromStdString(grid_.title())); }

void TAMStatus::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // Only the rectangles asked for: a changed line is a strip of the
    // picture a line high.
    const QSize canvasSize = canvas_.isNull() ? QSize() : canvas_.deviceIndependentSize().toSize();
    const QRect picture(QPoint(0, 0), canvasSize);
    for (const QRect& r : event->region()) {
        const QRect part = r & picture;
        const qreal dpr = canvas_.isNull() ? 1 : canvas_.devicePixelRatio();
        // In strips of kStripRows rows: the raster engine hands a fill of
        // 96 rows or more to its thread pool and waits for it.
        for (int y = part.top(); !part.isEmpty() && y <= part.bottom(); y += kStripRows) {
            const QRect strip(part.left(), y, part.width(), std::min(kStripRows, part.bottom() + 1 - y));
            p.drawImage(strip, canvas_,
                        QRectF(strip.x() * dpr, strip.y() * dpr, strip.width() * dpr, strip.height() * dpr));
        }
        // Beyond the picture (before AMinit, or the list grew since AMclear)
        // the face colour.
        const QRegion rest = QRegion(r) - QRegion(part);
        for (const QRect& e : rest) p.fillRect(e, canvas_.isNull() ? palette().color(QPalette::Button) : faceColour_);
    }
}

}  // namespace velmor

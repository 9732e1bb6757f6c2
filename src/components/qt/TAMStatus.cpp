#include "components/qt/TAMStatus.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

namespace velmor {

namespace {

QColor ToQColor(Rgb c) { return QColor(c.r, c.g, c.b); }

Rgb ToRgb(const QColor& c) {
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}

}  // namespace

TAMStatus::TAMStatus(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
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
    update();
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
        update();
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
    if (from < w) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        p.setPen(QPen(ToQColor(grid_.shade()), 1));
        for (int row = 1; row <= ch - 2; ++row) p.drawLine(from, top + row, w - 1, top + row);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

void TAMStatus::PublishTitle() { emit titleChanged(QString::fromStdString(grid_.title())); }

void TAMStatus::paintEvent(QPaintEvent* event) {
    if (canvas_.isNull()) return;
    QPainter p(this);
    p.setClipRect(event->rect());
    p.drawImage(QPoint(0, 0), canvas_);
}

}  // namespace velmor

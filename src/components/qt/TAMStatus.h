#pragma once
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>
#include <string>

#include "components/StatusGrid.h"

namespace velmor {

// The status list: draws the character grid of StatusGrid on a picture of
// its own size, as opaque character cells, and shades the part of a line
// that a progress percentage has not reached yet. Nothing shows before
// AMinit.
class TAMStatus : public QWidget {
    Q_OBJECT
public:
    explicit TAMStatus(QWidget* parent = nullptr);

    // The main window caption, which the application title starts with.
    void SetCaption(const QString& caption);

    void AMinit();
    void AMclear();
    void AMadd(const std::string& text);
    void AMrep(const std::string& text);
    void AMins(const std::string& text);
    void AMstatus(const std::string& text, int minWidth, std::uint8_t attr);
    void AMprogress(int done, int total, int step);

    const StatusGrid& grid() const { return grid_; }
    // The picture the list has drawn (null before AMinit).
    const QImage& canvas() const { return canvas_; }
    const QFont& listFont() const { return font_; }

signals:
    // The application title (the taskbar text) changed.
    void titleChanged(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Apply(StatusGrid::Redraw redraw);
    void DrawLine(QPainter& p, int line);
    void DrawProgress(QPainter& p);
    void PublishTitle();

    StatusGrid grid_;
    QImage canvas_;
    QFont font_;
    int ascent_ = 0;
    QColor faceColour_;
};

}  // namespace velmor

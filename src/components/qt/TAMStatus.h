#pragma once
#include <QFont>
#include <QElapsedTimer>
#include <QImage>
#include <QRegion>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <string>

#include "components/StatusGrid.h"

namespace velmor {

// The status list: draws the character grid of StatusGrid on a picture of
// its own size, as opaque character cells, and shades the part of a line
// that a progress percentage has not reached yet. Nothing shows before
// AMinit. The picture follows every change at once; the screen follows it
// at most once a frame (kFrameMs), with the lines that changed.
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
    // The shortest time between two repaints of the list on the screen.
    static constexpr int kFrameMs = 16;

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
    // The part of the list that changed goes to the screen with the next
    // frame: at once when the last one is a frame ago, else when it is.
    void Changed(const QRect& area);
    void ShowChanges();

    StatusGrid grid_;
    QImage canvas_;
    QFont font_;
    int ascent_ = 0;
    QColor faceColour_;
    QRegion changed_;       // not yet on the screen
    QTimer frame_;          // the next frame, when one is due
    QElapsedTimer shown_;   // since the last frame
};

}  // namespace velmor

#pragma once
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace velmor {

// A toolbar picture that acts as a button: active (enabled, coloured
// picture) or inactive (disabled, faded picture). Its picture is loaded from
// the program's resources each time its state changes; it has none before
// the first AMenable or AMdisable. A disabled image does not react to clicks.
class TAMImage : public QWidget {
    Q_OBJECT
public:
    explicit TAMImage(QWidget* parent = nullptr);

    void AMenable(const QString& name);
    void AMdisable(const QString& name);

    bool hasPicture() const { return !picture_.isNull(); }
    const QPixmap& picture() const { return picture_; }
    // The resource the current picture came from ("IA_OPEN"...).
    const QString& pictureName() const { return pictureName_; }

    // The resource path of a picture name; names are matched without regard
    // to case ("IA_open" and "IA_OPEN" are the same picture).
    static QString ResourcePath(const QString& name);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Load(const QString& name);

    QPixmap picture_;
    QString pictureName_;
    bool pressed_ = false;
};

}  // namespace velmor

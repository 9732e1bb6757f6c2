/*
 * Shows a named PNG from the Qt resources and turns a left press and release on it into a clicked
 * signal. AMenable and AMdisable set the widget's enabled state, then Load swaps the picture and
 * schedules the repaint. The two mouse handlers share pressed_, so a click needs both halves on
 * this widget.
 */
#include "components/qt/TAMImage.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QtGlobal>

// The pictures live in a static library: make sure its resources are linked
// in and registered before the first picture is loaded.
static void InitToolbarPictures() {
    // The static local limits the registration to the first load. Q_INIT_RESOURCE must not be used
    // inside a namespace, so this function stands outside velmor.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace velmor {

TAMImage::TAMImage(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QString TAMImage::ResourcePath(const QString& name) {
    return QStringLiteral(":/icons/") + name.toUpper() + QStringLiteral(".png");
}

void TAMImage::AMenable(const QString& name) {
    setEnabled(true);
    Load(name);
}

void TAMImage::AMdisable(const QString& name) {
    setEnabled(false);
    // A press made before disabling must not complete as a click later.
    pressed_ = false;
    Load(name);
}

void TAMImage::Load(const QString& name) {
    InitToolbarPictures();
    const QString path = ResourcePath(name);
    QPixmap pm;
    if (!QFile::exists(path) || !pm.load(path, "PNG")) {
        // A picture that is not in the program is a packaging error.
#ifdef QT_NO_DEBUG
        qWarning("toolbar picture %s is missing from the program's resources", qPrintable(name));
        // Builds without Qt debugging carry on with an empty picture, which paintEvent skips.
        picture_ = QPixmap();
        pictureName_.clear();
        update();
        return;
#else
        qFatal("toolbar picture %s is missing from the program's resources", qPrintable(name));
#endif
    }
    picture_ = pm;
    pictureName_ = name.toUpper();
    update();
}

void TAMImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
}

void TAMImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
    event->accept();
}

void TAMImage::mouseReleaseEvent(QMouseEvent* event) {
    // Read pressed_ before it is reset; a release outside the picture cancels the click.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click && isEnabled()) emit clicked();
}

}  // namespace velmor

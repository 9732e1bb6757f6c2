/*
 * Shows a fixed 234 x 74 notice with both dismissal routes, reject() and closeEvent(), turned into
 * no-ops, so the owner must call hide().
 */
#include "shell/qt/TFormWait.h"

#include <QCloseEvent>
#include <QFont>

namespace velmor {

TFormWait::TFormWait(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint);
    setFixedSize(234, 74);
    StaticText1 = new QLabel(this);
    StaticText1->setGeometry(16, 24, 201, 25);
    StaticText1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(13);
    StaticText1->setFont(f);
    FormCreate();
}

void TFormWait::FormCreate() {
    setWindowTitle("Information");
    StaticText1->setText("Wait...");
}

void TFormWait::ShowCentred() {
    if (QWidget* owner = parentWidget()) {
        const QRect g = owner->frameGeometry();
        // Half this window's size is taken from the centre of the owner's frame: a centre at 500,
        // 400 puts the corner at 383, 363.
        move(g.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
}

void TFormWait::reject() {}

void TFormWait::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace velmor

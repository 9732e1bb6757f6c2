#pragma once
#include <QDialog>
#include <QLabel>

namespace velmor {

// The small "Wait..." window shown while the panel restarts. The user
// cannot close it; only the program hides it.
class TFormWait : public QDialog {
    Q_OBJECT
public:
    explicit TFormWait(QWidget* parent = nullptr);

    void FormCreate();
    // Shows it without blocking, centred on the main window.
    void ShowCentred();

    QLabel* StaticText1 = nullptr;

public slots:
    void reject() override;  // Esc does not close it

protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose: refuse
};

}  // namespace velmor

#pragma once
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <functional>

#include "components/qt/TAMRS.h"
#include "platform/Window.h"

namespace velmor {

struct Context;

// The port dialog "Choose port": the program's only port component AMRS,
// the fast link check box and OK, Cancel and Scan. Each time it is shown it
// rebuilds the port list, probes the ports unless the main window's "Do not
// scan" box is checked, and checks the port that was checked before.
class TFormFlashRS : public QDialog {
    Q_OBJECT
public:
    // doNotScan reads the main window's CBdonotscan.
    TFormFlashRS(Context& ctx, std::function<bool()> doNotScan, QWidget* parent = nullptr);

    // FormShow, then the dialog modally. When it does not end with OK the
    // none button is checked and the selected port emptied.
    PortDialogResult Run();

    void FormCreate();
    void FormShow();
    void AMRSClick();

    QCheckBox* CBfastRS = nullptr;
    QPushButton* BTok = nullptr;
    QPushButton* BTanuluj = nullptr;
    TAMRS* AMRS = nullptr;
    QPushButton* BTscan = nullptr;

private:
    void SetControlsEnabled(bool enabled);

    Context& ctx_;
    std::function<bool()> doNotScan_;
};

}  // namespace velmor

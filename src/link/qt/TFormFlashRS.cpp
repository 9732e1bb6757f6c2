/*
 * Runs a modal port choice whose list is rebuilt before each showing and again from the scan
 * button. The checked radio button is carried across a rebuild by its caption, and OK is enabled
 * only while an enabled port is checked. The result combines the dialog's outcome, the check box
 * and the port component's selection.
 */
#include "link/qt/TFormFlashRS.h"

#include "session/Context.h"

namespace velmor {

TFormFlashRS::TFormFlashRS(Context& ctx, std::function<bool()> doNotScan, QWidget* parent)
    : QDialog(parent), ctx_(ctx), doNotScan_(std::move(doNotScan)) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(286, 168);

    CBfastRS = new QCheckBox(this);
    CBfastRS->setGeometry(120, 16, 161, 17);
    CBfastRS->setChecked(true);

    BTok = new QPushButton(this);
    BTok->setGeometry(160, 72, 73, 25);
    BTok->setDefault(true);
    connect(BTok, &QPushButton::clicked, this, &QDialog::accept);

    BTanuluj = new QPushButton(this);
    BTanuluj->setGeometry(144, 112, 105, 25);
    // Keeps Enter on OK: an auto-default button would take it over when focused.
    BTanuluj->setAutoDefault(false);
    connect(BTanuluj, &QPushButton::clicked, this, &QDialog::reject);

    AMRS = new TAMRS(ctx_.rs, this);
    AMRS->setGeometry(8, 8, 96, 124);
    AMRS->OnClick = [this] { AMRSClick(); };

    BTscan = new QPushButton(this);
    BTscan->setGeometry(8, 136, 97, 25);
    BTscan->setAutoDefault(false);
    connect(BTscan, &QPushButton::clicked, this, [this] { FormShow(); });

    // Comes last because it uses every widget created above.
    FormCreate();
}

void TFormFlashRS::SetControlsEnabled(bool enabled) {
    for (QWidget* w : {static_cast<QWidget*>(CBfastRS), static_cast<QWidget*>(BTok),
                       static_cast<QWidget*>(BTanuluj), static_cast<QWidget*>(AMRS),
                       static_cast<QWidget*>(BTscan)})
        w->setEnabled(enabled);
}

void TFormFlashRS::FormCreate() {
    CBfastRS->setText("&Fast RS");
    BTok->setText("&Ok");
    BTanuluj->setText("&Cancel");
    BTscan->setText("Sc&an");
    AMRS->hide();
    SetControlsEnabled(false);
    AMRS->AMinit(0, 0, 0, true);
    // This is the no-scan flag that FormShow passes, so construction lists the ports without
    // probing them.
    AMRS->CheckAvail(true);
    AMRS->show();
    SetControlsEnabled(true);
    setWindowTitle("Choose port");
}

void TFormFlashRS::FormShow() {
    const bool noScan = doNotScan_ && doNotScan_();
    BTscan->setVisible(!noScan);
    AMRS->hide();
    SetControlsEnabled(false);
    // Read before AMinit rebuilds the list, since the caption is what finds the port again.
    const QString remembered = AMRS->CheckedCaption();
    AMRS->AMinit(0, 0, 0, true);
    AMRS->CheckAvail(noScan);
    AMRS->show();
    SetControlsEnabled(true);
    AMRS->CheckCaption(remembered);
    for (int i = 0; i <= AMRS->portCount(); ++i) {
        QRadioButton* b = AMRS->Button(i);
        if (b->isChecked() && b->isEnabled()) b->setFocus();
    }
    // Needed even when no port was checked again: SetControlsEnabled(true) has just enabled OK
    // regardless of the choice.
    AMRSClick();
}

void TFormFlashRS::AMRSClick() {
    bool usable = false;
    // Starts at 1 because button 0 is the none button, which must not enable OK.
    for (int i = 1; i <= AMRS->portCount(); ++i) {
        const QRadioButton* b = AMRS->Button(i);
        if (b->isEnabled() && b->isChecked()) usable = true;
    }
    BTok->setEnabled(usable);
}

PortDialogResult TFormFlashRS::Run() {
    // The list is rebuilt before the dialog appears: nothing can close it
    // while the ports are probed and its event loop is not running yet.
    FormShow();
    PortDialogResult r;
    r.ok = exec() == QDialog::Accepted;
    r.fastRS = CBfastRS->isChecked();
    // The next FormShow then remembers the none button instead of the cancelled choice.
    if (!r.ok) AMRS->CheckNone();
    // The port whose button is checked; none after Cancel.
    if (r.ok) r.port = AMRS->port().selectedPort;
    return r;
}

}  // namespace velmor

#include "components/qt/TAMRS.h"

#include <QScrollBar>

namespace velmor {

namespace {

constexpr int kDefaultWidth = 98;
constexpr int kDefaultHeight = 124;
constexpr int kDefaultLeft = 8;
constexpr int kDefaultTop = 8;
constexpr int kDefaultButtonHeight = 17;
constexpr int kScrollMargin = 8;

}  // namespace

TAMRS::TAMRS(TAMRSPort& port, QWidget* parent) : QScrollArea(parent), port_(port) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    content_ = new QWidget;
    // The scroll area takes ownership of content_, and content_ in turn is the parent of the
    // buttons.
    setWidget(content_);
}

std::vector<std::string> TAMRS::AcceleratorCaptions(const std::vector<std::string>& names) {
    return velmor::AcceleratorCaptions(names);
}

void TAMRS::ClearButtons() {
    for (auto* b : buttons_) delete b;
    buttons_.clear();
}

void TAMRS::AMinit(int left, int top, int buttonHeight, bool accelerators) {
    port_.BuildPortList();
    // Only all three zeros select the default layout; a single zero is used as given.
    if (left == 0 && top == 0 && buttonHeight == 0) {
        setFixedSize(kDefaultWidth, kDefaultHeight);
        left = kDefaultLeft;
        top = kDefaultTop;
        buttonHeight = kDefaultButtonHeight;
    }
    ClearButtons();
    port_.selectedPort.clear();
    verticalScrollBar()->setValue(0);
    verticalScrollBar()->setTracking(true);

    const auto& names = port_.portNames;
    const std::vector<std::string> captions =
        accelerators ? AcceleratorCaptions(names) : std::vector<std::string>(names.begin(), names.end());
    const int count = static_cast<int>(names.size());
    for (int i = 0; i <= count; ++i) {
        QString caption = i == 0 ? QString(accelerators ? kNoneCaption : kNoneCaptionPlain)
                                 : QString::fromLocal8Bit(captions[static_cast<std::size_t>(i - 1)]);
        auto* b = new QRadioButton(caption, content_);
        // One pixel separates the buttons: with top 8 and height 17 they start at 8, 26, 44 and so
        // on.
        b->setGeometry(left, top + i * (buttonHeight + 1), kButtonWidth, buttonHeight);
        b->show();
        connect(b, &QRadioButton::clicked, this, [this] { PortClick(); });
        buttons_.push_back(b);
    }
    // Two ports in the default layout make three buttons: 8 + 3 * 18 + 8 = 70 pixels.
    const int contentHeight = top + (count + 1) * (buttonHeight + 1) + kScrollMargin;
    content_->resize(left + kButtonWidth, contentHeight);

    // setChecked does not emit clicked, so the handler is not called during the set-up.
    buttons_[0]->setChecked(true);
    // This is a copy: a later change of OnClick takes effect at the next AMinit.
    clickHandler_ = OnClick;
}

void TAMRS::CheckAvail(bool noScan) {
    if (buttons_.empty()) return;
    buttons_[0]->setEnabled(true);
    for (int i = 1; i <= portCount(); ++i) {
        QRadioButton* b = buttons_[static_cast<std::size_t>(i)];
        if (noScan) {
            b->setEnabled(true);
            b->setToolTip({});
        } else {
            const bool ok = port_.ProbePort(port_.portNames[static_cast<std::size_t>(i - 1)]);
            b->setEnabled(ok);
            // A greyed port says why it does not open.
            b->setToolTip(ok ? QString() : QString::fromLocal8Bit(port_.LastOpenErrorTip()));
        }
    }
    if (!noScan) {
        port_.RSdone();
        port_.BriefPause();
    }
}

void TAMRS::AMdisable() {
    for (auto* b : buttons_) b->setEnabled(false);
}

QRadioButton* TAMRS::Button(int i) const {
    if (i < 0 || i >= static_cast<int>(buttons_.size())) return nullptr;
    return buttons_[static_cast<std::size_t>(i)];
}

QString TAMRS::CheckedCaption() const {
    for (auto* b : buttons_)
        if (b->isChecked()) return b->text();
    return {};
}

void TAMRS::PortClick() {
    port_.selectedPort.clear();
    // The loop starts at 1, so with the none button checked the selected port stays empty.
    for (int i = 1; i <= portCount(); ++i)
        if (buttons_[static_cast<std::size_t>(i)]->isChecked())
            port_.selectedPort = port_.portNames[static_cast<std::size_t>(i - 1)];
    if (clickHandler_) clickHandler_();
}

bool TAMRS::CheckCaption(const QString& caption) {
    for (auto* b : buttons_) {
        if (b->text() != caption) continue;
        // A button that is already checked counts as found, but the handler is not called again.
        if (!b->isChecked()) {
            b->setChecked(true);
            PortClick();
        }
        return true;
    }
    return false;
}

void TAMRS::CheckNone() {
    if (!buttons_.empty() && !buttons_[0]->isChecked()) {
        buttons_[0]->setChecked(true);
        PortClick();
    }
    // Outside the test, so that the port is emptied even if the none button was already checked or
    // no buttons exist.
    port_.selectedPort.clear();
}

}  // namespace velmor

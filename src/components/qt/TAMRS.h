#pragma once
#include <QRadioButton>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "components/PortCaptions.h"
#include "components/RSPort.h"

namespace velmor {

// The visual half of the serial port component AMRS: a scroll box with a
// column of radio buttons, the none button first and then one per port of
// the port list. The port list, the selected port and the port I/O belong to
// TAMRSPort (ctx.rs).
class TAMRS : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kButtonWidth = 64;
    static constexpr const char* kAcceleratorDigits = velmor::kAcceleratorDigits;

    TAMRS(TAMRSPort& port, QWidget* parent = nullptr);
    const TAMRSPort& port() const { return port_; }

    // Rebuilds the port list and the buttons; the none button is checked and
    // the selected port emptied. Left = Top = ButtonHeight = 0 is the default
    // layout (98 x 124 pixels, buttons from 8,8, 17 pixels high).
    void AMinit(int left, int top, int buttonHeight, bool accelerators);
    // Enables the buttons; unless noScan, probes every port and enables only
    // those that can be opened (the probe leaves the port closed).
    void CheckAvail(bool noScan);
    void AMdisable();

    // Forgets the chosen port: the none button checked, the selected port
    // emptied.
    void CheckNone();
    // Checks the button with this caption (accelerator included), as a click
    // on it would. False when no button has that caption.
    bool CheckCaption(const QString& caption);

    int portCount() const { return static_cast<int>(buttons_.size()) - 1; }
    // Button 0 is the none button; 1..portCount are the ports. Null outside.
    QRadioButton* Button(int i) const;
    // Caption of the checked button; empty when none is checked.
    QString CheckedCaption() const;

    // The captions of the port buttons (components/PortCaptions).
    static std::vector<std::string> AcceleratorCaptions(const std::vector<std::string>& names);

    // The component's own click handler; AMinit captures it and every click
    // on a port button calls it after the selected port was set.
    std::function<void()> OnClick;

private:
    void PortClick();
    void ClearButtons();

    TAMRSPort& port_;
    QWidget* content_ = nullptr;
    std::vector<QRadioButton*> buttons_;
    std::function<void()> clickHandler_;
};

}  // namespace velmor

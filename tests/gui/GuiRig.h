#pragma once
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "link/qt/TFormFlashRS.h"
#include "session/Context.h"
#include "shell/qt/TFormFlash.h"
#include "shell/qt/TFormWait.h"
#include "support/PortListSerial.h"
#include "support/TestSupport.h"

namespace velmor::test {

// The main window with its message boxes and file dialog answered from a
// script instead of being shown.
class ScriptedFlash : public TFormFlash {
public:
    using TFormFlash::TFormFlash;
    std::vector<std::string> boxes;
    std::deque<bool> answers;  // Yes/No answers; empty: No
    // Every line as it stood after each status word, blanks at the end cut
    // off: what the technician saw, also once it scrolled out of the list.
    std::vector<std::string> statusHistory;
    void AMstatus(const std::string& text, int minWidth, std::uint8_t attr) override {
        TFormFlash::AMstatus(text, minWidth, attr);
        const StatusGrid& g = Info1->grid();
        std::string l = g.Line(g.lineCount());
        l.erase(l.find_last_not_of(' ') + 1);
        statusHistory.push_back(l);
    }
protected:
    bool ShowBox(const std::string& text, BoxType, bool okOnly) override {
        boxes.push_back(text);
        if (okOnly || answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    bool ShowFileDialog(std::string&) override { return false; }
};

// Runs fn once the window is on screen: a modal dialog is shown by its own
// event loop, after the code that opens it has run.
inline void WhenShown(QWidget& w, std::function<void()> fn) {
    auto* t = new QTimer(&w);
    t->setInterval(5);
    QObject::connect(t, &QTimer::timeout, &w, [t, &w, fn = std::move(fn)] {
        if (!w.isVisible()) return;
        t->stop();
        t->deleteLater();
        fn();
    });
    t->start();
}

// The three windows and a context, as start-up makes them.
struct GuiRig {
    explicit GuiRig(const Edition& e = EditionFr(), std::vector<std::string> ports = {},
                    std::set<std::string> openable = {})
        : flash(e), serial(std::move(ports), std::move(openable)), ctx(flash, clock, serial, tcp, e),
          portForm(ctx, [this] { return flash.DoNotScanChecked(); }, &flash), waitForm(&flash) {
        flash.Bind(ctx, &portForm, &waitForm);
        flash.Info1->AMinit();
    }

    ScriptedFlash flash;
    VirtualClock clock;
    PortListSerial serial;
    NullTcp tcp;
    Context ctx;
    TFormFlashRS portForm;
    TFormWait waitForm;
};

}  // namespace velmor::test

#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "platform/Window.h"
#include "session/Context.h"
#include "support/NullPeers.h"

namespace velmor::test {

// Virtual time: sleeping advances it at once, so time-outs of minutes cost
// nothing. Listeners run when time moves (the in-process panel uses it).
class VirtualClock : public Clock {
public:
    std::uint32_t NowMs() override { return now_; }
    void SleepMs(std::uint32_t ms) override { Advance(ms); }
    void Advance(std::uint32_t ms);
    void OnAdvance(std::function<void(std::uint32_t now)> f) { listeners_.push_back(std::move(f)); }
private:
    std::uint32_t now_ = 100000;
    std::vector<std::function<void(std::uint32_t)>> listeners_;
};

// One recorded call on the window.
struct WindowCall {
    WindowCall() = default;
    WindowCall(std::string o, std::string t = {}, int a_ = 0, int b_ = 0, int c_ = 0)
        : op(std::move(o)), text(std::move(t)), a(a_), b(b_), c(c_) {}
    std::string op;    // "AMclear", "AMadd", "AMrep", "AMins", "AMstatus", "AMprogress", "AskBox", ...
    std::string text;
    int a = 0, b = 0, c = 0;
};

// A window that records what the core asks of it and answers questions from
// a script (default: No / Cancel).
class RecordingWindow : public Window {
public:
    void AMclear() override { Rec({"AMclear"}); }
    void AMadd(const std::string& t) override { Rec({"AMadd", t}); }
    void AMrep(const std::string& t) override { Rec({"AMrep", t}); }
    void AMins(const std::string& t) override { Rec({"AMins", t}); }
    void AMstatus(const std::string& t, int minWidth, std::uint8_t attr) override {
        Rec({"AMstatus", t, minWidth, attr});
    }
    void AMprogress(int done, int total, int step) override {
        ++progressCalls;
        lastProgress = {"AMprogress", "", done, total, step};
    }
    bool AskBox(const std::string& text, BoxType type, bool okOnly) override;
    void SetDescription(const std::string& t) override { description = t; Rec({"SetDescription", t}); }
    void SetDescriptionEnabled(bool e) override { descriptionEnabled = e; }
    void SetStatusPanel(int i, const std::string& t) override { statusPanel[i & 1] = t; }
    void ShowWait(bool v) override { waitShown = v; }
    bool FileOpenDialog(std::string& name) override;
    PortDialogResult PortDialog() override;
    std::uint8_t HandleLowByte() override { return 0x5C; }
    void pump() override;

    // Texts of the AMadd/AMstatus calls in order, for simple assertions.
    std::vector<std::string> Lines() const;
    std::vector<WindowCall> Ops(const std::string& op) const;

    std::vector<WindowCall> calls;
    std::vector<std::string> boxes;      // texts of AskBox calls
    std::deque<bool> boxAnswers;         // scripted answers; empty: No
    std::deque<std::string> fileChoices; // scripted dialog choices; empty: cancel
    std::deque<PortDialogResult> portChoices;
    std::function<void()> onPump;        // runs at every pump (e.g. press Stop)
    std::function<void(const std::string&)> onPortDialogSelect;  // sets the port
    int pumps = 0;
    int progressCalls = 0;
    WindowCall lastProgress;
    std::string description;
    bool descriptionEnabled = true;
    std::string statusPanel[2];
    bool waitShown = false;

private:
    void Rec(WindowCall c) { calls.push_back(std::move(c)); }
};

// A context with a recording window, a virtual clock and null peers; tests
// replace the serial or TCP side where they need a real peer.
struct TestRig {
    explicit TestRig(const Edition& e = EditionFr(), SerialPort* serial = nullptr, TcpClient* tcp = nullptr)
        : ctx(window, clock, serial ? *serial : nullSerial, tcp ? *tcp : nullTcp, e) {}
    RecordingWindow window;
    VirtualClock clock;
    NullSerial nullSerial;
    NullTcp nullTcp;
    Context ctx;
};

// A fresh, empty temporary folder removed at destruction; kept, and its path
// written to standard error, when VELMOR_KEEP_TEST_FILES is 1 (to look at
// what a run left: the emulator's report, the program's output, the files).
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    // Joined with the system's separator, as the system would name the file.
    std::string File(const std::string& name) const {
        return path_ + static_cast<char>(std::filesystem::path::preferred_separator) + name;
    }
private:
    std::string path_;
};

}  // namespace velmor::test

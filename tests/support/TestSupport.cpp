#include "support/TestSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace velmor::test {

// Time moves before the listeners run, so they already see the new value from NowMs.
void VirtualClock::Advance(std::uint32_t ms) {
    now_ += ms;
    for (auto& f : listeners_) f(now_);
}

bool RecordingWindow::AskBox(const std::string& text, BoxType type, bool okOnly) {
    boxes.push_back(text);
    Rec({"AskBox", text, static_cast<int>(type), okOnly ? 1 : 0});
    // A box with only an OK button uses up no scripted answer.
    if (okOnly) return false;
    if (boxAnswers.empty()) return false;
    const bool a = boxAnswers.front();
    boxAnswers.pop_front();
    return a;
}

bool RecordingWindow::FileOpenDialog(std::string& name) {
    Rec({"FileOpenDialog", name});
    if (fileChoices.empty()) return false;
    name = fileChoices.front();
    fileChoices.pop_front();
    return true;
}

PortDialogResult RecordingWindow::PortDialog() {
    Rec({"PortDialog"});
    if (portChoices.empty()) return {};
    auto r = portChoices.front();
    portChoices.pop_front();
    return r;
}

void RecordingWindow::pump() {
    ++pumps;
    if (onPump) onPump();
}

std::vector<std::string> RecordingWindow::Lines() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.op == "AMadd" || c.op == "AMstatus") out.push_back(c.text);
    return out;
}

std::vector<WindowCall> RecordingWindow::Ops(const std::string& op) const {
    std::vector<WindowCall> out;
    for (const auto& c : calls)
        if (c.op == op) out.push_back(c);
    return out;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto p = base / ("velmor-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        // False means that the name exists already, so another is tried.
        if (std::filesystem::create_directory(p)) {
            path_ = p.string();
            break;
        }
    }
}

TempDir::~TempDir() {
    const char* keep = std::getenv("VELMOR_KEEP_TEST_FILES");
    if (keep && std::strcmp(keep, "1") == 0) {
        std::fprintf(stderr, "test files kept in %s\n", path_.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace velmor::test

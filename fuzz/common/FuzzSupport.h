#pragma once
// What the fuzz targets share: a reader over the fuzzer's bytes, a virtual
// clock, a window that shows nothing and the check that ends a run when an
// invariant of the code under test does not hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/Window.h"

namespace velmor::fuzz {

// Reads the input front to back; past its end every read gives zeros, so a
// short input is a valid one.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool Empty() const { return p_ == end_; }
    std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
    std::uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
    std::uint16_t U16() {
        const std::uint16_t lo = Byte();
        return static_cast<std::uint16_t>(lo | (Byte() << 8));
    }
    std::uint32_t U24() {
        const std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(Byte()) << 16);
    }
    // Up to n bytes (fewer at the end of the input).
    std::string Bytes(std::size_t n) {
        if (n > Left()) n = Left();
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }
    std::string Rest() { return Bytes(Left()); }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Time that moves only when the code under test sleeps or the target says.
class FuzzClock : public Clock {
public:
    explicit FuzzClock(std::uint32_t start = 100000) : now_(start) {}
    std::uint32_t NowMs() override { return now_; }
    void SleepMs(std::uint32_t ms) override { now_ += ms; }
    void Advance(std::uint32_t ms) { now_ += ms; }

private:
    std::uint32_t now_;
};

class QuietWindow : public Window {
public:
    void AMclear() override {}
    void AMadd(const std::string&) override {}
    void AMrep(const std::string&) override {}
    void AMins(const std::string&) override {}
    void AMstatus(const std::string&, int, std::uint8_t) override {}
    void AMprogress(int, int, int) override {}
    bool AskBox(const std::string&, BoxType, bool) override { return false; }
    void SetDescription(const std::string&) override {}
    void SetDescriptionEnabled(bool) override {}
    void SetStatusPanel(int, const std::string&) override {}
    void ShowWait(bool) override {}
    bool FileOpenDialog(std::string&) override { return false; }
    PortDialogResult PortDialog() override { return {}; }
    std::uint8_t HandleLowByte() override { return 0x5C; }
    void pump() override { ++pumps; }
    unsigned long pumps = 0;
};

// With VELMOR_FUZZ_TRACE set, each run says on stderr what became of its
// input (to see where the seeds of a corpus lead).
inline bool Tracing() {
    static const bool on = std::getenv("VELMOR_FUZZ_TRACE") != nullptr;
    return on;
}
#define FUZZ_TRACE(...) \
    do { \
        if (::velmor::fuzz::Tracing()) std::fprintf(stderr, __VA_ARGS__); \
    } while (0)

// An invariant that does not hold is a finding: say which and abort, so the
// fuzzer keeps the input as a crash.
[[noreturn]] inline void Broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

}  // namespace velmor::fuzz

#define FUZZ_CHECK(cond) \
    do { \
        if (!(cond)) ::velmor::fuzz::Broken(#cond, __FILE__, __LINE__); \
    } while (0)

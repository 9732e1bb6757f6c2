#pragma once
// Devices a technician may find on the end of the cable instead of a panel,
// on the virtual clock: a line where nothing comes back, a device that sends
// back every byte it is sent, and a device that sends garbage all the time.
// And a port that does not open, for a reason given by the test.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "support/NullPeers.h"

namespace velmor::test {

class LineDevice : public SerialPort {
public:
    enum class Kind { Silent, Echo, Garbage };
    // Garbage comes at one byte per millisecond (about 9600 bit/s).
    // The clock is given before the first use (the rig that owns it is
    // usually made after the device).
    explicit LineDevice(Kind kind, std::string name = "COM1") : kind_(kind), name_(std::move(name)) {}
    void UseClock(Clock& clock) { clock_ = &clock; }

    bool Open(const std::string& name, std::uint32_t, char) override {
        Close();
        if (clock_ == nullptr || name != name_) {
            error_ = {OpenFailure::NoSuchPort, "No such file or directory"};
            return false;
        }
        error_ = {};
        open_ = true;
        lastMs_ = clock_->NowMs();
        return true;
    }
    void Close() override {
        open_ = false;
        rx_.clear();  // what was on its way is lost with the old port
    }
    bool IsOpen() const override { return open_; }
    OpenError LastOpenError() const override { return error_; }
    std::size_t BytesWaiting() override {
        Advance();
        return open_ ? rx_.size() : 0;
    }
    bool ReadByte(std::uint8_t& b) override {
        Advance();
        if (!open_ || rx_.empty()) return false;
        b = rx_.front();
        rx_.pop_front();
        return true;
    }
    bool Write(const std::uint8_t* data, std::size_t count) override {
        if (!open_) return false;
        written += count;
        if (kind_ == Kind::Echo) rx_.insert(rx_.end(), data, data + count);
        return true;
    }
    std::size_t WritePiece() const override { return 0; }
    bool WaitReadable(std::uint32_t ms) override {
        if (BytesWaiting() > 0) return true;
        // Garbage never stops: the next byte is at most a millisecond away.
        clock_->SleepMs(kind_ == Kind::Garbage && ms > 1 ? 1 : ms);
        return BytesWaiting() > 0;
    }
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    bool GetCTS() override { return false; }
    std::vector<std::string> ListPorts() override { return {name_}; }

    std::uint64_t written = 0;  // bytes the tool sent

private:
    void Advance() {
        if (!open_) return;
        const std::uint32_t now = clock_->NowMs();
        const std::uint32_t passed = now - lastMs_;
        lastMs_ = now;
        if (kind_ != Kind::Garbage) return;
        for (std::uint32_t i = 0; i < passed && rx_.size() < 4096; ++i) {
            seed_ = seed_ * 1103515245u + 12345u;
            rx_.push_back(static_cast<std::uint8_t>(seed_ >> 16));
        }
    }

    Clock* clock_ = nullptr;
    Kind kind_;
    std::string name_;
    bool open_ = false;
    std::uint32_t lastMs_ = 0;
    std::uint32_t seed_ = 0x5EED;
    std::deque<std::uint8_t> rx_;
    OpenError error_;
};

// A port that never opens, for the reason it is given.
class RefusingPort : public NullSerial {
public:
    explicit RefusingPort(OpenError why) : why_(std::move(why)) {}
    bool Open(const std::string&, std::uint32_t, char) override {
        ++opens;
        return false;
    }
    OpenError LastOpenError() const override { return why_; }
    std::vector<std::string> ListPorts() override { return {"COM3"}; }

    int opens = 0;

private:
    OpenError why_;
};

}  // namespace velmor::test

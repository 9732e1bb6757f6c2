#pragma once
// A serial port in front of another that hands every call on unchanged. A
// test double derives from it and overrides only what it changes; the two
// hooks cover the common case of a test that changes or watches the frames
// the tool writes (one frame per write) and the bytes it reads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

namespace velmor::test {

class ForwardingPort : public SerialPort {
public:
    explicit ForwardingPort(SerialPort& inner) : inner_(inner) {}

    // Sees (and may change) every write before it goes on.
    std::function<void(std::vector<std::uint8_t>& frame)> onWrite;
    // Sees (and may change) every byte the tool reads.
    std::function<void(std::uint8_t& b)> onRead;

    bool Open(const std::string& name, std::uint32_t baud, char parity) override {
        return inner_.Open(name, baud, parity);
    }
    void Close() override { inner_.Close(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    OpenError LastOpenError() const override { return inner_.LastOpenError(); }
    std::size_t BytesWaiting() override { return inner_.BytesWaiting(); }
    bool ReadByte(std::uint8_t& b) override {
        if (!inner_.ReadByte(b)) return false;
        if (onRead) onRead(b);
        return true;
    }
    bool Write(const std::uint8_t* data, std::size_t count) override {
        if (!onWrite) return inner_.Write(data, count);
        std::vector<std::uint8_t> frame(data, data + count);
        onWrite(frame);
        return inner_.Write(frame.data(), frame.size());
    }
    // Frames go on whole: the doubles in front look at one frame per write.
    std::size_t WritePiece() const override { return 0; }
    bool WaitReadable(std::uint32_t ms) override { return inner_.WaitReadable(ms); }
    void SetDTR(bool on) override { inner_.SetDTR(on); }
    void SetRTS(bool on) override { inner_.SetRTS(on); }
    bool GetCTS() override { return inner_.GetCTS(); }
    bool ModemLinesAbsent() const override { return inner_.ModemLinesAbsent(); }
    std::vector<std::string> ListPorts() override { return inner_.ListPorts(); }

protected:
    SerialPort& inner_;
};

}  // namespace velmor::test

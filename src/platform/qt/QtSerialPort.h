#pragma once
#include <QSerialPort>
#include <memory>

#include "platform/SerialPort.h"

namespace velmor {

// The serial device over QSerialPort: real ports, USB adapters and
// pseudo-terminals alike. Off Windows a port name is first looked up in the
// alias folder (platform/qt/PortAliases.h).
//
// Received bytes reach us in two ways, both without a hot loop: the window's
// event pump (QSerialPort's read notifier) and WaitReadable, which blocks in
// the operating system until a byte arrives. BytesWaiting and ReadByte only
// take what has arrived that way, so they never block and cost no system call.
// WaitForBytes sleeps through the line time of bytes still on their way, so a
// long answer is read in a few system calls rather than one wake-up per byte.
class QtSerialPort : public SerialPort {
public:
    QtSerialPort();
    ~QtSerialPort() override;

    bool Open(const std::string& name, std::uint32_t baud, char parity) override;
    void Close() override;
    bool IsOpen() const override;

    std::size_t BytesWaiting() override;
    bool ReadByte(std::uint8_t& b) override;
    bool Write(const std::uint8_t* data, std::size_t count) override;
    bool WaitReadable(std::uint32_t ms) override;
    bool WaitForBytes(std::size_t count, std::uint32_t ms) override;

    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    bool GetCTS() override;
    bool ModemLinesAbsent() const override { return noModemLines_; }
#ifdef Q_OS_UNIX
    // The driver queues a piece without waiting while it has room (Write).
    std::size_t WritePiece() const override { return kQueuedWritePiece; }
#endif

    std::vector<std::string> ListPorts() override;

    // The device path or system name a port name opens (the alias target off
    // Windows); empty when an alias exists but points nowhere.
    static std::string DeviceFor(const std::string& name);

private:
    std::size_t Buffered() const { return buf_.size() - pos_; }
    // Moves what QSerialPort has received into our buffer.
    void Take();

    std::unique_ptr<QSerialPort> port_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::uint32_t baud_ = 0;
    bool noModemLines_ = false;  // the device refused to give its modem lines
};

}  // namespace velmor

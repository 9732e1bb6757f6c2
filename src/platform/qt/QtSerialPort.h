#pragma once
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "platform/SerialPort.h"

namespace velmor {

// The serial device over QSerialPort: real ports, USB adapters and
// pseudo-terminals alike. Off Windows a port name is first looked up in the
// alias folder (platform/qt/PortAliases.h).
//
// Off Windows the device is read and written through its file descriptor:
// QSerialPort opens and sets it up, and its own read notifier is kept quiet,
// so that no turn of the event loop wakes the tool once per received byte.
// BytesWaiting and ReadByte take what the driver holds without blocking. The
// waits sleep through the line time of bytes still on their way, so a long
// answer is read in a few wake-ups rather than one per byte; in the thread of
// the Qt event loop they sleep in the event loop itself, so the window's
// events are served while the tool waits for the panel.
class QtSerialPort : public SerialPort {
public:
    QtSerialPort();
    ~QtSerialPort() override;

    bool Open(const std::string& name, std::uint32_t baud, char parity) override;
    void Close() override;
    bool IsOpen() const override;
    OpenError LastOpenError() const override { return openError_; }

    std::size_t BytesWaiting() override;
    bool ReadByte(std::uint8_t& b) override;
    bool Write(const std::uint8_t* data, std::size_t count) override;
    bool WaitReadable(std::uint32_t ms) override;
    bool WaitForBytes(std::size_t count, std::uint32_t ms) override;
    bool WaitServesWindowEvents() const override;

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
    // Moves what the device has received into our buffer; the number of
    // bytes taken.
    std::size_t Take();
#ifdef Q_OS_UNIX
    int Fd() const;
    // Waits that block in poll() alone, and waits in the event loop.
    bool WaitPolled(std::size_t count, std::uint32_t ms);
    bool WaitServed(std::size_t count, std::uint32_t ms);

    // Our read notifier on the open device, made by the first wait in the
    // event loop: it takes the bytes as they come and wakes the wait.
    void SetReadable(bool on);
    static constexpr std::size_t kHeldAtMost = 65536;

    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QTimer> wake_;
    bool woken_ = false;
    bool tookOnWake_ = false;  // the notifier read the device as it woke the wait
    bool silent_ = false;  // readable without bytes: failed or hung up
    std::int64_t lastByteNs_ = 0;   // when Take last got bytes (steady clock)
    std::int64_t lastWriteNs_ = 0;  // when the last piece was written
    int serving_ = 0;      // a wait in the event loop is under way
#endif

    std::unique_ptr<QSerialPort> port_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::uint32_t baud_ = 0;
    bool noModemLines_ = false;  // the device refused to give its modem lines
    OpenError openError_;        // why the last Open failed
};

}  // namespace velmor

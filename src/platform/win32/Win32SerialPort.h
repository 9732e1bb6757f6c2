#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

namespace velmor {

// The serial device of the Windows build: \\.\COMn through the Win32 comm
// API, synchronous I/O on one handle. Received bytes are taken from the
// driver in bulk into a buffer of ours; ReadByte and BytesWaiting serve from
// it. Reads never block for longer than WaitReadable asks (the read time-outs
// are set before every ReadFile); writes are bounded by write time-outs.
// A device that goes away makes reads and writes fail and leaves the waits
// sleeping out their time: nothing hangs, nothing spins.
class Win32SerialPort : public SerialPort {
public:
    Win32SerialPort() = default;
    ~Win32SerialPort() override;
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    bool Open(const std::string& name, std::uint32_t baud, char parity) override;
    void Close() override;
    bool IsOpen() const override;
    OpenError LastOpenError() const override { return openError_; }

    std::size_t BytesWaiting() override;
    bool ReadByte(std::uint8_t& b) override;
    bool Write(const std::uint8_t* data, std::size_t count) override;
    bool WaitReadable(std::uint32_t ms) override;

    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    bool GetCTS() override;
    bool ModemLinesAbsent() const override { return noModemLines_; }

    // The COMn names of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, in its order.
    std::vector<std::string> ListPorts() override;

    // "\\.\COMn" for "COMn" (n = 1..255, no leading zero, any letter case);
    // empty for any other name.
    static std::wstring DevicePath(const std::string& name);

    // Why an open failed, from the system's error code (GetLastError): a
    // refused access or a sharing violation is a port in use, a file or path
    // not found no such port; the system's text (FormatMessage) with it.
    static OpenError ErrorOfCode(unsigned long code);

private:
    // One ReadFile that returns on the first byte or after waitMs (0: at
    // once with what the driver holds); whatever came is appended to the
    // buffer. False when the device failed.
    bool Fill(std::uint32_t waitMs);
    bool SetReadWait(std::uint32_t waitMs);
    std::size_t Buffered() const { return buf_.size() - pos_; }

    void* handle_ = nullptr;  // the device's HANDLE; nullptr when closed
    bool noModemLines_ = false;  // GetCommModemStatus answered "not supported"
    std::uint32_t baud_ = 0;
    // The read wait the handle's time-outs are set for; kUnset = not known.
    static constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
    std::uint32_t readWait_ = kUnset;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    OpenError openError_;  // why the last Open failed
};

}  // namespace velmor

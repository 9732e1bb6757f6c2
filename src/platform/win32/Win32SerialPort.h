#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

namespace velmor {

// The serial device of the Windows build: \\.\COMn through the Win32 comm
// API, synchronous I/O on one handle. Received bytes are taken from the
// driver in bulk (as many as it holds, in one read) into a buffer of ours;
// ReadByte and BytesWaiting serve from it.
//
// The waits know how many bytes an answer still lacks (WaitForBytes): one
// ReadFile asks the driver for all of them and returns when they came or
// when the wait's time is up, so an answer is taken in one wake-up rather
// than one per byte; while a long answer is flowing, the line time of all
// but its last bytes is slept first. The read time-out is the wait's time:
// it is set when a wait asks for another time than the one before, not for
// every read. (A synchronous read wakes on the byte in the driver itself;
// an overlapped one, under wine, takes a turn through the wine server per
// wake, a fifth of a millisecond, at every exchange.) The window's events
// run between the waits' slices (TAMRSPort::WaitReadable).
//
// A write hands the driver as much of a frame as takes about 25 ms of line
// (WritePiece): a whole page frame at 115200 bit/s in one WriteFile, whose
// time-out covers its line time; at lower rates the window's events run
// between two pieces of a frame as before.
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
    bool WaitForBytes(std::size_t count, std::uint32_t ms) override;
    // Bytes of about kPieceMs of line, at least kWritePiece.
    std::size_t WritePiece() const override;
    static constexpr std::uint32_t kPieceMs = 25;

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
    // Moves what the driver holds into our buffer (one read of as many bytes
    // as it reports); the number of bytes taken. `failed` is set when the
    // device failed.
    std::size_t Take(bool* failed = nullptr);
    // One read of `want` more bytes that waits for them at most waitMs; what
    // came is appended to the buffer. False when the device failed.
    bool ReadFor(std::size_t want, std::uint32_t waitMs, std::size_t& got);
    bool SetReadWait(std::uint32_t waitMs);
    std::size_t Buffered() const { return buf_.size() - pos_; }
    void Compact();

    void* handle_ = nullptr;  // the device's HANDLE; nullptr when closed
    bool noModemLines_ = false;  // GetCommModemStatus answered "not supported"
    std::uint32_t baud_ = 0;
    // The read wait the handle's time-outs are set for; kUnset = not known.
    static constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
    std::uint32_t readWait_ = kUnset;
    std::int64_t lastByteUs_ = 0;   // when bytes last came (microseconds)
    std::int64_t lastWriteUs_ = 0;  // when the last piece was handed over
    // When the last piece began to be handed over, and its size: it leaves
    // the line no earlier than its line time after that, and no answer to it
    // can end before that and its own line time.
    std::int64_t writeStartUs_ = 0;
    std::size_t lastWriteCount_ = 0;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    OpenError openError_;  // why the last Open failed
};

}  // namespace velmor

#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SerialPort.h"

namespace velmor {

// The serial device of the Windows build: \\.\COMn through the Win32 comm
// API, overlapped I/O on one handle. Received bytes are taken from the
// driver in bulk (as many as it holds, in one read) into a buffer of ours;
// ReadByte and BytesWaiting serve from it. The handle's time-outs are set
// once when it opens: reads wait for what they ask, and the waits ask only
// for bytes the driver holds, or for one byte with a bound of their own.
//
// The waits know how many bytes an answer still lacks (WaitForBytes): they
// sleep through the line time of all but the last of them and then wait for
// that one, so an answer is taken in a few wake-ups rather than one per
// byte. Every sleep also wakes on a window message that came for the
// calling thread: the wait returns, its caller runs the window's events and
// waits on, so the window is served at once while the tool waits.
//
// A write hands the whole frame to the driver in one overlapped WriteFile
// and returns once the driver has it queued; the window's events run in
// the waits for the answer while the frame goes out. The write's time-out
// covers its line time; a write still under way when the next one comes is
// waited for first, and one that failed leaves nothing queued.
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

    std::size_t BytesWaiting() override;
    bool ReadByte(std::uint8_t& b) override;
    bool Write(const std::uint8_t* data, std::size_t count) override;
    bool WaitReadable(std::uint32_t ms) override;
    bool WaitForBytes(std::size_t count, std::uint32_t ms) override;
    // The driver queues a whole frame (Write).
    std::size_t WritePiece() const override { return kQueuedWritePiece; }
    bool WaitWakesOnWindowEvents() const override { return true; }

    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    bool GetCTS() override;
    bool ModemLinesAbsent() const override { return noModemLines_; }

    // The COMn names of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, in its order.
    std::vector<std::string> ListPorts() override;

    // "\\.\COMn" for "COMn" (n = 1..255, no leading zero, any letter case);
    // empty for any other name.
    static std::wstring DevicePath(const std::string& name);

private:
    // Moves what the driver holds into our buffer (one read of as many bytes
    // as it reports); the number of bytes taken. `failed` is set when the
    // device failed.
    std::size_t Take(bool* failed = nullptr);
    // Waits for one more byte, at most ms, waking on a window message too;
    // the byte (if one came) is in the buffer.
    enum class Woke { Byte, Time, Message, Failed };
    Woke WaitOneByte(std::uint32_t ms);
    // Sleeps ms or until a window message comes for this thread: true when
    // a message ended it.
    static bool SleepOrMessage(std::uint32_t ms);
    // The last write, waited for (at most until its deadline) when it is
    // still under way; false when it failed or did not end in time, which
    // leaves nothing of it queued.
    bool FinishWrite();
    std::size_t Buffered() const { return buf_.size() - pos_; }
    void Compact();

    void* handle_ = nullptr;  // the device's HANDLE; nullptr when closed
    void* readEvent_ = nullptr;   // the overlapped reads' event
    void* writeEvent_ = nullptr;  // the overlapped write's event
    bool noModemLines_ = false;  // GetCommModemStatus answered "not supported"
    std::uint32_t baud_ = 0;
    // The write under way: its bytes stay here until the driver is done.
    std::vector<std::uint8_t> out_;
    alignas(8) unsigned char writeOv_[64] = {};  // its OVERLAPPED (windows.h stays out of here)
    bool writing_ = false;
    std::uint64_t writeDeadline_ = 0;  // NowMs time its write time-out ends
    std::int64_t lastByteUs_ = 0;      // when bytes last came (microseconds)
    std::int64_t lastWriteUs_ = 0;     // when the last frame was handed over
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
};

}  // namespace velmor

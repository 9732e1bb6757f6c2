#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Pump.h"
#include "platform/SerialPort.h"

namespace velmor {

class Clock;

// What the technician and the script read when a port does not open: the
// port's name and why, in plain words where the system's reason has one
// ("COM3 does not open: it is in use by another program", "COM3 does not
// open: no such port"), in the system's own words otherwise.
std::string PortOpenErrorText(const std::string& port, const OpenError& e);
// The same with the system's own words on a line of their own where the
// plain words stand for them (the port dialog's tip on a greyed port).
std::string PortOpenErrorTip(const std::string& port, const OpenError& e);

// The non-visual half of the serial port component TAMRS: the port list, the
// selected port and the byte-level I/O over the platform SerialPort. The Qt
// widget TAMRS draws its radio buttons from this object.
class TAMRSPort {
public:
    static constexpr std::size_t kOutputSize = 1024;
    static constexpr std::uint32_t kBaseRate = 115200;
    static constexpr int kMaxPorts = 255;

    // pump: lets the window's events run between two pieces of a write,
    // two slices of a wait and two probes (a Window, or NoPump in a rig
    // without one).
    TAMRSPort(SerialPort& port, Clock& clock, Pump& pump) : port_(port), clock_(clock), pump_(pump) {}

    // Port list: the system's names sorted (COM numbers numerically, others
    // as byte strings), at most 255. Leaves the port closed; the selected
    // port is the widget's to clear when it rebuilds its buttons.
    void BuildPortList();
    // The ordering rule of the port list, exposed for tests.
    static void SortPortNames(std::vector<std::string>& names);
    bool PortExists(const std::string& name);
    // Probe of CheckAvail for one port: closes, opens at divisor 1, closes,
    // with brief pumped pauses. True when the port could be opened.
    bool ProbePort(const std::string& name);
    void BriefPause();

    bool RSopen(const std::string& name, std::uint16_t divisor, char parity);
    bool RSinit(std::uint16_t divisor, char parity);
    void RSdone();
    bool RSread(std::uint8_t& b);
    void RSadd(const std::string& s);
    void RSadd(std::uint8_t b);
    // Hands the queued bytes to the device in pieces of at most the device's
    // WritePiece() bytes, the window pumped between two pieces; the queue is
    // empty afterwards. False when a piece failed: the rest of the frame is
    // not written (see SerialPort::Write).
    bool RSflush();
    void RSwrite(const std::string& s);
    void RSclear(std::uint16_t ms);
    bool RSgetCTS();
    // The open device has no modem lines: CTS stays off until it is reopened.
    bool RSmodemLinesAbsent() const;
    void RSsetDTR();
    void RSclrDTR();
    void RSsetRTS();
    void RSclrRTS();

    // Sleeps up to ms for `want` bytes to wait (the receive loop's idle
    // round), in slices of at most SerialPort::kWaitSlice ms with the window
    // pumped between two slices, or in one wait of a device that serves the
    // window's events itself; returns as soon as they wait. True when a byte
    // is waiting on return.
    bool WaitReadable(std::uint32_t ms, std::size_t want = 1);
    // How long one idle round of a receive loop waits: kServedWaitRound for
    // a device whose waits serve the window's events, kWaitSlice otherwise.
    std::uint32_t WaitRound() const;
    // The open device's waits run the window's events themselves: a receive
    // loop need not pump before it waits.
    bool WaitServesWindowEvents() const;
    bool IsOpen() const;

    // Why the last RSopen failed ({} after one that succeeded), the name it
    // tried, and the text above for it.
    const OpenError& lastOpenError() const { return lastError_; }
    const std::string& lastOpenTried() const { return lastTried_; }
    std::string LastOpenErrorText() const { return PortOpenErrorText(lastTried_, lastError_); }
    std::string LastOpenErrorTip() const { return PortOpenErrorTip(lastTried_, lastError_); }
    // Every byte RSread took since the component was made: what came back
    // on the line at all, valid or not.
    std::uint64_t bytesRead() const { return bytesRead_; }

    std::vector<std::string> portNames;  // display order, at most 255
    std::string selectedPort;            // empty: the none button is checked

    const std::string& openPortName() const { return openName_; }
    std::uint16_t openDivisor() const { return openDivisor_; }
    char openParity() const { return openParity_; }
    std::uint16_t outputCount() const { return outCount_; }

private:
    SerialPort& port_;
    Clock& clock_;
    Pump& pump_;
    std::array<std::uint8_t, kOutputSize> out_{};
    std::uint16_t outCount_ = 0;
    std::string openName_;
    std::uint16_t openDivisor_ = 0;
    char openParity_ = '\0';
    OpenError lastError_;
    std::string lastTried_;
    std::uint64_t bytesRead_ = 0;
};

}  // namespace velmor

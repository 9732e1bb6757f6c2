#pragma once
// A serial port wired in-process to an emulated panel. Time comes from the
// Clock the tool uses: with a virtual clock whose SleepMs advances time at
// once, a session with time-outs of minutes runs in milliseconds.
//
//   panelsim::Panel panel(cfg);
//   velmor::test::VirtualClock clock;
//   panelsim::VirtualSerialLink link(panel, clock, "COM1");
//   link.Open("COM1", 9600, 'N');
//
// When the clock is created after the link (a test rig that owns its clock),
// construct the link without one and call UseClock before the first use.
#include <cstdint>
#include <string>
#include <vector>

#include "LinkEngine.h"
#include "Panel.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace panelsim {

class VirtualSerialLink : public velmor::SerialPort {
public:
    VirtualSerialLink(Panel& panel, velmor::Clock& clock, std::string portName = "COM1",
                      const LinkConfig& cfg = {});
    explicit VirtualSerialLink(Panel& panel, std::string portName = "COM1", const LinkConfig& cfg = {});

    void UseClock(velmor::Clock& clock);
    // Line timing and line faults (both directions).
    void Configure(const LinkConfig& cfg) { engine_.Configure(cfg); }
    LinkEngine& Engine() { return engine_; }
    const LinkStats& Stats() const { return engine_.Stats(); }
    Panel& GetPanel() { return engine_.GetPanel(); }
    // Time of the link in microseconds (advances with the clock).
    std::int64_t NowUs();
    std::uint32_t OpenBaud() const { return baud_; }
    char OpenParity() const { return parity_; }
    bool Dtr() const { return dtr_; }
    bool Rts() const { return rts_; }
    // Bytes the host wrote, all writes in order (for tests that look at the wire).
    const std::vector<std::uint8_t>& Written() const { return written_; }
    void ClearWritten() { written_.clear(); }
    std::uint64_t Opens() const { return opens_; }

    // velmor::SerialPort
    bool Open(const std::string& name, std::uint32_t baud, char parity) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    velmor::OpenError LastOpenError() const override { return openError_; }
    std::size_t BytesWaiting() override;
    bool ReadByte(std::uint8_t& b) override;
    bool Write(const std::uint8_t* data, std::size_t count) override;
    bool WaitReadable(std::uint32_t ms) override;
    void SetDTR(bool on) override { dtr_ = on; }
    void SetRTS(bool on) override { rts_ = on; }
    bool GetCTS() override;
    std::vector<std::string> ListPorts() override { return {portName_}; }

private:
    std::int64_t NowMsAcc();
    LinkEngine engine_;
    velmor::Clock* clock_ = nullptr;
    std::string portName_;
    bool open_ = false;
    std::uint32_t baud_ = 0;
    char parity_ = 'N';
    bool dtr_ = false, rts_ = false;
    bool haveTime_ = false;
    std::uint32_t lastMs_ = 0;
    std::int64_t accMs_ = 0;
    std::vector<std::uint8_t> written_;
    std::uint64_t opens_ = 0;
    velmor::OpenError openError_;
};

}  // namespace panelsim

#pragma once
// Peers with nothing behind them, header-only so that benchmarks can use
// them too: a window that shows nothing, a serial port and a TCP client that
// never connect.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "platform/Window.h"

namespace velmor::test {

class NullWindow : public Window {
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
    void pump() override {}
};

// Serial and TCP doubles that have nothing on the other end.
class NullSerial : public SerialPort {
public:
    bool Open(const std::string&, std::uint32_t, char) override { return false; }
    void Close() override {}
    bool IsOpen() const override { return false; }
    OpenError LastOpenError() const override { return {OpenFailure::NoSuchPort, "no device"}; }
    std::size_t BytesWaiting() override { return 0; }
    bool ReadByte(std::uint8_t&) override { return false; }
    bool Write(const std::uint8_t*, std::size_t) override { return false; }
    bool WaitReadable(std::uint32_t) override { return false; }
    void SetDTR(bool) override {}
    void SetRTS(bool) override {}
    bool GetCTS() override { return false; }
    std::vector<std::string> ListPorts() override { return {}; }
};

class NullTcp : public TcpClient {
public:
    void Connect(const std::string&, std::uint16_t) override {}
    bool IsConnected() override { return false; }
    void Send(const std::vector<std::uint8_t>&) override {}
    std::size_t Available() override { return 0; }
    std::vector<std::uint8_t> Read(std::size_t) override { return {}; }
    void Close() override {}
};

}  // namespace velmor::test

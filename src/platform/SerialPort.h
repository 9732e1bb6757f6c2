#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

// The byte-level serial device under the port component (TAMRS). One port is
// open at a time. Implementations: QSerialPort (platform/qt) and the virtual
// link to the in-process panel emulator (tests).
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Opens `name` at `baud` bit/s, 8 data bits, parity 'N'/'E'/'O', one stop
    // bit, no flow control; DTR and RTS dropped. Closes a port opened before.
    virtual bool Open(const std::string& name, std::uint32_t baud, char parity) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Number of received bytes waiting to be read.
    virtual std::size_t BytesWaiting() = 0;
    // Takes one waiting byte; false when none waits. Never blocks.
    virtual bool ReadByte(std::uint8_t& b) = 0;
    // Writes the bytes in one piece; blocks until the driver took them.
    virtual bool Write(const std::uint8_t* data, std::size_t count) = 0;
    // Sleeps in the OS up to ms milliseconds, returning early when a byte
    // arrives. True when a byte is waiting on return.
    virtual bool WaitReadable(std::uint32_t ms) = 0;

    virtual void SetDTR(bool on) = 0;
    virtual void SetRTS(bool on) = 0;
    // Modem lines a device cannot give read as off.
    virtual bool GetCTS() = 0;

    // Names of the ports of the machine, in the order the system gives them.
    virtual std::vector<std::string> ListPorts() = 0;
};

}  // namespace velmor

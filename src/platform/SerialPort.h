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

    // --- Writing ---
    // The port component (TAMRSPort) hands a frame to the device in pieces of
    // at most WritePiece() bytes and lets the window's events run between two
    // pieces, so the window never waits behind one blocking write of a whole
    // page frame (259 request bytes, more with stuffing). 32 bytes are 33 ms
    // of line at 9600 bit/s and 3 ms at 115200.
    static constexpr std::size_t kWritePiece = 32;
    // One call is one piece, 1..WritePiece() bytes of a frame, the pieces in
    // the frame's order. Write hands all `count` bytes to the device in order
    // before it returns; it may block until the driver took them (a device
    // whose driver keeps no queue: until they are on the line), that is
    // about the piece's line time, and never longer than 1 s plus twice that
    // time. False when the device failed or did not take the bytes by then:
    // nothing of the piece may stay queued to go out later. The component
    // then writes no further piece of that frame and drops it; the earlier
    // pieces may have reached the line, and the missing answer makes the
    // exchange fail and count as a line fault, as any failed write does.
    virtual bool Write(const std::uint8_t* data, std::size_t count) = 0;
    // The most bytes one Write call is given: kWritePiece for every device
    // that spends line time in Write. A device whose driver queues what it is
    // given and returns at once while the queue has room (the request frames
    // go into an empty queue: every request waits for its answer) may take a
    // whole frame, kQueuedWritePiece. 0 (no limit) is for test doubles that
    // take any frame at once without blocking and look at whole frames.
    static constexpr std::size_t kQueuedWritePiece = 1024;
    virtual std::size_t WritePiece() const { return kWritePiece; }

    // --- Waiting for input ---
    // A wait ends on a byte, a window event or its deadline. A device whose
    // waits cannot wake on a window event is waited on in slices of at most
    // kWaitSlice ms with the window's events run between two slices
    // (TAMRSPort::WaitReadable).
    static constexpr std::uint32_t kWaitSlice = 10;
    // True when this device's waits run the window's events themselves while
    // they sleep, as the window's pump would (the Qt device in the thread of
    // the Qt event loop): an event is served as soon as it comes, and the
    // caller waits in one call rather than in slices. The receive loop then
    // waits in rounds of up to kServedWaitRound ms: each round is one turn of
    // the time-out count, which counts at most 55 ms a turn, so a round stays
    // well under that even when the machine is slow to wake the tool.
    virtual bool WaitServesWindowEvents() const { return false; }
    static constexpr std::uint32_t kServedWaitRound = 40;
    // Sleeps in the operating system until a byte waits or ms milliseconds
    // have passed, whichever comes first; returns at once when a byte
    // already waits. It never returns early without a byte (a device that
    // failed or hung up waits out the time), so no caller's loop turns into
    // a hot loop. True when a byte is waiting on return.
    virtual bool WaitReadable(std::uint32_t ms) = 0;
    // Like WaitReadable, but until `count` bytes wait: a caller that knows
    // how many bytes the rest of an answer has is woken once for them rather
    // than once per byte. Returns at once when they wait; at the deadline,
    // true when at least one byte waits. A device whose waits serve the
    // window's events also returns when a window event closed it. The
    // default waits for one byte.
    virtual bool WaitForBytes(std::size_t count, std::uint32_t ms) {
        (void)count;
        return WaitReadable(ms);
    }

    virtual void SetDTR(bool on) = 0;
    virtual void SetRTS(bool on) = 0;
    // Modem lines a device cannot give read as off.
    virtual bool GetCTS() = 0;
    // True once the open device has shown that it has no modem lines (a
    // pseudo-terminal: the call that reads them failed as unsupported), so
    // CTS reads off until the port is opened again.
    virtual bool ModemLinesAbsent() const { return false; }

    // Names of the ports of the machine, in the order the system gives them.
    virtual std::vector<std::string> ListPorts() = 0;
};

}  // namespace velmor

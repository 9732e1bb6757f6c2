#include "platform/win32/Win32SerialPort.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace velmor {

namespace {

// The most bytes one read takes from the driver.
constexpr DWORD kChunk = 65536;

BYTE ParityOf(char p) {
    switch (p) {
        case 'E': case 'e': return EVENPARITY;
        case 'O': case 'o': return ODDPARITY;
        default: return NOPARITY;
    }
}

// Microseconds of the performance counter: the tick count steps in 16 ms
// (under wine as well), too coarse for waits of 10 ms.
std::int64_t NowUs() {
    LARGE_INTEGER c{}, f{};
    if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0 || !QueryPerformanceCounter(&c))
        return static_cast<std::int64_t>(GetTickCount64() * 1000);
    return c.QuadPart / f.QuadPart * 1'000'000 + c.QuadPart % f.QuadPart * 1'000'000 / f.QuadPart;
}

ULONGLONG NowMs() { return static_cast<ULONGLONG>(NowUs() / 1000); }

// Milliseconds left until deadline (NowMs time), 0 when past.
DWORD Rest(ULONGLONG deadline) {
    const ULONGLONG now = NowMs();
    return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, MAXDWORD - 1));
}

// The time `count` characters of 10 bits take on the line, in microseconds.
std::int64_t LineUs(std::size_t count, std::uint32_t baud) {
    return baud == 0 ? 0 : static_cast<std::int64_t>(count * 10'000'000ull / baud);
}

// Marks the thread's window messages as seen: a wait wakes on a message that
// came after this, not again on one its caller left in the queue.
void SeenMessages() { GetQueueStatus(QS_ALLINPUT); }

// An overlapped operation of `h` finished: waits for it at most boundMs,
// then cancels it (what it did until then counts). The bytes it moved.
bool Finish(HANDLE h, OVERLAPPED& ov, DWORD boundMs, DWORD& moved) {
    if (WaitForSingleObject(ov.hEvent, boundMs) != WAIT_OBJECT_0) CancelIo(h);
    moved = 0;
    return GetOverlappedResult(h, &ov, &moved, TRUE) != FALSE;
}

}  // namespace

static_assert(sizeof(OVERLAPPED) <= 64 && alignof(OVERLAPPED) <= 8, "Win32SerialPort::writeOv_ holds an OVERLAPPED");

Win32SerialPort::~Win32SerialPort() { Close(); }

std::wstring Win32SerialPort::DevicePath(const std::string& name) {
    if (name.size() < 4 || name.size() > 6) return {};
    for (std::size_t i = 0; i < 3; ++i)
        if ((name[i] & ~0x20) != "COM"[i]) return {};
    unsigned n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return {};
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    if (name[3] == '0' || n < 1 || n > 255) return {};
    return L"\\\\.\\COM" + std::to_wstring(n);
}

bool Win32SerialPort::Open(const std::string& name, std::uint32_t baud, char parity) {
    Close();
    const std::wstring path = DevicePath(name);
    if (path.empty() || baud == 0 || baud > 0x7FFFFFFFu) return false;

    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool ok = GetCommState(h, &dcb) != FALSE;
    if (ok) {
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = ParityOf(parity);
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = dcb.Parity != NOPARITY;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        // Line errors must not stop every later read until cleared.
        dcb.fAbortOnError = FALSE;
        ok = SetCommState(h, &dcb) != FALSE;
    }
    // A device that took another rate than the one asked would talk at the
    // wrong speed: it counts as not opened.
    DCB now{};
    now.DCBlength = sizeof now;
    if (ok) ok = GetCommState(h, &now) != FALSE && now.BaudRate == baud;
    if (!ok) {
        CloseHandle(h);
        return false;
    }
    // The time-outs, once for the open handle: a read waits until it has
    // what it asked (the waits ask for one byte and bound the wait
    // themselves; the other reads ask only for what the driver holds). A
    // write may take twice its line time (10 bits a byte, whole milliseconds
    // a byte) plus a second before it counts as stuck: a peer that stopped
    // reading, a device that went away.
    COMMTIMEOUTS t{};
    t.WriteTotalTimeoutMultiplier = std::max<DWORD>(1, static_cast<DWORD>((20000 + baud - 1) / baud));
    t.WriteTotalTimeoutConstant = 1000;
    HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!SetCommTimeouts(h, &t) || readEvent == nullptr || writeEvent == nullptr) {
        if (readEvent) CloseHandle(readEvent);
        if (writeEvent) CloseHandle(writeEvent);
        CloseHandle(h);
        return false;
    }
    handle_ = h;
    readEvent_ = readEvent;
    writeEvent_ = writeEvent;
    baud_ = baud;
    SetupComm(h, 4096, 4096);  // a hint; drivers may keep their own sizes
    PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    // DTR_CONTROL_DISABLE and RTS_CONTROL_DISABLE dropped both lines; say it
    // once more for drivers that keep the lines of an earlier session.
    SetDTR(false);
    SetRTS(false);
    return true;
}

void Win32SerialPort::Close() {
    if (handle_ != nullptr) {
        if (writing_) {
            // The write under way ends here: its bytes must not outlive us.
            CancelIo(handle_);
            DWORD done = 0;
            GetOverlappedResult(handle_, reinterpret_cast<OVERLAPPED*>(writeOv_), &done, TRUE);
        }
        PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
        CloseHandle(handle_);
    }
    if (readEvent_ != nullptr) CloseHandle(readEvent_);
    if (writeEvent_ != nullptr) CloseHandle(writeEvent_);
    handle_ = nullptr;
    readEvent_ = nullptr;
    writeEvent_ = nullptr;
    writing_ = false;
    baud_ = 0;
    buf_.clear();
    pos_ = 0;
    out_.clear();
    lastByteUs_ = 0;
    lastWriteUs_ = 0;
    noModemLines_ = false;
}

bool Win32SerialPort::IsOpen() const { return handle_ != nullptr; }

void Win32SerialPort::Compact() {
    if (pos_ == 0) return;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
}

std::size_t Win32SerialPort::Take(bool* failed) {
    Compact();
    COMSTAT st{};
    DWORD errors = 0;
    if (!ClearCommError(handle_, &errors, &st)) {
        if (failed) *failed = true;
        return 0;
    }
    if (st.cbInQue == 0) return 0;
    const DWORD want = std::min<DWORD>(st.cbInQue, kChunk);
    const std::size_t at = buf_.size();
    buf_.resize(at + want);
    OVERLAPPED ov{};
    ov.hEvent = readEvent_;
    DWORD got = 0;
    bool ok = ReadFile(handle_, buf_.data() + at, want, &got, &ov) != FALSE;
    // The bytes are there: the read ends at once. Should the driver have
    // fewer than it said, what it gives within a moment counts.
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = Finish(handle_, ov, 50 + static_cast<DWORD>(LineUs(want, baud_) / 1000), got) || got > 0;
    buf_.resize(at + got);
    if (got > 0) lastByteUs_ = NowUs();
    if (!ok) {
        ClearCommError(handle_, &errors, nullptr);
        if (failed) *failed = true;
    }
    return got;
}

bool Win32SerialPort::SleepOrMessage(std::uint32_t ms) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT) != WAIT_OBJECT_0) return false;
    SeenMessages();
    return true;
}

Win32SerialPort::Woke Win32SerialPort::WaitOneByte(std::uint32_t ms) {
    std::uint8_t one = 0;
    OVERLAPPED ov{};
    ov.hEvent = readEvent_;
    DWORD got = 0;
    Woke woke = Woke::Time;
    bool ok = ReadFile(handle_, &one, 1, &got, &ov) != FALSE;
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        // The read sleeps in the driver until the byte comes; the thread
        // sleeps until then, its time or a window message.
        HANDLE ev = readEvent_;
        const DWORD r = MsgWaitForMultipleObjects(1, &ev, FALSE, ms, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0 + 1) {
            woke = Woke::Message;
            SeenMessages();
        } else if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT) {
            woke = Woke::Failed;
        }
        // A read that did not end is cancelled; a byte that came meanwhile
        // counts all the same.
        ok = Finish(handle_, ov, r == WAIT_OBJECT_0 ? INFINITE : 0, got);
        if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) ok = true;
    } else if (ok && got == 0) {
        ok = false;  // a read of one byte that ends at once with none: the device is gone
    }
    if (got == 1) {
        Compact();
        buf_.push_back(one);
        lastByteUs_ = NowUs();
        return Woke::Byte;
    }
    if (!ok) {
        DWORD errors = 0;
        ClearCommError(handle_, &errors, nullptr);
        return Woke::Failed;
    }
    return woke;
}

std::size_t Win32SerialPort::BytesWaiting() {
    if (!IsOpen()) return 0;
    if (Buffered() == 0) Take();
    return Buffered();
}

bool Win32SerialPort::ReadByte(std::uint8_t& b) {
    if (!IsOpen()) return false;
    if (Buffered() == 0 && Take() == 0) return false;
    b = buf_[pos_++];
    return true;
}

bool Win32SerialPort::FinishWrite() {
    if (!writing_) return true;
    writing_ = false;
    OVERLAPPED& ov = *reinterpret_cast<OVERLAPPED*>(writeOv_);
    DWORD done = 0;
    // Its time-out ends it by its deadline; a driver that keeps it longer is
    // given a moment more, then it is cancelled.
    const bool ok = Finish(handle_, ov, Rest(writeDeadline_) + 100, done) && done == out_.size();
    if (ok) return true;
    // Never leave part of a frame queued to leak out before the next one.
    PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD errors = 0;
    ClearCommError(handle_, &errors, nullptr);
    return false;
}

bool Win32SerialPort::Write(const std::uint8_t* data, std::size_t count) {
    if (!IsOpen()) return false;
    if (count == 0) return true;
    if (count > MAXDWORD) return false;
    // The frame before has gone out by now (its answer came, or its time
    // did); one still under way is waited for. One that failed is dropped
    // whole and leaves the line to this one.
    FinishWrite();
    out_.assign(data, data + count);
    OVERLAPPED& ov = *reinterpret_cast<OVERLAPPED*>(writeOv_);
    ov = OVERLAPPED{};
    ov.hEvent = writeEvent_;
    writeDeadline_ = NowMs() + 1000 + 2 * static_cast<ULONGLONG>(LineUs(count, baud_) / 1000 + count);
    DWORD written = 0;
    bool ok = WriteFile(handle_, out_.data(), static_cast<DWORD>(count), &written, &ov) != FALSE;
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        // The driver has the frame and sends it while the tool waits for
        // the answer (and the window's events run).
        writing_ = true;
        lastWriteUs_ = NowUs();
        return true;
    }
    lastWriteUs_ = NowUs();
    if (ok && written == count) return true;
    PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD errors = 0;
    ClearCommError(handle_, &errors, nullptr);
    return false;
}

bool Win32SerialPort::WaitReadable(std::uint32_t ms) { return WaitForBytes(1, ms); }

bool Win32SerialPort::WaitForBytes(std::size_t count, std::uint32_t ms) {
    if (!IsOpen()) {
        Sleep(ms);
        return false;
    }
    if (count == 0) count = 1;
    const ULONGLONG deadline = NowMs() + ms;
    bool failed = false;
    if (Buffered() < count) Take(&failed);
    for (int early = 0; !failed;) {
        const std::size_t have = Buffered();
        if (have >= count) return true;
        const DWORD rest = Rest(deadline);
        if (rest == 0) return have > 0;
        // An answer under way (bytes waiting, or its last byte came within
        // two character times, after the request went out): sleep while all
        // but the last of its missing bytes come, then wait for that one,
        // so that its end is seen as soon as it came. The sleep is cut to
        // whole milliseconds; a rest shorter than one is waited for byte by
        // byte.
        const std::int64_t now = NowUs();
        const bool flowing = have == 0 && lastByteUs_ > lastWriteUs_ && now - lastByteUs_ < 2 * LineUs(1, baud_);
        const std::int64_t lineUs = have > 0 ? LineUs(count - have - 1, baud_) : flowing ? LineUs(count - 1, baud_) : 0;
        if (lineUs >= 1000) {
            const DWORD sleep = static_cast<DWORD>(std::min<std::int64_t>(rest, lineUs / 1000));
            const bool message = SleepOrMessage(sleep);
            Take(&failed);
            if (message) return Buffered() > 0;
            continue;
        }
        switch (WaitOneByte(rest)) {
            case Woke::Byte: Take(&failed); break;
            case Woke::Message: return Buffered() > 0;
            case Woke::Failed: failed = true; break;
            case Woke::Time:
                // A wait the system ended a little early is waited on; one
                // that keeps ending early without a byte leaves the rest to a
                // plain sleep, so no loop turns hot.
                if (Rest(deadline) > 0 && ++early > 2) failed = true;
                break;
        }
    }
    // The device failed or hung up: the rest of the time is slept (a window
    // message still ends it), never asked again at once.
    const DWORD rest = Rest(deadline);
    if (rest > 0) SleepOrMessage(rest);
    return Buffered() > 0;
}

void Win32SerialPort::SetDTR(bool on) {
    if (IsOpen()) EscapeCommFunction(handle_, on ? SETDTR : CLRDTR);
}

void Win32SerialPort::SetRTS(bool on) {
    if (IsOpen()) EscapeCommFunction(handle_, on ? SETRTS : CLRRTS);
}

bool Win32SerialPort::GetCTS() {
    DWORD lines = 0;
    // A device without modem lines (wine's pseudo-terminals answer error 50)
    // reads as off.
    if (!IsOpen() || noModemLines_) return false;
    if (GetCommModemStatus(handle_, &lines)) return (lines & MS_CTS_ON) != 0;
    // Not asked again until the port is opened anew.
    if (GetLastError() == ERROR_NOT_SUPPORTED) noModemLines_ = true;
    return false;
}

std::vector<std::string> Win32SerialPort::ListPorts() {
    std::vector<std::string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameLen = 256;
        wchar_t data[64] = {};
        DWORD dataBytes = sizeof data - sizeof(wchar_t);  // room for an ending zero
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, i, valueName, &nameLen, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;  // a name too long for a COM name
        std::string name;
        for (std::size_t k = 0; k < dataBytes / sizeof(wchar_t) && data[k] != L'\0'; ++k)
            name.push_back(data[k] < 0x80 ? static_cast<char>(data[k]) : '?');
        // Only names this port opens; each once.
        if (DevicePath(name).empty()) continue;
        for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    RegCloseKey(key);
    return out;
}

}  // namespace velmor

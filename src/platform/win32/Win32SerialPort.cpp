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

// The system's text for an error code, in UTF-8, without the line end.
std::string SystemText(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string out;
    if (n > 0 && buf != nullptr) {
        const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        if (len > 0) {
            out.assign(static_cast<std::size_t>(len), '\0');
            WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
        }
    }
    if (buf != nullptr) LocalFree(buf);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "error " + std::to_string(code);
    return out;
}

}  // namespace

OpenError Win32SerialPort::ErrorOfCode(unsigned long code) {
    OpenError e;
    e.systemText = SystemText(code);
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: e.kind = OpenFailure::InUse; break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: e.kind = OpenFailure::NoSuchPort; break;
        default: e.kind = OpenFailure::Other; break;
    }
    return e;
}

namespace {
OpenError ErrorOf(DWORD code) { return Win32SerialPort::ErrorOfCode(code); }

// The time `count` characters of 10 bits take on the line, in microseconds.
std::int64_t LineUs(std::size_t count, std::uint32_t baud) {
    return baud == 0 ? 0 : static_cast<std::int64_t>(count * 10'000'000ull / baud);
}

}  // namespace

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
    openError_ = {};
    const std::wstring path = DevicePath(name);
    if (path.empty()) {
        // Windows has COM1..COM255 and nothing else.
        openError_ = {OpenFailure::NoSuchPort, "not a COM port name"};
        return false;
    }
    if (baud == 0 || baud > 0x7FFFFFFFu) {
        openError_ = {OpenFailure::Other, "no such bit rate"};
        return false;
    }

    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        openError_ = ErrorOf(GetLastError());
        return false;
    }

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
    if (!ok) {
        openError_ = ErrorOf(GetLastError());
    } else if (GetCommState(h, &now) == FALSE) {
        ok = false;
        openError_ = ErrorOf(GetLastError());
    } else if (now.BaudRate != baud) {
        ok = false;
        openError_ = {OpenFailure::Other, "the device does not take " + std::to_string(baud) + " bit/s"};
    }
    if (!ok) {
        CloseHandle(h);
        return false;
    }
    handle_ = h;
    baud_ = baud;
    readWait_ = kUnset;
    SetupComm(h, 4096, 4096);  // a hint; drivers may keep their own sizes
    PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    if (!SetReadWait(SerialPort::kWaitSlice)) {
        const DWORD code = GetLastError();
        Close();
        openError_ = ErrorOf(code);
        return false;
    }
    // DTR_CONTROL_DISABLE and RTS_CONTROL_DISABLE dropped both lines; say it
    // once more for drivers that keep the lines of an earlier session.
    SetDTR(false);
    SetRTS(false);
    return true;
}

void Win32SerialPort::Close() {
    if (handle_ != nullptr) {
        PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
        CloseHandle(handle_);
    }
    handle_ = nullptr;
    baud_ = 0;
    readWait_ = kUnset;
    buf_.clear();
    pos_ = 0;
    lastByteUs_ = 0;
    lastWriteUs_ = 0;
    writeStartUs_ = 0;
    lastWriteCount_ = 0;
    noModemLines_ = false;
}

bool Win32SerialPort::IsOpen() const { return handle_ != nullptr; }

bool Win32SerialPort::SetReadWait(std::uint32_t waitMs) {
    const std::uint32_t wait = std::clamp<std::uint32_t>(waitMs, 1, MAXDWORD - 1);
    if (wait == readWait_) return true;
    COMMTIMEOUTS t{};
    // 0/0/n: a read returns when it has all the bytes it asked for, or with
    // what came after n ms. A read of bytes the driver holds returns at once.
    t.ReadIntervalTimeout = 0;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = wait;
    // A write may take at least twice its line time (10 bits a byte, whole
    // milliseconds a byte) plus a second before it counts as stuck: a peer
    // that stopped reading, a device that went away.
    t.WriteTotalTimeoutMultiplier = std::max<DWORD>(1, static_cast<DWORD>((20000 + baud_ - 1) / baud_));
    t.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(handle_, &t)) {
        readWait_ = kUnset;
        return false;
    }
    readWait_ = wait;
    return true;
}

void Win32SerialPort::Compact() {
    if (pos_ == 0) return;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
}

bool Win32SerialPort::ReadFor(std::size_t want, std::uint32_t waitMs, std::size_t& got) {
    got = 0;
    Compact();
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(want, kChunk));
    const std::size_t at = buf_.size();
    buf_.resize(at + ask);
    DWORD n = 0;
    const bool ok = SetReadWait(waitMs) && ReadFile(handle_, buf_.data() + at, ask, &n, nullptr) != FALSE;
    buf_.resize(at + n);
    got = n;
    if (n > 0) lastByteUs_ = NowUs();
    if (!ok) {
        DWORD errors = 0;
        ClearCommError(handle_, &errors, nullptr);
    }
    return ok || n > 0;  // the bytes that came count
}

std::size_t Win32SerialPort::Take(bool* failed) {
    COMSTAT st{};
    DWORD errors = 0;
    if (!ClearCommError(handle_, &errors, &st)) {
        if (failed) *failed = true;
        return 0;
    }
    if (st.cbInQue == 0) return 0;
    // The bytes are there: the read returns at once, whatever its time-out.
    std::size_t got = 0;
    if (!ReadFor(st.cbInQue, readWait_ == kUnset ? SerialPort::kWaitSlice : readWait_, got) && failed)
        *failed = true;
    return got;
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

std::size_t Win32SerialPort::WritePiece() const {
    const std::size_t piece = baud_ == 0 ? kWritePiece : static_cast<std::size_t>(baud_) * kPieceMs / 10000;
    return std::clamp<std::size_t>(piece, kWritePiece, kQueuedWritePiece);
}

bool Win32SerialPort::Write(const std::uint8_t* data, std::size_t count) {
    if (!IsOpen()) return false;
    if (count == 0) return true;
    if (count > MAXDWORD) return false;
    DWORD written = 0;
    writeStartUs_ = NowUs();
    lastWriteCount_ = count;
    const bool ok = WriteFile(handle_, data, static_cast<DWORD>(count), &written, nullptr) && written == count;
    lastWriteUs_ = NowUs();
    if (ok) return true;
    // Never leave part of a frame queued to leak out before the next one.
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
    std::size_t afterSleep = 0;  // bytes there after the last line-time sleep (0: none slept)
    for (int early = 0; !failed;) {
        const std::size_t have = Buffered();
        if (have >= count) return true;
        const DWORD rest = Rest(deadline);
        if (rest == 0) return have > 0;
        // An answer under way (bytes waiting, or its last byte came within
        // two character times, after the request went out): sleep while all
        // but the last of its missing bytes come, cut to whole milliseconds;
        // the read below then wakes with the last one. A sleep after which
        // nothing came is not slept again: the answer stopped, and the read
        // waits for its rest (or the deadline) in one call.
        const std::int64_t now = NowUs();
        // Nothing came since the last piece went out: the answer to it ends
        // no earlier than the piece's line time and its own after the piece
        // began to go out (a driver that queues the piece returns from the
        // write at once). Until all but its last byte can have come, there
        // is nothing to read: a plain sleep, not a read that waits (a read
        // costs the system more than a sleep, most of all under wine).
        if (have == 0 && lastWriteCount_ > 0 && lastByteUs_ <= lastWriteUs_) {
            const std::int64_t dueUs = writeStartUs_ + LineUs(lastWriteCount_ + count - 1, baud_);
            if (dueUs - now >= 1000) {
                Sleep(static_cast<DWORD>(std::min<std::int64_t>(rest, (dueUs - now) / 1000)));
                Take(&failed);
                continue;
            }
        }
        const bool flowing = have == 0 && lastByteUs_ > lastWriteUs_ && now - lastByteUs_ < 2 * LineUs(1, baud_);
        const std::int64_t lineUs = have > 0 ? LineUs(count - have - 1, baud_) : flowing ? LineUs(count - 1, baud_) : 0;
        if (lineUs >= 1000 && (afterSleep == 0 || have > afterSleep)) {
            Sleep(static_cast<DWORD>(std::min<std::int64_t>(rest, lineUs / 1000)));
            Take(&failed);
            afterSleep = std::max<std::size_t>(1, Buffered());
            continue;
        }
        // One read for all the missing bytes: it returns when they came, or
        // with what came by the deadline. The time-out is the wait's own
        // (set again only when another wait asks for another time).
        std::size_t got = 0;
        const std::uint32_t wait = readWait_ != kUnset && readWait_ >= rest && readWait_ <= ms ? readWait_ : rest;
        if (!ReadFor(count - have, wait, got)) {
            failed = true;
        } else if (got == 0 && Rest(deadline) > 0 && ++early > 2) {
            // A read that keeps coming back at once without a byte (a device
            // that hung up) leaves the rest of the time to a plain sleep.
            failed = true;
        }
    }
    // The device failed or hung up: the rest of the time is slept, never
    // asked again at once.
    const DWORD rest = Rest(deadline);
    if (rest > 0) Sleep(rest);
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

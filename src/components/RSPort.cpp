// The serial half of TAMRS: port list, opening and closing, buffered output,
// non-blocking input and the modem lines.
#include "components/RSPort.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace velmor {

namespace {

// Whole decimal number with an optional sign that fits a 32-bit integer.
bool ParseInt(const std::string& s, long long& out) {
    std::size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    if (i >= s.size()) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isdigit(c)) return false;
        v = v * 10 + (c - '0');
        if (v > static_cast<long long>(std::numeric_limits<std::int32_t>::max()) + 1) return false;
    }
    if (neg) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min()) return false;
    out = v;
    return true;
}

std::string StripCom(const std::string& s) {
    return s.rfind("COM", 0) == 0 ? s.substr(3) : s;
}

// "a is greater than b" in port list order: COM numbers by value, anything
// else as byte strings.
bool PortGreater(const std::string& a, const std::string& b) {
    long long na = 0, nb = 0;
    if (ParseInt(StripCom(a), na) && ParseInt(StripCom(b), nb)) return na > nb;
    return a.compare(b) > 0;
}

}  // namespace

std::string PortOpenErrorText(const std::string& port, const OpenError& e) {
    std::string t = port + " does not open";
    switch (e.kind) {
        case OpenFailure::InUse: return t + ": it is in use by another program";
        case OpenFailure::NoSuchPort: return t + ": no such port";
        case OpenFailure::None:
        case OpenFailure::Other: break;
    }
    return e.systemText.empty() ? t : t + ": " + e.systemText;
}

std::string PortOpenErrorTip(const std::string& port, const OpenError& e) {
    std::string t = PortOpenErrorText(port, e);
    if ((e.kind == OpenFailure::InUse || e.kind == OpenFailure::NoSuchPort) && !e.systemText.empty())
        t += "\n(" + e.systemText + ")";
    return t;
}

void TAMRSPort::SortPortNames(std::vector<std::string>& names) {
    // A plain bubble sort: the order of names that mix numbers and strings
    // depends on the order of comparisons, so keep exactly this one.
    if (names.empty()) return;
    for (std::size_t j = names.size() - 1;; --j) {
        for (std::size_t i = 0; i < j; ++i)
            if (PortGreater(names[i], names[i + 1])) std::swap(names[i], names[i + 1]);
        if (j == 0) break;
    }
}

void TAMRSPort::BuildPortList() {
    // Only called while no port is open; a stray open port is closed rather
    // than forgotten with its handle.
    if (port_.IsOpen()) port_.Close();
    openName_.clear();
    openDivisor_ = 0;
    openParity_ = '\0';
    std::vector<std::string> names = port_.ListPorts();
    SortPortNames(names);
    if (names.size() > static_cast<std::size_t>(kMaxPorts)) names.resize(kMaxPorts);
    for (auto& n : names)
        if (n.size() > 255) n.resize(255);
    portNames = std::move(names);
}

bool TAMRSPort::PortExists(const std::string& name) {
    const auto names = port_.ListPorts();
    return std::find(names.begin(), names.end(), name) != names.end();
}

void TAMRSPort::BriefPause() {
    for (int i = 0; i < 3; ++i) {
        pump_.pump();
        clock_.SleepMs(8);
    }
    pump_.pump();
}

bool TAMRSPort::ProbePort(const std::string& name) {
    RSdone();
    const bool ok = RSopen(name, 1, 'N');
    BriefPause();
    RSdone();
    BriefPause();
    return ok;
}

bool TAMRSPort::RSopen(const std::string& name, std::uint16_t divisor, char parity) {
    if (port_.IsOpen()) RSdone();
    lastTried_ = name;
    lastError_ = {};
    if (divisor == 0 || name.empty()) {
        lastError_ = {OpenFailure::Other, "no port or no speed given"};
        return false;
    }
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
    const char p = (up == 'E' || up == 'O') ? up : 'N';
    if (!port_.Open(name, kBaseRate / divisor, p)) {
        lastError_ = port_.LastOpenError();
        if (lastError_.kind == OpenFailure::None) lastError_.kind = OpenFailure::Other;
        return false;
    }
    port_.SetDTR(false);
    port_.SetRTS(false);
    return true;
}

bool TAMRSPort::RSinit(std::uint16_t divisor, char parity) {
    outCount_ = 0;  // queued output is discarded
    lastError_ = {};  // a failure below is this call's own
    if (selectedPort.empty()) return false;
    if (openName_ == selectedPort && openDivisor_ == divisor && openParity_ == parity) {
        // Same port, same settings: keep it, only drop what waits.
        std::uint8_t b = 0;
        do {
            pump_.pump();
        } while (RSread(b));
        return true;
    }
    if (!RSopen(selectedPort, divisor, parity)) return false;
    openName_ = selectedPort;
    openDivisor_ = divisor;
    openParity_ = parity;
    RSsetDTR();
    RSsetRTS();
    return true;
}

void TAMRSPort::RSdone() {
    if (port_.IsOpen()) port_.Close();
    openName_.clear();
    openDivisor_ = 0;
    openParity_ = '\0';
}

bool TAMRSPort::IsOpen() const { return port_.IsOpen(); }

bool TAMRSPort::RSread(std::uint8_t& b) {
    if (!port_.IsOpen()) return false;
    if (port_.BytesWaiting() == 0) return false;
    if (!port_.ReadByte(b)) return false;
    ++bytesRead_;
    return true;
}

void TAMRSPort::RSadd(std::uint8_t b) {
    if (!port_.IsOpen()) return;  // nothing to send to: the byte is lost
    if (outCount_ >= kOutputSize) RSflush();
    out_[outCount_++] = b;
}

void TAMRSPort::RSadd(const std::string& s) {
    const std::size_t n = std::min<std::size_t>(s.size(), 255);
    for (std::size_t i = 0; i < n; ++i) RSadd(static_cast<std::uint8_t>(s[i]));
}

bool TAMRSPort::RSflush() {
    const std::size_t count = outCount_;
    outCount_ = 0;
    if (!port_.IsOpen() || count == 0) return true;
    const std::size_t limit = port_.WritePiece();
    const std::size_t piece = limit == 0 ? count : limit;
    for (std::size_t at = 0; at < count; at += piece) {
        // Between two pieces the window's events run (Stop, Esc); a window
        // event that closed the port ends the frame as a failed write.
        if (at != 0) {
            pump_.pump();
            if (!port_.IsOpen()) return false;
        }
        if (!port_.Write(out_.data() + at, std::min(piece, count - at))) return false;
    }
    return true;
}

void TAMRSPort::RSwrite(const std::string& s) {
    RSadd(s);
    RSflush();
}

bool TAMRSPort::WaitReadable(std::uint32_t ms, std::size_t want) {
    // A device whose wait runs the window's events itself is waited on once.
    if (WaitServesWindowEvents()) return port_.WaitForBytes(want == 0 ? 1 : want, ms);
    TickCounter spent(clock_, 0xFFFF);
    for (bool first = true;; first = false) {
        if (!first) pump_.pump();
        const std::uint32_t left = ms - std::min(ms, spent.Round());
        const std::uint32_t slice = std::min(left, SerialPort::kWaitSlice);
        if (!port_.IsOpen()) {
            clock_.SleepMs(slice);
        } else if (port_.WaitForBytes(want == 0 ? 1 : want, slice)) {
            // The device gathered what it could within the slice: the
            // caller takes it (fewer than `want` only at the slice's end).
            return true;
        }
        if (spent.Round() >= ms || slice == 0) return false;
    }
}

void TAMRSPort::RSclear(std::uint16_t ms) {
    // Whole time since the start counts here (no cap per round).
    TickCounter spent(clock_, 0xFFFF);
    for (;;) {
        std::uint8_t b = 0;
        if (!RSread(b)) {
            pump_.pump();
            if (spent.Round() >= ms) break;
            // Nothing waits: sleep until a byte comes or the next pump is due.
            WaitReadable(std::min<std::uint32_t>(WaitRound(), ms - spent.Elapsed()));
        }
        if (spent.Round() >= ms) break;
    }
}

bool TAMRSPort::WaitServesWindowEvents() const { return port_.IsOpen() && port_.WaitServesWindowEvents(); }

std::uint32_t TAMRSPort::WaitRound() const {
    return WaitServesWindowEvents() ? SerialPort::kServedWaitRound : SerialPort::kWaitSlice;
}

bool TAMRSPort::RSgetCTS() { return port_.IsOpen() && port_.GetCTS(); }
bool TAMRSPort::RSmodemLinesAbsent() const { return port_.IsOpen() && port_.ModemLinesAbsent(); }
void TAMRSPort::RSsetDTR() { if (port_.IsOpen()) port_.SetDTR(true); }
void TAMRSPort::RSclrDTR() { if (port_.IsOpen()) port_.SetDTR(false); }
void TAMRSPort::RSsetRTS() { if (port_.IsOpen()) port_.SetRTS(true); }
void TAMRSPort::RSclrRTS() { if (port_.IsOpen()) port_.SetRTS(false); }

}  // namespace velmor

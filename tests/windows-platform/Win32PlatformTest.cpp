// The Windows peers of the platform interfaces, under wine. The serial port
// cases (Win32SerialPortLine.*) run against pseudo-terminals that
// velmor-pty-host makes and plays the far end of, mapped to COM names by
// run-port-tests.sh; the host serves each line over loopback TCP. The clock
// and the TCP client need nothing but loopback.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32SerialPort.h"
#include "platform/win32/WinsockTcpClient.h"
#include "components/RSPort.h"

namespace velmor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The line the tests use, the line that goes away, a name wine maps to nothing.
constexpr const char* kLine = "COM47";
constexpr const char* kGone = "COM48";
constexpr const char* kAbsent = "COM59";

// Milliseconds of the performance counter (the tick count steps in 16 ms).
ULONGLONG Ms() {
    LARGE_INTEGER c{}, f{};
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<ULONGLONG>(c.QuadPart / f.QuadPart * 1000 + c.QuadPart % f.QuadPart * 1000 / f.QuadPart);
}

Bytes Pattern(std::size_t n) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
}

struct Winsock {
    Winsock() { WSAStartup(MAKEWORD(2, 2), &data); }
    ~Winsock() { WSACleanup(); }
    WSADATA data{};
};

// A blocking loopback socket whose reads give up after 3 s.
class Conn {
public:
    explicit Conn(SOCKET s = INVALID_SOCKET) : s_(s) {
        if (s_ == INVALID_SOCKET) return;
        DWORD ms = 3000;
        setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    }
    ~Conn() { Close(); }
    Conn(Conn&& o) noexcept : s_(o.s_) { o.s_ = INVALID_SOCKET; }
    Conn& operator=(Conn&& o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    static Conn Dial(std::uint16_t port) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            closesocket(s);
            return Conn();
        }
        return Conn(s);
    }
    bool ok() const { return s_ != INVALID_SOCKET; }
    SOCKET get() const { return s_; }
    void Close() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = INVALID_SOCKET;
    }
    bool Send(const Bytes& b) const {
        return send(s_, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), 0) ==
               static_cast<int>(b.size());
    }
    // Up to count bytes, as many as come within the read time-out.
    Bytes Receive(std::size_t count) const {
        Bytes out;
        while (out.size() < count) {
            char buf[4096];
            const int n = recv(s_, buf, static_cast<int>(std::min(sizeof buf, count - out.size())), 0);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    std::string Line() const {
        std::string s;
        char c = 0;
        while (s.size() < 200 && recv(s_, &c, 1, 0) == 1 && c != '\n') s.push_back(c);
        return s;
    }

private:
    SOCKET s_ = INVALID_SOCKET;
};

// ---------------------------------------------------------------------------
// The system's error codes of a failed open, in the three kinds the
// technician is told, each with the system's own words.
TEST(Win32SerialPortErrors, ErrorCodesOfAFailedOpen) {
    struct Case {
        DWORD code;
        OpenFailure kind;
        const char* text;  // for COM3; null: the system's words after the colon
    } cases[] = {
        {ERROR_ACCESS_DENIED, OpenFailure::InUse, "COM3 does not open: it is in use by another program"},
        {ERROR_SHARING_VIOLATION, OpenFailure::InUse, "COM3 does not open: it is in use by another program"},
        {ERROR_FILE_NOT_FOUND, OpenFailure::NoSuchPort, "COM3 does not open: no such port"},
        {ERROR_PATH_NOT_FOUND, OpenFailure::NoSuchPort, "COM3 does not open: no such port"},
        {ERROR_GEN_FAILURE, OpenFailure::Other, nullptr},
        {ERROR_INVALID_PARAMETER, OpenFailure::Other, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const OpenError e = Win32SerialPort::ErrorOfCode(c.code);
        EXPECT_EQ(e.kind, c.kind);
        ASSERT_FALSE(e.systemText.empty());
        EXPECT_NE(e.systemText.back(), '\n') << "no line end";
        EXPECT_EQ(PortOpenErrorText("COM3", e), c.text ? std::string(c.text) : "COM3 does not open: " + e.systemText);
    }
}

TEST(Win32SerialPortNames, OnlyComOneToTwoFiftyFiveBecomeDevicePaths) {
    struct Case { const char* name; const wchar_t* path; };
    const Case cases[] = {
        {"COM1", L"\\\\.\\COM1"},     {"COM9", L"\\\\.\\COM9"},   {"COM10", L"\\\\.\\COM10"},
        {"com47", L"\\\\.\\COM47"},   {"COM255", L"\\\\.\\COM255"},
        {"COM256", L""}, {"COM0", L""}, {"COM07", L""}, {"COM", L""}, {"COM1x", L""}, {"COM-1", L""},
        {"LPT1", L""},   {"", L""},     {"\\\\.\\COM1", L""}, {"../COM1", L""}, {"COM1000", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Win32SerialPort::DevicePath(c.name), std::wstring(c.path));
    }
}

// ---------------------------------------------------------------------------
// One line of velmor-pty-host; the fixture checks the mapping before any open.
class Win32SerialPortLine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("VELMOR_PTY_HOST_PORT");
        ASSERT_NE(port, nullptr) << "run through velmor-pty-host (ctest does)";
        hostPort = static_cast<std::uint16_t>(std::atoi(port));
        for (const char* name : {kLine, kGone}) {
            const char* pty = std::getenv((std::string("VELMOR_PTY_") + name).c_str());
            ASSERT_NE(pty, nullptr) << name;
            ASSERT_EQ(std::string(pty).rfind("/dev/pts/", 0), 0u) << pty;
            ASSERT_EQ(MappedTo(name), pty) << name << " is not mapped to its pseudo-terminal";
        }
        ASSERT_EQ(MappedTo(kAbsent), "");
        pipe = Host("PIPE", kLine);
        ASSERT_TRUE(pipe.ok());
    }

    // What HKLM\Software\Wine\Ports maps a COM name to ("" for nothing).
    static std::string MappedTo(const std::string& name) {
        char value[260] = {};
        DWORD size = sizeof value - 1;
        if (RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\Wine\\Ports", name.c_str(), RRF_RT_REG_SZ, nullptr,
                         value, &size) != ERROR_SUCCESS)
            return "";
        return value;
    }

    // A request to the host; the connection when it answered "ok".
    Conn Host(const std::string& verb, const std::string& name, std::string* answer = nullptr) const {
        Conn c = Conn::Dial(hostPort);
        if (!c.ok() || !c.Send(Bytes(verb.begin(), verb.end())) ||
            !c.Send(Bytes{' '}) || !c.Send(Bytes(name.begin(), name.end())) || !c.Send(Bytes{'\n'}))
            return Conn();
        const std::string reply = c.Line();
        if (answer) *answer = reply;
        return reply.rfind("ok", 0) == 0 ? std::move(c) : Conn();
    }

    // Everything the far end sent, taken the way the port component does.
    Bytes Drain(std::size_t count) {
        Bytes got;
        const ULONGLONG end = Ms() + 5000;
        while (got.size() < count && Ms() < end) {
            std::uint8_t b;
            if (port.BytesWaiting() > 0 && port.ReadByte(b))
                got.push_back(b);
            else
                port.WaitReadable(10);
        }
        return got;
    }

    Winsock winsock;
    std::uint16_t hostPort = 0;
    Conn pipe;
    Win32SerialPort port;
};

TEST_F(Win32SerialPortLine, OpensAtEachSpeedAndParityAndCarriesAByte) {
    // A pseudo-terminal keeps no parity, whatever is asked: the host sees the
    // speed, the 8 data bits, one stop bit and no flow control.
    struct Case { std::uint32_t baud; char parity; };
    const Case cases[] = {{9600, 'N'}, {57600, 'N'}, {115200, 'N'}, {9600, 'E'},
                          {57600, 'O'}, {115200, 'E'}, {115200, 'O'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " " << c.parity);
        ASSERT_TRUE(port.Open(kLine, c.baud, c.parity));  // replaces the port opened before
        EXPECT_TRUE(port.IsOpen());
        std::string stat;
        EXPECT_TRUE(Host("STAT", kLine, &stat).ok());
        EXPECT_EQ(stat, "ok " + std::to_string(c.baud) + " 8 0 1 0");
        const std::uint8_t b = static_cast<std::uint8_t>(c.baud >> 8);
        ASSERT_TRUE(port.Write(&b, 1));
        EXPECT_EQ(pipe.Receive(1), Bytes{b});
    }
    port.Close();
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(Win32SerialPortLine, BytesTravelUntouchedBothWays) {
    ASSERT_TRUE(port.Open(kLine, 115200, 'N'));
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(port.Write(all.data(), all.size()));
    EXPECT_EQ(pipe.Receive(256), all);
    // A frame as the port component hands it over: pieces of 32 bytes.
    const Bytes frame = Pattern(526);
    for (std::size_t at = 0; at < frame.size(); at += 32)
        ASSERT_TRUE(port.Write(frame.data() + at, std::min<std::size_t>(32, frame.size() - at)));
    EXPECT_EQ(pipe.Receive(frame.size()), frame);

    ASSERT_TRUE(pipe.Send(all));
    ASSERT_TRUE(pipe.Send(frame));
    Bytes both = all;
    both.insert(both.end(), frame.begin(), frame.end());
    EXPECT_EQ(Drain(both.size()), both);
    std::uint8_t b;
    const ULONGLONG start = Ms();
    EXPECT_FALSE(port.ReadByte(b));  // nothing more: at once
    EXPECT_EQ(port.BytesWaiting(), 0u);
    EXPECT_LT(Ms() - start, 500u);
}

TEST_F(Win32SerialPortLine, WaitReadableReturnsOnAByteOrAfterItsTime) {
    ASSERT_TRUE(port.Open(kLine, 115200, 'N'));
    // Without a byte: each wait takes its time, short slices included.
    for (std::uint32_t ms : {10u, 60u, 250u}) {
        SCOPED_TRACE(ms);
        const ULONGLONG start = Ms();
        EXPECT_FALSE(port.WaitReadable(ms));
        const ULONGLONG took = Ms() - start;
        EXPECT_GE(took, ms);
        EXPECT_LT(took, ms + 500);
    }
    ULONGLONG start = Ms();
    for (int i = 0; i < 20; ++i) port.WaitReadable(10);
    EXPECT_GE(Ms() - start, 190u);  // 20 slices of 10 ms slept, not skipped
    EXPECT_LT(Ms() - start, 1500u);

    // A byte ends the wait early.
    std::thread peer([this] {
        Sleep(100);
        pipe.Send({0x42});
    });
    start = Ms();
    EXPECT_TRUE(port.WaitReadable(20000));
    EXPECT_LT(Ms() - start, 5000u);
    peer.join();
    std::uint8_t b = 0;
    EXPECT_EQ(port.BytesWaiting(), 1u);
    EXPECT_TRUE(port.WaitReadable(0));  // a byte waits: no wait at all
    ASSERT_TRUE(port.ReadByte(b));
    EXPECT_EQ(b, 0x42);
    EXPECT_FALSE(port.WaitReadable(0));
}

TEST_F(Win32SerialPortLine, WaitForBytesWaitsForTheWholeRestOfAnAnswer) {
    ASSERT_TRUE(port.Open(kLine, 115200, 'N'));
    struct Row {
        const char* name;
        std::size_t count;     // bytes the wait asks for
        std::size_t first;     // bytes the far end sends at once
        std::size_t later;     // bytes it sends 150 ms later
        std::uint32_t ms;      // the wait's time
        bool ends;             // true: the wait ends with the later bytes
    };
    const Row rows[] = {
        {"an answer in two parts: the wait ends with the second", 40, 12, 28, 3000, true},
        {"a long answer in two parts", 600, 300, 300, 3000, true},
        {"the first part is all it asked", 12, 12, 28, 3000, false},
        {"the rest never comes: true at the deadline with what came", 40, 12, 0, 400, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes all = Pattern(row.first + row.later);
        const Bytes first(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(row.first));
        const Bytes later(all.begin() + static_cast<std::ptrdiff_t>(row.first), all.end());
        std::thread peer([&] {
            pipe.Send(first);
            if (later.empty()) return;
            Sleep(150);
            pipe.Send(later);
        });
        const ULONGLONG start = Ms();
        EXPECT_TRUE(port.WaitForBytes(row.count, row.ms));
        const ULONGLONG took = Ms() - start;
        peer.join();
        if (row.ends) {
            EXPECT_GE(took, 140u) << "woke before the rest came";
            EXPECT_LT(took, 2000u) << "did not wake when the rest came";
            EXPECT_GE(port.BytesWaiting(), row.count);
        } else if (row.later == 0) {
            EXPECT_GE(took, row.ms) << "a partial answer waits out the time";
            EXPECT_LT(took, row.ms + 1000);
            EXPECT_EQ(port.BytesWaiting(), row.first);
        } else {
            EXPECT_LT(took, 140u) << "what it asked was there";
        }
        EXPECT_EQ(Drain(all.size()), all) << "every byte once, in order";
    }
}

TEST_F(Win32SerialPortLine, AnAnswerToAFrameIsTakenWhateverTheFramesLineTime) {
    // After a frame the wait knows the answer cannot end before the frame's
    // line time and its own: it sleeps that far, never past its deadline,
    // and then takes what came. A pseudo-terminal carries bytes at once, so
    // the answer here is there long before the line time says.
    struct Row {
        const char* name;
        std::uint32_t baud;
        std::size_t frame;   // bytes written before the wait
        std::size_t answer;  // bytes the far end sends back at once
        std::size_t count;   // bytes the wait asks for
        std::uint32_t ms;    // the wait's time
    };
    const Row rows[] = {
        {"a short answer to a page frame", 115200, 300, 5, 5, 3000},
        {"the answer asked for is longer than what came: what came is there", 115200, 300, 5, 40, 300},
        {"a deadline before the frame could have left: what came is there at its end", 9600, 1024, 5, 5, 10},
        {"a long answer to a short request", 57600, 6, 400, 400, 3000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(port.Open(kLine, row.baud, 'N'));
        const Bytes frame = Pattern(row.frame), answer = Pattern(row.answer);
        ASSERT_TRUE(port.Write(frame.data(), frame.size()));
        EXPECT_EQ(pipe.Receive(frame.size()), frame);
        ASSERT_TRUE(pipe.Send(answer));
        // Bytes the pseudo-terminal has not passed on yet are not the wait's
        // fault: the first wait may end with part of them, a second one
        // (from a read now, no frame between) has them all.
        const bool first = port.WaitForBytes(row.count, row.ms);
        if (!first || port.BytesWaiting() < std::min(row.count, row.answer)) {
            EXPECT_TRUE(port.WaitForBytes(std::min(row.count, row.answer), 3000));
        }
        EXPECT_GE(port.BytesWaiting(), std::min(row.count, row.answer));
        EXPECT_EQ(Drain(answer.size()), answer) << "every byte once, in order";
    }
    port.Close();
}

TEST_F(Win32SerialPortLine, AFrameGoesOutInPiecesOfAboutTwentyFiveMillisecondsOfLine) {
    struct Row {
        std::uint32_t baud;
        std::size_t piece;  // WritePiece() at that rate
    };
    // 115200 bit/s: a page frame (259 bytes and its stuffing) in one write.
    const Row rows[] = {{115200, 288}, {57600, 144}, {9600, SerialPort::kWritePiece}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baud);
        ASSERT_TRUE(port.Open(kLine, row.baud, 'N'));
        EXPECT_EQ(port.WritePiece(), row.piece);
        // Pieces one after the other, each in one call: all arrive whole
        // and in order.
        const Bytes a = Pattern(row.piece), b{0x10, 0x02, 0x62};
        ASSERT_TRUE(port.Write(a.data(), a.size()));
        ASSERT_TRUE(port.Write(b.data(), b.size()));
        Bytes all = a;
        all.insert(all.end(), b.begin(), b.end());
        EXPECT_EQ(pipe.Receive(all.size()), all);
        // The line still reads after the writes.
        ASSERT_TRUE(pipe.Send(Pattern(20)));
        EXPECT_TRUE(port.WaitForBytes(20, 2000));
        EXPECT_EQ(Drain(20), Pattern(20));
    }
    port.Close();
}

TEST_F(Win32SerialPortLine, ModemLinesAPseudoTerminalLacksReadOffWithoutHarm) {
    ASSERT_TRUE(port.Open(kLine, 57600, 'N'));
    port.SetDTR(true);
    port.SetRTS(true);
    EXPECT_FALSE(port.GetCTS());  // wine's modem status call fails here
    EXPECT_TRUE(port.ModemLinesAbsent()) << "CTS cannot change: the restart watch need not sample fast";
    port.SetDTR(false);
    port.SetRTS(false);
    const Bytes frame{0xFF, 0xFF, 0x02, 0x62, 0xFF, 0x00};
    ASSERT_TRUE(port.Write(frame.data(), frame.size()));
    EXPECT_EQ(pipe.Receive(frame.size()), frame);
    ASSERT_TRUE(pipe.Send({0x7E}));
    EXPECT_EQ(Drain(1), Bytes{0x7E});
}

TEST_F(Win32SerialPortLine, NamesThatOpenNothingFailQuietly) {
    for (const char* name : {kAbsent, "COM0", "COM256", "", "LPT1", "COM47x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(port.Open(name, 115200, 'N'));
        EXPECT_FALSE(port.IsOpen());
    }
    EXPECT_FALSE(port.Open(kLine, 0, 'N'));
    // A closed port reads nothing, writes nothing and still sleeps its waits.
    std::uint8_t b = 0;
    EXPECT_FALSE(port.ReadByte(b));
    EXPECT_EQ(port.BytesWaiting(), 0u);
    EXPECT_FALSE(port.Write(&b, 1));
    EXPECT_FALSE(port.GetCTS());
    port.SetDTR(true);
    const ULONGLONG start = Ms();
    EXPECT_FALSE(port.WaitReadable(30));
    EXPECT_GE(Ms() - start, 30u);
}

// Why a port did not open, as the technician is told: a name with no device
// is no such port, and an open that works leaves no reason. (wine lets a
// second handle open a line that one holds, so the codes of a held port are
// told apart in the table below.)
TEST_F(Win32SerialPortLine, WhyAPortDoesNotOpen) {
    Win32SerialPort other;
    for (const char* name : {kAbsent, "LPT1"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(other.Open(name, 115200, 'N'));
        EXPECT_EQ(other.LastOpenError().kind, OpenFailure::NoSuchPort) << other.LastOpenError().systemText;
        EXPECT_FALSE(other.LastOpenError().systemText.empty());
        EXPECT_EQ(PortOpenErrorText(name, other.LastOpenError()), std::string(name) + " does not open: no such port");
    }
    ASSERT_TRUE(other.Open(kLine, 115200, 'N'));
    EXPECT_EQ(other.LastOpenError().kind, OpenFailure::None) << "an open that worked leaves no reason";
}

TEST_F(Win32SerialPortLine, ThePortListIsTheSystemsWithTheMappedLines) {
    const auto list = port.ListPorts();
    for (const char* name : {kLine, kGone})
        EXPECT_EQ(std::count(list.begin(), list.end(), name), 1) << name;
    EXPECT_EQ(std::count(list.begin(), list.end(), kAbsent), 0);
    for (const auto& name : list) EXPECT_FALSE(Win32SerialPort::DevicePath(name).empty()) << name;
}

TEST_F(Win32SerialPortLine, ALineThatGoesAwayFailsWithoutHangingOrSpinning) {
    Win32SerialPort gone;
    ASSERT_TRUE(gone.Open(kGone, 115200, 'N'));
    Conn farEnd = Host("PIPE", kGone);
    ASSERT_TRUE(farEnd.ok());
    const std::uint8_t hello = 0x55;
    ASSERT_TRUE(gone.Write(&hello, 1));
    ASSERT_EQ(farEnd.Receive(1), Bytes{hello});
    ASSERT_TRUE(Host("HANGUP", kGone).ok());

    ULONGLONG start = Ms();
    EXPECT_FALSE(gone.WaitReadable(100));
    EXPECT_GE(Ms() - start, 100u);  // waited out the time in the OS
    EXPECT_LT(Ms() - start, 3000u);
    std::uint8_t b;
    EXPECT_FALSE(gone.ReadByte(b));
    EXPECT_EQ(gone.BytesWaiting(), 0u);
    const Bytes frame = Pattern(300);
    start = Ms();
    EXPECT_FALSE(gone.Write(frame.data(), frame.size()));
    EXPECT_LT(Ms() - start, 10000u);
    EXPECT_FALSE(gone.GetCTS());
    gone.Close();
    EXPECT_FALSE(gone.Open(kGone, 115200, 'N'));
    // The other line is untouched.
    ASSERT_TRUE(port.Open(kLine, 115200, 'N'));
    ASSERT_TRUE(port.Write(&hello, 1));
    EXPECT_EQ(pipe.Receive(1), Bytes{hello});
}

// ---------------------------------------------------------------------------
TEST(Win32Clock, IsMonotonicAndSleepsAboutAsLongAsAsked) {
    Win32Clock clock;
    std::uint32_t last = clock.NowMs();
    for (int i = 0; i < 100000; ++i) {
        const std::uint32_t now = clock.NowMs();
        ASSERT_LE(static_cast<std::uint32_t>(now - last), 1000u);  // never backwards (no wrap)
        last = now;
    }
    // The same with and without a fine timer (requests nest).
    const FineTimer outer(clock);
    for (std::uint32_t ms : {1u, 20u, 120u}) {
        SCOPED_TRACE(ms);
        const FineTimer inner(clock);
        const std::uint32_t before = clock.NowMs();
        const ULONGLONG ticks = Ms();
        clock.SleepMs(ms);
        const std::uint32_t took = clock.NowMs() - before;
        EXPECT_GE(took + 1, ms);
        EXPECT_LT(took, ms + 500);
        // The same time as the performance counter's.
        EXPECT_LT(static_cast<std::int64_t>(Ms() - ticks) - static_cast<std::int64_t>(took), 50);
        EXPECT_GT(static_cast<std::int64_t>(Ms() - ticks) - static_cast<std::int64_t>(took), -50);
    }
}

// ---------------------------------------------------------------------------
// A listener on 127.0.0.1 in this process plays the permission server.
class WinsockTcpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
    }
    void TearDown() override { closesocket(listener); }

    // Pumps the client as the window would until pred() holds or 5 s passed.
    template <class Pred>
    bool Until(Pred pred) {
        const ULONGLONG end = Ms() + 5000;
        while (!pred()) {
            if (Ms() > end) return false;
            Sleep(5);
        }
        return true;
    }
    Conn Accept() {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(listener, &r);
        timeval t{5, 0};
        if (select(0, &r, nullptr, nullptr, &t) != 1) return Conn();
        return Conn(accept(listener, nullptr, nullptr));
    }

    Winsock winsock;
    SOCKET listener = INVALID_SOCKET;
    std::uint16_t port = 0;
    WinsockTcpClient client;
};

TEST_F(WinsockTcpClientTest, ConnectsSendsAndReceivesWithoutBlocking) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const ULONGLONG start = Ms();
        client.Connect(host, port);
        EXPECT_LT(Ms() - start, 1000u);  // returns at once
        ASSERT_TRUE(Until([&] { return client.IsConnected(); }));
        Conn server = Accept();
        ASSERT_TRUE(server.ok());
        EXPECT_EQ(client.Available(), 0u);
        EXPECT_TRUE(client.Read(10).empty());

        const Bytes request = Pattern(700);
        client.Send(request);
        EXPECT_EQ(server.Receive(request.size()), request);

        ASSERT_TRUE(server.Send({1, 2, 3, 4, 5}));
        ASSERT_TRUE(Until([&] { return client.Available() >= 5; }));
        EXPECT_EQ(client.Read(2), (Bytes{1, 2}));
        EXPECT_EQ(client.Available(), 3u);
        // An answer stays readable after the server closed.
        ASSERT_TRUE(server.Send({6}));
        server.Close();
        ASSERT_TRUE(Until([&] { return !client.IsConnected(); }));
        EXPECT_EQ(client.Read(100), (Bytes{3, 4, 5, 6}));
        client.Send({9});  // not connected: nothing, no harm
        client.Close();
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(client.Available(), 0u);
    }
}

TEST_F(WinsockTcpClientTest, ARefusedOrImpossibleConnectionNeverConnects) {
    // The port stays held, bound without listening: connections are refused,
    // and no other program can take it meanwhile (a port let go could get
    // anybody's listener).
    closesocket(listener);
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
    struct Case { const char* host; std::uint16_t port; };
    const Case cases[] = {{"127.0.0.1", port}, {"localhost", port}, {"", port}, {"127.0.0.1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        client.Connect(c.host, c.port);
        const ULONGLONG end = Ms() + 1500;
        while (Ms() < end) {
            ASSERT_FALSE(client.IsConnected());
            Sleep(20);
        }
        EXPECT_EQ(client.Available(), 0u);
        client.Send({1});
        EXPECT_TRUE(client.Read(10).empty());
    }
    client.Close();
}

}  // namespace
}  // namespace velmor

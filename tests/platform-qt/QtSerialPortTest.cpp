// The Qt serial device against a pseudo-terminal pair held by the test.
#include <gtest/gtest.h>

#include <QTimer>
#include <QtGlobal>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "components/RSPort.h"
#include "platform/qt/PortAliases.h"
#include "platform/qt/QtSerialPort.h"
#include "platform-qt/PtyPair.h"
#include "platform-qt/QtApp.h"
#include "support/TestSupport.h"

namespace velmor::test {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
}

// An alias folder in a temporary directory with COM1 pointing at the pty.
class QtSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        ASSERT_TRUE(pty.ok());
        qputenv("VELMOR_PORTS", QByteArray::fromStdString(dir.path()));
        Alias("COM1", pty.slaveName());
    }
    void TearDown() override { qunsetenv("VELMOR_PORTS"); }

    void Alias(const std::string& name, const std::string& target) {
        std::filesystem::create_symlink(target, dir.File(name));
    }

    // Reads everything the far end sent, waiting in the OS between bytes.
    std::vector<std::uint8_t> Drain(std::size_t count) {
        std::vector<std::uint8_t> got;
        const auto start = Clock::now();
        while (got.size() < count && MsSince(start) < 3000) {
            std::uint8_t b;
            if (port.ReadByte(b))
                got.push_back(b);
            else
                port.WaitReadable(100);
        }
        return got;
    }

    TempDir dir;
    PtyPair pty;
    QtSerialPort port;
};

TEST_F(QtSerialPortTest, AliasOpensThePseudoTerminalAtTheAskedLineSettings) {
    // (A pseudo-terminal always keeps 8 bits without parity, whatever is
    // asked, so parity letters only have to open here.)
    struct Case { std::uint32_t baud; char parity; speed_t speed; };
    const Case cases[] = {
        {9600, 'N', B9600}, {57600, 'N', B57600}, {115200, 'N', B115200},
        {9600, 'E', B9600}, {57600, 'o', B57600}, {115200, 'x', B115200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " " << c.parity);
        ASSERT_TRUE(port.Open("COM1", c.baud, c.parity));
        EXPECT_TRUE(port.IsOpen());
        const termios t = pty.Settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & PARENB, 0u);
        EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw: bytes pass untouched
    }  // each Open replaced the port opened before
    port.Close();
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(QtSerialPortTest, BytesTravelUntouchedBothWays) {
    ASSERT_TRUE(port.Open("COM1", 115200, 'N'));

    // Every byte value, including the ones a cooked terminal would eat.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(port.Write(all.data(), all.size()));
    EXPECT_EQ(pty.Receive(256), all);

    const auto frame = Pattern(526);  // the longest request frame
    ASSERT_TRUE(port.Write(frame.data(), frame.size()));
    EXPECT_EQ(pty.Receive(frame.size()), frame);

    ASSERT_TRUE(pty.Send(all));
    EXPECT_EQ(Drain(256), all);
    std::uint8_t b;
    EXPECT_FALSE(port.ReadByte(b));  // nothing more: returns at once
    EXPECT_EQ(port.BytesWaiting(), 0u);
}

TEST_F(QtSerialPortTest, WaitingBytesAreCountedAndTakenOneByOne) {
    ASSERT_TRUE(port.Open("COM1", 9600, 'N'));
    ASSERT_TRUE(pty.Send({0x01, 0x92, 0x5A, 0x7F, 0xB0}));
    ASSERT_TRUE(port.WaitReadable(3000));
    // The pty may hand the bytes over in pieces; wait for all five.
    const auto start = Clock::now();
    while (port.BytesWaiting() < 5 && MsSince(start) < 3000) {
        std::size_t before = port.BytesWaiting();
        port.WaitReadable(50);
        if (port.BytesWaiting() == before) QCoreApplication::processEvents();
    }
    EXPECT_EQ(port.BytesWaiting(), 5u);
    std::uint8_t b = 0;
    ASSERT_TRUE(port.ReadByte(b));
    EXPECT_EQ(b, 0x01);
    EXPECT_EQ(port.BytesWaiting(), 4u);
    EXPECT_TRUE(port.WaitReadable(0));  // a byte waits: no wait at all
    std::vector<std::uint8_t> rest;
    while (port.ReadByte(b)) rest.push_back(b);
    EXPECT_EQ(rest, (std::vector<std::uint8_t>{0x92, 0x5A, 0x7F, 0xB0}));
}

TEST_F(QtSerialPortTest, BytesInTheDriverAreTakenWithoutAWait) {
    // Reading asks the driver itself: no wait and no turn of the event loop
    // is needed for bytes that have arrived.
    ASSERT_TRUE(port.Open("COM1", 115200, 'N'));
    ASSERT_TRUE(pty.Send({0x11, 0x22, 0x33}));
    std::vector<std::uint8_t> got;
    const auto start = Clock::now();
    while (got.size() < 3 && MsSince(start) < 3000) {
        std::uint8_t b;
        while (port.ReadByte(b)) got.push_back(b);
        if (got.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
}

TEST_F(QtSerialPortTest, AWaitInTheEventLoopServesTheWindowAndEndsOnBytesAClosedPortOrItsTime) {
    struct Row {
        const char* name;
        int bytesAt;  // ms into the wait the far end sends 8 bytes; -1: never
        int closeAt;  // ms into the wait a window event closes the port; -1: never
        std::uint32_t ms;
        bool result;
        bool fullTime;  // the wait ran to its deadline
    };
    const std::vector<Row> rows = {
        {"nothing comes: the whole time", -1, -1, 150, false, true},
        {"the answer comes", 60, -1, 5000, true, false},
        {"a window event closes the port", -1, 60, 5000, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(port.Open("COM1", 115200, 'N'));
        EXPECT_TRUE(port.WaitServesWindowEvents()) << "the thread of the event loop";
        int ticks = 0;
        bool nestedServes = true;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            // A window event inside the wait does not start a second wait
            // in the event loop.
            nestedServes = port.IsOpen() && port.WaitServesWindowEvents();
        });
        tick.start();
        if (row.closeAt >= 0) QTimer::singleShot(row.closeAt, [&] { port.Close(); });
        std::thread peer([&] {
            if (row.bytesAt < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(row.bytesAt));
            pty.Send(Pattern(8));
        });
        const auto start = Clock::now();
        EXPECT_EQ(port.WaitForBytes(8, row.ms), row.result);
        const long long took = MsSince(start);
        peer.join();
        tick.stop();
        EXPECT_GE(ticks, 2) << "the window's events ran while the tool waited";
        EXPECT_FALSE(nestedServes);
        if (row.fullTime) {
            EXPECT_GE(took, static_cast<long long>(row.ms) - 5);
        } else {
            EXPECT_GE(took, 55);
            EXPECT_LT(took, 2500) << "ended by the bytes or the closed port, not by the time";
        }
        if (row.result) {
            EXPECT_EQ(Drain(8), Pattern(8));
        }
        port.Close();
    }
}

TEST_F(QtSerialPortTest, AWaitOutsideTheEventLoopThreadBlocksInPollAlone) {
    ASSERT_TRUE(port.Open("COM1", 115200, 'N'));
    bool serves = true, got = false;
    std::thread waiter([&] {
        serves = port.WaitServesWindowEvents();
        got = port.WaitForBytes(8, 5000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(pty.Send(Pattern(8)));
    waiter.join();
    EXPECT_FALSE(serves);
    EXPECT_TRUE(got);
    EXPECT_EQ(Drain(8), Pattern(8));
}

TEST_F(QtSerialPortTest, WaitReadableSleepsUntilAByteComesOrTheTimeIsUp) {
    ASSERT_TRUE(port.Open("COM1", 115200, 'N'));
    auto start = Clock::now();
    EXPECT_FALSE(port.WaitReadable(60));
    EXPECT_GE(MsSince(start), 55);  // it waited, it did not return early

    std::thread peer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.Send({0x42});
    });
    start = Clock::now();
    EXPECT_TRUE(port.WaitReadable(20000));
    EXPECT_LT(MsSince(start), 10000);  // woke by the byte, not by the time-out
    peer.join();
    std::uint8_t b = 0;
    ASSERT_TRUE(port.ReadByte(b));
    EXPECT_EQ(b, 0x42);
}

TEST_F(QtSerialPortTest, WaitForBytesGathersTheRestOfAnAnswerOrEndsAtItsTime) {
    struct Row {
        const char* name;
        std::size_t sent, wanted;
        std::uint32_t ms;
        bool result;
        bool fullTime;  // the wait ran to its deadline
    };
    const std::vector<Row> rows = {
        {"the whole answer comes", 40, 40, 5000, true, false},
        {"more than wanted", 60, 40, 5000, true, false},
        {"the tail is lost", 10, 40, 80, true, true},
        {"nothing comes", 0, 40, 80, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(port.Open("COM1", 115200, 'N'));
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (row.sent) pty.Send(Pattern(row.sent));
        });
        const auto start = Clock::now();
        EXPECT_EQ(port.WaitForBytes(row.wanted, row.ms), row.result);
        const long long took = MsSince(start);
        peer.join();
        if (row.fullTime) {
            EXPECT_GE(took, static_cast<long long>(row.ms) - 5);
        } else {
            EXPECT_LT(took, 2500);
            EXPECT_GE(port.BytesWaiting(), row.wanted);
        }
        EXPECT_EQ(Drain(row.sent), Pattern(row.sent)) << "every byte, in order";
        port.Close();
    }
}

TEST_F(QtSerialPortTest, ModemLinesAPseudoTerminalLacksReadOffWithoutHarm) {
    ASSERT_TRUE(port.Open("COM1", 57600, 'N'));
    port.SetDTR(true);
    port.SetRTS(true);
    EXPECT_FALSE(port.GetCTS());
    EXPECT_TRUE(port.ModemLinesAbsent()) << "CTS cannot change: the restart watch need not sample fast";
    port.SetDTR(false);
    port.SetRTS(false);
    // The port still works after the refused line operations.
    const std::vector<std::uint8_t> frame{0xFF, 0xFF, 0x02, 0x62, 0xFF, 0x00};
    ASSERT_TRUE(port.Write(frame.data(), frame.size()));
    EXPECT_EQ(pty.Receive(frame.size()), frame);
    ASSERT_TRUE(pty.Send({0x7E}));
    EXPECT_EQ(Drain(1), (std::vector<std::uint8_t>{0x7E}));
    port.Close();
    EXPECT_FALSE(port.ModemLinesAbsent()) << "a closed port claims nothing";
}

TEST_F(QtSerialPortTest, NamesThatOpenNothingFailQuietly) {
    Alias("COM7", dir.File("no-such-device"));  // an alias that points nowhere
    for (const char* name : {"COM7", "COM9", "", "../COM1", "/nonexistent/tty"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(port.Open(name, 115200, 'N'));
        EXPECT_FALSE(port.IsOpen());
    }
    EXPECT_FALSE(port.Open("COM1", 0, 'N'));
    // A closed port reads nothing, writes nothing and still waits in the OS.
    std::uint8_t b;
    EXPECT_FALSE(port.ReadByte(b));
    EXPECT_EQ(port.BytesWaiting(), 0u);
    EXPECT_FALSE(port.Write(&b, 1));
    EXPECT_FALSE(port.GetCTS());
    port.SetDTR(true);
    const auto start = Clock::now();
    EXPECT_FALSE(port.WaitReadable(30));
    EXPECT_GE(MsSince(start), 25);
}

TEST_F(QtSerialPortTest, APortAlreadyOpenElsewhereDoesNotOpen) {
    ASSERT_TRUE(port.Open("COM1", 115200, 'N'));
    QtSerialPort other;
    EXPECT_FALSE(other.Open("COM1", 115200, 'N'));
    port.Close();
    EXPECT_TRUE(other.Open("COM1", 115200, 'N'));
}

// Why a port did not open, as the technician is told: a device another
// port holds is in use, a name with no device is no such port, anything else
// keeps the system's own words. Every device here is the test's own: its
// pseudo-terminal held open, and paths in its temporary folder.
TEST_F(QtSerialPortTest, WhyAPortDoesNotOpen) {
    Alias("COM7", dir.File("no-such-device"));  // an alias that points nowhere
    {
        std::FILE* f = std::fopen(dir.File("plain-file").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    Alias("COM8", dir.File("plain-file"));  // a file that is no terminal
    QtSerialPort holder;
    ASSERT_TRUE(holder.Open("COM1", 115200, 'N'));  // the test keeps COM1's device open

    struct Case {
        std::string name;
        OpenFailure kind;
        const char* text;  // the plain text for COM3; null: the system's words, not empty
    };
    const Case cases[] = {
        {"COM1", OpenFailure::InUse, "COM3 does not open: it is in use by another program"},
        {"COM7", OpenFailure::NoSuchPort, "COM3 does not open: no such port"},
        {"COM9", OpenFailure::NoSuchPort, "COM3 does not open: no such port"},  // no alias at all
        {dir.File("nothing-here"), OpenFailure::NoSuchPort, "COM3 does not open: no such port"},
        {"COM8", OpenFailure::Other, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(port.Open(c.name, 115200, 'N'));
        const OpenError e = port.LastOpenError();
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_FALSE(e.systemText.empty()) << "the system's words are kept";
        const std::string text = PortOpenErrorText("COM3", e);
        if (c.text != nullptr)
            EXPECT_EQ(text, c.text);
        else
            EXPECT_EQ(text, "COM3 does not open: " + e.systemText);
    }
    holder.Close();
    ASSERT_TRUE(port.Open("COM1", 115200, 'N'));
    EXPECT_EQ(port.LastOpenError().kind, OpenFailure::None) << "an open that worked leaves no reason";
}

TEST_F(QtSerialPortTest, AFarEndThatHangsUpNeitherHangsNorSpins) {
    ASSERT_TRUE(port.Open("COM1", 115200, 'N'));
    pty.CloseMaster();
    auto start = Clock::now();
    const double cpu0 = ThreadCpuMs();
    EXPECT_FALSE(port.WaitReadable(80));
    EXPECT_GE(MsSince(start), 75);  // waited out the time in the OS
    EXPECT_LT(ThreadCpuMs() - cpu0, 40.0) << "a device that reads nothing is not asked again and again";
    std::uint8_t b;
    EXPECT_FALSE(port.ReadByte(b));
    const auto frame = Pattern(300);
    start = Clock::now();
    port.Write(frame.data(), frame.size());  // may fail; must come back
    EXPECT_LT(MsSince(start), 10000);
    port.Close();
}

TEST_F(QtSerialPortTest, ThePortListShowsEveryAliasOnce) {
    Alias("COM10", pty.slaveName());
    Alias("COM2", dir.File("gone"));
    {  // a plain file is not an alias
        std::FILE* f = std::fopen(dir.File("notes.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const auto list = port.ListPorts();
    for (const char* name : {"COM1", "COM10", "COM2"})
        EXPECT_EQ(std::count(list.begin(), list.end(), name), 1) << name;
    EXPECT_EQ(std::count(list.begin(), list.end(), "notes.txt"), 0);
    // The aliases come first, in name order; system devices follow.
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0], "COM1");
    EXPECT_EQ(list[1], "COM10");
    EXPECT_EQ(list[2], "COM2");
}

TEST(PortAliases, FolderComesFromTheEnvironmentOrTheUserConfiguration) {
    qputenv("VELMOR_PORTS", "/some/where");
    EXPECT_EQ(portalias::Folder(), QStringLiteral("/some/where"));
    qputenv("VELMOR_PORTS", "");
    EXPECT_TRUE(portalias::Folder().endsWith(QStringLiteral("/velmor/ports")));
    qunsetenv("VELMOR_PORTS");
    EXPECT_TRUE(portalias::Folder().endsWith(QStringLiteral("/velmor/ports")));
    for (const char* bad : {"", ".", "..", "a/b", "..\\x"})
        EXPECT_FALSE(portalias::IsAliasName(QString::fromLatin1(bad))) << bad;
    EXPECT_TRUE(portalias::IsAliasName(QStringLiteral("COM3")));
}

}  // namespace
}  // namespace velmor::test

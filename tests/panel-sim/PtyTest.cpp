// The panel-sim executable over its pseudo-terminal, opened the way a host
// opens a serial port (termios, raw, a bit rate).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CaxFile.h"
#include "Images.h"
#include "Wire.h"
#include "protocol/Patterns.h"
#include "support/TestSupport.h"

// Runs the panel-sim program as a child process and talks to it over its pseudo-terminal. Where a
// panel is meant to come up, a test waits for the "ready" line before opening the link, sends
// framed requests through the port, then lets the child end by SIGTERM or by itself. The report,
// state and settings files it leaves are read only after that end. Command lines that must be
// refused are started without a port and judged by exit status alone.
extern char** environ;

namespace panelsim::test {
namespace {

namespace pat = velmor::patterns;

std::string SimPath() { return PANELSIM_EXE; }

// One panel-sim process; its stdout is read for the "ready" line.
class SimProcess {
public:
    // If the pipe cannot be made, both members keep -1, so Started() is false and the destructor
    // has nothing to do.
    explicit SimProcess(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's stdout becomes the write end of the pipe. Its copy of the read end is
        // closed, as only the test reads.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        args.insert(args.begin(), SimPath());
        std::vector<char*> argv;
        // The pointers go into the strings of args, so args must not change from here until the
        // spawn. The list must end with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The pid is unspecified after a failed spawn, so it is set back to -1 to keep the
        // destructor from signalling some other process.
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent has to give up its write end, or FirstLine would never see end of file when
        // the child dies early.
        close(fds[1]);
        out_ = fds[0];
    }
    // A failed ASSERT leaves a test at once, so a child may still be running here. It is killed
    // and reaped, which leaves no zombie behind.
    ~SimProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // The first line of its output, within a few seconds.
    std::string FirstLine() {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The wait is cut into slices of 100 ms so that the deadline is checked even when nothing
        // arrives.
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            // Reads one byte at a time to stop exactly at the newline. At end of file the loop
            // ends and the partial line is returned, so a failed comparison shows what the child
            // did print.
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    // Waits for the process to end by itself; its exit status or -1.
    int Wait(int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // WNOHANG makes waitpid return 0 while the child runs, so this polls every 10 ms. A
            // timeout leaves exited_ false, and the destructor then kills the child.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // Death by a signal gives -1, the same value as a timeout. Only a normal exit
                // yields the child's own status.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }
    // Needs a started process that has not been reaped. The default action of SIGTERM would give
    // -1 in Wait, so the 0 the tests expect means the program catches the signal and exits in
    // order.
    int Stop() {
        kill(pid_, SIGTERM);
        return Wait(10);
    }
    void Signal(int sig) { kill(pid_, sig); }
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    // Set once Wait has reaped the child. From then on the system may reuse the pid, so the
    // destructor must not signal it.
    bool exited_ = false;
};

// The host side: the link opened raw at a bit rate.
class Port {
public:
    // O_NOCTTY keeps the link from becoming the test's controlling terminal. With O_NONBLOCK a
    // read never hangs, and the waiting is left to poll.
    explicit Port(const std::string& path) { fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    ~Port() {
        if (fd_ >= 0) close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // Raw mode switches off echo, line editing and newline translation, which would alter binary
    // frames. A pseudo-terminal carries bytes whatever the rate, so the rate matters only because
    // the simulator compares it with its own.
    void Speed(speed_t s) {
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
        tcsetattr(fd_, TCSANOW, &t);
    }
    // Sends a request; what comes back until a whole answer or `silenceMs`
    // of silence.
    Bytes Exchange(const Bytes& req, int silenceMs = 300) {
        const Bytes w = Frame(req);
        if (write(fd_, w.data(), w.size()) != static_cast<ssize_t>(w.size())) return {};
        Bytes got;
        // Parses everything received so far after each chunk, since an answer may arrive in
        // pieces. The silence limit starts anew with every chunk, so it bounds the gaps and not
        // the total time. On silence the incomplete bytes are returned, and an empty result means
        // that nothing came or the write fell short.
        while (!ParseReply(got)) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, silenceMs) <= 0) return got;
            std::uint8_t buf[512];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return got;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

private:
    int fd_ = -1;
};

// Parsing runs without exceptions: a missing or malformed file gives a discarded value, which
// callers check with is_discarded().
nlohmann::json ReadJson(const std::string& path) {
    std::ifstream f(path);
    return nlohmann::json::parse(f, nullptr, false);
}

TEST(PanelSimExecutable, AnswersOverItsPseudoTerminalAtTheSameSpeed) {
    velmor::test::TempDir dir;
    const std::string link = dir.File("COM1"), report = dir.File("report.json");
    SimProcess sim({"--link", link, "--report", report, "--chip", "7", "--type", "8", "--starter-lang", "0x09"});
    ASSERT_TRUE(sim.Started());
    ASSERT_EQ(sim.FirstLine(), "ready " + link);
    ASSERT_TRUE(std::filesystem::is_symlink(link));

    {
        Port port(link);
        ASSERT_TRUE(port.Ok());
        port.Speed(B9600);
        const Bytes answer = port.Exchange(With(0x0D, pat::kHandshake));
        // Compared as raw bytes and not parsed, so the framing around the data is covered too.
        EXPECT_EQ(answer, (Bytes{0x01, 0x92, 0x00, 0x25, 0xEA}));
        // The host at another speed is not understood.
        port.Speed(B57600);
        EXPECT_FALSE(ParseReply(port.Exchange(With(0x0D, pat::kHandshake))));
        // Speed change at 9600, then the panel answers at 115200 only.
        port.Speed(B9600);
        // The port is still at 9600 here, so the acknowledgement comes at the old rate and the new
        // one applies from the next request.
        EXPECT_EQ(ParseReply(port.Exchange(With(0x14, pat::kSpeedChange)))->data, Bytes{0x00});
        port.Speed(B115200);
        auto id = ParseReply(port.Exchange(With(0x61, pat::kIdentify)));
        ASSERT_TRUE(id);
        // Chip 7 and type 8 come from the command line; 0x52 is Starter version 5.2.
        EXPECT_EQ(id->data, (Bytes{7, 8, 0x52}));
    }
    EXPECT_EQ(sim.Stop(), 0);
    // symlink_status looks at the link itself. A plain exists() would follow it and report a
    // dangling link as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    const auto j = ReadJson(report);
    ASSERT_FALSE(j.is_discarded());
    // Two handshakes were sent, but the one at 57600 was not understood and is not counted.
    EXPECT_EQ(j["requests"]["0x0D"], 1);
    EXPECT_EQ(j["requests"]["0x14"], 1);
    EXPECT_EQ(j["requests"]["0x61"], 1);
    EXPECT_EQ(j["starter"]["language"], 9);
    EXPECT_GT(j["bytes"]["to_panel"].get<int>(), 0);
    EXPECT_GT(j["wire_time_ms"]["total"].get<double>(), 0.0);
}

TEST(PanelSimExecutable, StateChainsSessionsAndRestartEndsTheRun) {
    velmor::test::TempDir dir;
    const std::string link = dir.File("COM3"), state = dir.File("panel.state");
    {
        SimProcess sim({"--link", link, "--state", state, "--exit-after-restart"});
        ASSERT_EQ(sim.FirstLine(), "ready " + link);
        Port port(link);
        port.Speed(B9600);
        EXPECT_EQ(ParseReply(port.Exchange({0x16, 0x02, pat::kErase[0], pat::kErase[1]}))->code, 0x91);
        // A page write is the opcode, address bits 8 to 15, bits 16 to 23 and 256 data bytes, 259
        // in all. 0x30 and 0x02 give the page at 0x23000.
        Bytes write{0x15, 0x30, 0x02};
        write.resize(259, 0x3C);
        EXPECT_EQ(ParseReply(port.Exchange(write))->code, 0x92);
        EXPECT_EQ(ParseReply(port.Exchange(With(0x67, pat::kRestart)))->code, 0x91);
        EXPECT_EQ(sim.Wait(10), 0);  // left by itself after the restart
    }
    ASSERT_TRUE(std::filesystem::exists(state));
    {
        SimProcess sim({"--link", link, "--state", state});
        ASSERT_EQ(sim.FirstLine(), "ready " + link);
        Port port(link);
        port.Speed(B9600);
        // A read takes its address low byte first, then the count: 0x10, 0x30, 0x02 is 0x23010,
        // inside the page the first process filled with 0x3C.
        auto r = ParseReply(port.Exchange({0x62, 0x10, 0x30, 0x02, 0x01}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data, Bytes{0x3C});
        EXPECT_EQ(sim.Stop(), 0);
    }
    // Odd command lines are refused with a message, and a damaged state file
    // is neither used nor overwritten.
    {
        SimProcess sim({"--link", link, "--reg", "XYZ"});
        EXPECT_NE(sim.Wait(10), 0);
    }
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next process starts.
    std::ofstream(state, std::ios::trunc) << "garbage";
    {
        SimProcess sim({"--link", link, "--state", state});
        EXPECT_NE(sim.Wait(10), 0);
    }
    std::ifstream f(state);
    std::string content;
    std::getline(f, content);
    EXPECT_EQ(content, "garbage");
}

TEST(PanelSimExecutable, PowerCutAndStrictWritesFromTheCommandLine) {
    // Request 4 (an erase) loses the power 40 % into its work; request 3 is
    // a write over programmed bytes, refused with --strict-writes.
    velmor::test::TempDir dir;
    const std::string link = dir.File("COM2"), report = dir.File("report.json");
    SimProcess sim({"--link", link, "--report", report, "--strict-writes", "--power-cut-at", "4",
                    "--power-cut-percent", "40"});
    ASSERT_EQ(sim.FirstLine(), "ready " + link);
    {
        Port port(link);
        port.Speed(B9600);
        EXPECT_EQ(ParseReply(port.Exchange({0x16, 0x02, pat::kErase[0], pat::kErase[1]}))->code, 0x91);
        Bytes write{0x15, 0x30, 0x02};
        write.resize(259, 0x00);
        EXPECT_EQ(ParseReply(port.Exchange(write))->code, 0x92);
        // Cutting back to the three header bytes is needed because resize fills only the bytes it
        // adds. Without it the page would still be all 0x00.
        write.resize(3);
        write.resize(259, 0x3C);
        EXPECT_EQ(ParseReply(port.Exchange(write))->code, 0x93);
        // This is the fourth request: erase, write, refused write, erase. The power goes during
        // it, so neither it nor the handshake after it gets an answer.
        EXPECT_TRUE(port.Exchange({0x16, 0x02, pat::kErase[0], pat::kErase[1]}).empty());
        EXPECT_TRUE(port.Exchange(With(0x0D, pat::kHandshake)).empty());
        // Power back and the Starter started by the technician.
        sim.Signal(SIGUSR1);
        bool answered = false;
        // The signal is handled at some later moment, so the handshake is repeated: up to 20 tries
        // with 300 ms of silence each, about 6 seconds.
        for (int i = 0; i < 20 && !answered; ++i) answered = ParseReply(port.Exchange(With(0x0D, pat::kHandshake))).has_value();
        EXPECT_TRUE(answered);
        // Reads 0x20000, which no page write touched. A finished erase leaves 0xFF, so 0x00 can
        // only come from the interrupted one.
        auto r = ParseReply(port.Exchange({0x62, 0x00, 0x00, 0x02, 0x01}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data, Bytes{0x00});  // pre-programmed to 00 by the erase cut at 40 %
    }
    EXPECT_EQ(sim.Stop(), 0);
    const auto j = ReadJson(report);
    ASSERT_FALSE(j.is_discarded());
    ASSERT_EQ(j["power"]["cuts"].size(), 1u);
    const auto& cut = j["power"]["cuts"][0];
    EXPECT_EQ(cut["request"], 4);
    EXPECT_EQ(cut["opcode"], "0x16");
    EXPECT_EQ(cut["where"], "sector erase");
    EXPECT_EQ(cut["percent"], 40);
    EXPECT_EQ(cut["range"], (nlohmann::json{"0x20000", "0x2FFFF"}));
    EXPECT_EQ(j["power"]["power_ups"], 1);
    EXPECT_EQ(j["power"]["on"], true);
    EXPECT_EQ(j["flash"]["unerased_writes"]["pages"], 1);
    EXPECT_EQ(j["flash"]["unerased_writes"]["refused"], 1);
    EXPECT_EQ(j["flash"]["unerased_writes"]["first_address"], "0x23000");

    // A percentage without a request number is refused.
    SimProcess bad({"--link", dir.File("COM5"), "--power-cut-percent", "10"});
    EXPECT_NE(bad.Wait(10), 0);
}

TEST(PanelSimExecutable, AnOldStarterIsReplacedFromAnUpdaterImage) {
    velmor::test::TempDir dir;
    const std::string link = dir.File("COM4"), report = dir.File("report.json");
    SimProcess sim({"--link", link, "--report", report, "--chip", "7", "--type", "7", "--starter", "5.1",
                    "--starter-lang", "0x05"});
    ASSERT_EQ(sim.FirstLine(), "ready " + link);
    {
        Port port(link);
        port.Speed(B9600);
        ImageSpec spec;
        spec.chip = 7;
        spec.variant = emu::kVariantB5;
        // Wraps the port as a request function, so WriteUpdater can drive the real process the way
        // it drives a panel in memory.
        auto ask = [&](const Bytes& req) { return ParseReply(port.Exchange(req)); };
        ASSERT_TRUE(WriteUpdater(ask, EmulatorImage(spec), 0x51));
        EXPECT_EQ(ask(With(0x67, pat::kRestart))->code, 0x91);
        // The executable runs in real time, so the restart, and the switch further down, need
        // actual waiting before the next request.
        usleep(300000);
        EXPECT_EQ(ask(With(0xA5, pat::kSwitch))->code, 0x91);
        usleep(400000);
        auto id = ask(With(0x61, pat::kIdentify));
        ASSERT_TRUE(id);
        // The panel started as type 7 with Starter 5.1. The B5 image now makes it identify as type
        // 8 with 5.2.
        EXPECT_EQ(id->data, (Bytes{7, 8, 0x52}));
    }
    EXPECT_EQ(sim.Stop(), 0);
    auto j = ReadJson(report);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["starter"]["version"], "5.2");
    EXPECT_EQ(j["starter"]["language"], 0x0F);
    EXPECT_EQ(j["starter"]["checksum_ok"], true);
    EXPECT_EQ(j["starter"]["updates"], 1);
    EXPECT_EQ(j["starter"]["image"]["variant"], "B5");
    EXPECT_EQ(j["panel"]["type"], 8);

    // A damaged Starter shows in the report as it is.
    SimProcess damaged({"--link", link, "--report", report, "--starter", "5.1", "--starter-damage"});
    ASSERT_EQ(damaged.FirstLine(), "ready " + link);
    EXPECT_EQ(damaged.Stop(), 0);
    j = ReadJson(report);
    EXPECT_EQ(j["starter"]["version"], "5.1");
    EXPECT_EQ(j["starter"]["checksum_ok"], false);
    EXPECT_EQ(j["starter"]["updates"], 0);
}

TEST(PanelSimExecutable, StuckBytesBusyTimesAndTheFileComparison) {
    // A fresh panel compared with a firmware file: a stuck byte where the
    // verification would look, slow erase and page write, one blank page of
    // the file written all the same.
    velmor::test::TempDir dir;
    cax::SynthParams sp;
    sp.model = 0x43;
    const cax::Contents c = cax::Synthesize(sp);
    std::string err;
    const std::string file = dir.File("fw.cax");
    ASSERT_TRUE(cax::WriteRaw(file, c.main, c.stKind, c.st, err)) << err;
    std::vector<std::uint8_t> image = c.main;
    // Padded with the erased value to 0x60000 bytes, which makes 1536 pages of 256 bytes to sort
    // into blank and used.
    image.resize(0x60000, 0xFF);
    std::uint32_t blank = 0, used = 0, firstBlank = 0;
    for (std::uint32_t a = 0; a < 0x60000; a += 256) {
        const bool b = std::all_of(image.begin() + a, image.begin() + a + 256, [](auto v) { return v == 0xFF; });
        // The count goes up for every blank page, but only the first one, seen while it is still
        // 0, sets firstBlank.
        if (b && blank++ == 0) firstBlank = a;
        if (!b) ++used;
    }
    // The test depends on the synthesized file having a blank page, and on that page not being
    // reserved, as it is written below.
    ASSERT_GT(blank, 0u);
    ASSERT_FALSE(Panel::IsReservedPage(firstBlank));

    const std::string link = dir.File("COM6"), report = dir.File("report.json");
    SimProcess sim({"--link", link, "--report", report, "--expect", file, "--stuck", "0x5FE37=0x5A", "--erase-ms",
                    "300", "--write-ms", "40"});
    ASSERT_EQ(sim.FirstLine(), "ready " + link);
    {
        Port port(link);
        port.Speed(B9600);
        auto timed = [&](const Bytes& req, std::uint8_t code) {
            const auto start = std::chrono::steady_clock::now();
            // The silence limit must exceed the 300 ms erase time. With the default of 300 the
            // exchange could give up before the answer.
            auto r = ParseReply(port.Exchange(req, 3000));
            EXPECT_TRUE(r && r->code == code);
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        };
        EXPECT_GE(timed({0x16, 0x05, pat::kErase[0], pat::kErase[1]}, 0x91), 300);
        Bytes write(259, 0xFF);
        write[0] = 0x15;
        // The page is aligned to 256, so the low address byte is zero and is not sent.
        write[1] = static_cast<std::uint8_t>(firstBlank >> 8);
        write[2] = static_cast<std::uint8_t>(firstBlank >> 16);
        EXPECT_GE(timed(write, 0x92), 40);
        // Address 0x5FE37 lies in sector 5, erased just before, yet the stuck byte still reads
        // 0x5A and not 0xFF.
        EXPECT_EQ(ParseReply(port.Exchange({0x62, 0x37, 0xFE, 0x05, 0x01}))->data, Bytes{0x5A});
    }
    EXPECT_EQ(sim.Stop(), 0);
    const auto j = ReadJson(report);
    ASSERT_FALSE(j.is_discarded());
    const auto& e = j["flash"]["expect"];
    EXPECT_EQ(e["equal"], false);
    EXPECT_EQ(e["blank_pages"], blank);
    EXPECT_EQ(e["blank_pages_written"], 1);
    // One blank page was written, so the other blank pages and all used pages count as not
    // written.
    EXPECT_EQ(e["blank_pages_never_written"], blank - 1);
    EXPECT_EQ(e["used_pages_not_written"], used);
    EXPECT_EQ(j["flash"]["page_writes"], 1);
    EXPECT_EQ(j["flash"]["erases"], 1);
}

TEST(PanelSimExecutable, SettingsFromATextFileAndDumpedAtExit) {
    velmor::test::TempDir dir;
    const std::string link = dir.File("COM7"), in = dir.File("in.txt"), out = dir.File("out.txt");
    std::ofstream(in) << "1 8000 11 22 33\n2 BF00 44\nsums\n";
    SimProcess sim({"--link", link, "--type", "2", "--settings", in, "--dump-settings", out});
    ASSERT_EQ(sim.FirstLine(), "ready " + link);
    {
        Port port(link);
        port.Speed(B9600);
        auto r = ParseReply(port.Exchange({0x70, 0x00, 0x80, 1}));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->data.size(), 64u);
        EXPECT_EQ((Bytes{r->data[0], r->data[1], r->data[2], r->data[3]}), (Bytes{0x11, 0x22, 0x33, 0x00}));
        // Puts 0x55 at 0x8003, behind the three loaded bytes, without renewing the page sum. That
        // is why the dump finds memory 1 inconsistent and memory 2 still consistent.
        EXPECT_EQ(ParseReply(port.Exchange({0x81, 0x03, 0x80, 1, 0x55}))->code, 0x91);
    }
    EXPECT_EQ(sim.Stop(), 0);
    std::ifstream f(out);
    const std::string dump((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(dump.find("1 8000 11 22 33 55 00"), std::string::npos) << dump;
    EXPECT_NE(dump.find("memory 1: page sums NOT consistent"), std::string::npos);
    EXPECT_NE(dump.find("memory 2: page sums consistent"), std::string::npos);

    // A file that is not right: a clear message, no panel.
    std::ofstream(in) << "1 8000 1\n";
    SimProcess bad({"--link", link, "--settings", in});
    EXPECT_NE(bad.Wait(10), 0);
}

TEST(PanelSimExecutable, StFaultsFromTheCommandLine) {
    velmor::test::TempDir dir;
    const std::string link = dir.File("COM8"), report = dir.File("report.json");
    SimProcess sim({"--link", link, "--report", report, "--type", "5", "--st-version", "1.05 2021-1A-04", "--st-fsk",
                    "64", "10", "--st-options-stuck", "--st-stuck", "0x9000=0x00"});
    ASSERT_EQ(sim.FirstLine(), "ready " + link);
    {
        Port port(link);
        port.Speed(B9600);
        // Opcode, seconds, 8 matching the size of the answer, command length 1 and the command
        // 0x18.
        auto v = ParseReply(port.Exchange({0x90, 1, 8, 1, 0x18}));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->data, (Bytes{0x28, 1, 0x05, 0x20, 0x21, 0x1A, 0x04, 0x00}));
        // FSK bytes as the tool reads them: 128 bytes from 0x27FA0, values at 4 and 5.
        auto f = ParseReply(port.Exchange({0x90, 1, 132, 4, 0x19, 0x02, 0x7F, 0xA0}));
        ASSERT_TRUE(f);
        ASSERT_EQ(f->data.size(), 132u);
        // The answer has 132 bytes for 128 bytes of data, so the data starts at index 4 and the
        // values sit at 8 and 9.
        EXPECT_EQ((Bytes{f->data[4 + 4], f->data[4 + 5]}), (Bytes{64, 10}));
    }
    EXPECT_EQ(sim.Stop(), 0);
    const auto j = ReadJson(report);
    // The date byte 0x1A is printed digit by digit as '0' plus the value, and '0' plus 10 is ':'.
    EXPECT_EQ(j["st"]["version"], "1.05 2021-1:-04");
    EXPECT_EQ(j["st"]["fsk"], (nlohmann::json{64, 10}));

    // A version without its date is refused.
    SimProcess bad({"--link", link, "--st-version", "1.05"});
    EXPECT_NE(bad.Wait(10), 0);
}

}  // namespace
}  // namespace panelsim::test

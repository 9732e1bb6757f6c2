// panel-sim: serves an emulated CORVANT panel on a pseudo-terminal.
//
//   panel-sim --link /tmp/ports/COM1 [panel options] [faults] [--report r.json]
//
// Creates a pseudo-terminal, makes PATH a symbolic link to it, prints
// "ready PATH" and answers on it like a panel whose Starter runs, until
// SIGINT/SIGTERM (or, with --exit-after-restart, until the panel has left the
// Starter for its program). The host's bit rate is read from the terminal
// settings; the panel understands the host only when the two rates agree.
// SIGUSR1 starts the Starter again (as the technician does from the service
// menu after a restart or a power cut; a panel without power gets it back
// first). SIGUSR2 gives a panel whose power was cut its power back: it boots
// as after a restart (its program, or an updater image waiting for the
// switch).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "LinkEngine.h"
#include "Panel.h"
#include "Report.h"
#include "SettingsFile.h"
#include "StateFile.h"

namespace {

// The handlers do nothing but set these flags, since little else is permitted in a signal handler;
// the main loop does the work. Several signals of one kind that arrive before the loop looks count
// as one.
volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gEnterStarter = 0;
volatile std::sig_atomic_t gPowerUp = 0;

void OnStop(int) { gStop = 1; }
void OnUser1(int) { gEnterStarter = 1; }
void OnUser2(int) { gPowerUp = 1; }

// Decimal, or hexadecimal with 0x.
bool ParseNumber(const std::string& s, unsigned long max, unsigned long& out) {
    if (s.empty()) return false;
    int base = 10;
    std::size_t from = 0;
    // A bare "0x" fails the length test, is read as decimal and is then refused at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        from = 2;
    }
    unsigned long v = 0;
    for (std::size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
        // Tested after each digit, so v is at most max before the next multiplication. With max
        // 255, "0x1FF" runs through 1 and 31 to 511 and is refused. `out` is written only on
        // success.
        if (v > max) return false;
    }
    out = v;
    return true;
}

// Splits at the first '=' and reads both sides by ParseNumber's rules: "0x61=0x93" gives 97 and
// 147. A second '=' lands in the value and is refused there. `key` may already be written when the
// value fails, so callers must not use it after false.
bool ParsePair(const std::string& s, unsigned long maxKey, unsigned long maxValue, unsigned long& key,
               unsigned long& value) {
    const auto eq = s.find('=');
    return eq != std::string::npos && ParseNumber(s.substr(0, eq), maxKey, key) &&
           ParseNumber(s.substr(eq + 1), maxValue, value);
}

// The B constants are symbolic and need not equal the rate they stand for, hence the table. The
// engine takes plain bits per second.
std::uint32_t BaudOf(speed_t s) {
    switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;  // a rate the panel never uses: nothing gets through
    }
}

// Microseconds on a clock that does not follow changes of the wall time. The engine and the panel
// are given times from this one origin, so their values can be compared.
std::int64_t NowUs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

// Returns the exit code so that start-up can write `return Fail(...)`, while the shutdown part
// stores it in rc and carries on.
int Fail(const std::string& message) {
    std::cerr << "panel-sim: " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"panel-sim: an emulated CORVANT panel served on a pseudo-terminal"};
    std::string linkPath, chip = "5", type = "3", starter = "5.2", starterLang = "0x0F", digits, reg;
    std::string program, statePath, reportPath, expectPath, stUnlock, settingsPath, dumpSettingsPath;
    std::string speedAnswer = "0", handshakeFault = "0";
    long handshakeFaultCount = -1, silentAfter = -1, powerCutAt = -1;
    int powerCutPercent = -1;
    std::vector<std::string> refuse, stuck, stStuck;
    std::string stVersion, stStarterVersion;
    std::vector<unsigned> stFsk;
    std::uint32_t stEraseMs = 20;
    bool stOptionsStuck = false;
    double noise = 0.0, drop = 0.0;
    std::uint32_t eraseMs = 1, writeMs = 1, answerMs = 1, seed = 1;
    bool lineTiming = false, exitAfterRestart = false, badSum = false, strictWrites = false;
    bool starterAreaWritable = false;

    app.add_option("--link", linkPath, "symbolic link to create for the pseudo-terminal (e.g. a COMn alias)")
        ->required();
    app.add_option("--chip", chip, "flash chip code of the identify answer (1-9; others for error cases)");
    app.add_option("--type", type, "panel type code (0-8; others for error cases)");
    app.add_option("--starter", starter, "Starter version: 5.2, 0 or 0x52");
    app.add_option("--starter-lang", starterLang, "Starter language code (0x0F French, 0x09 Dutch)");
    app.add_option("--starter-digits", digits, "two version digit characters stored in the Starter area");
    app.add_flag("--starter-damage,--starter-bad-sum", badSum, "store a Starter check sum that does not match");
    app.add_option("--reg", reg, "REG record mask, 16 hex digits (default FFFFFFFFFFFFFFFF)");
    app.add_option("--program", program, "firmware file (.cax) whose program the panel carries");
    app.add_option("--state", statePath,
                   "panel memory: loaded at start when the file exists (chip, type, Starter and memories then "
                   "come from it; --program still loads on top), saved at exit");
    app.add_option("--settings", settingsPath,
                   "both settings memories from a text file (lines \"<1|2> <hex address> <hex bytes>\", a line "
                   "\"sums\" seals every page's flag and sum; all other bytes 0x00); loaded after --state");
    app.add_option("--dump-settings", dumpSettingsPath, "both settings memories written at exit in that format");
    app.add_option("--speed-answer", speedAnswer, "speed change answer: 0 = 115200, 1 = 57600, other = stay");
    app.add_option("--handshake-fault", handshakeFault, "fault byte in the handshake answer (0 = none)");
    app.add_option("--handshake-fault-count", handshakeFaultCount, "handshakes answered with the fault (-1 = all)");
    app.add_option("--noise", noise, "chance per byte of a bit error, both ways")->check(CLI::Range(0.0, 1.0));
    app.add_option("--drop", drop, "chance per byte that it is lost, both ways")->check(CLI::Range(0.0, 1.0));
    app.add_option("--silent-after", silentAfter, "power cut after this many valid requests");
    auto* cutAt = app.add_option("--power-cut-at", powerCutAt,
                                 "power cut while the Nth valid request is handled (1 = the first)")
                      ->check(CLI::Range(1L, 1000000000L));
    app.add_option("--power-cut-percent", powerCutPercent,
                   "how far that request's work got: a sector erase, a page write or the Starter switch after an "
                   "accepted switch request is left that far done (0-100); other requests are carried out and "
                   "their answer lost. Without it the power goes before the request is carried out")
        ->check(CLI::Range(0, 100))
        ->needs(cutAt);
    app.add_flag("--strict-writes", strictWrites,
                 "refuse (0x93) a page write that would need a bit to go from 0 to 1; such writes are counted "
                 "in the report either way");
    app.add_flag("--starter-area-writable", starterAreaWritable,
                 "carry out page writes into the Starter area (0x70000-0x7FFFF) instead of refusing them, as a "
                 "Starter that does not guard its own area would");
    app.add_option("--refuse", refuse, "OPCODE=CODE: answer the opcode with this code (repeatable)");
    app.add_option("--stuck", stuck, "ADDR=VALUE: a flash byte stuck at the value (repeatable)");
    app.add_option("--erase-ms", eraseMs, "time of a sector erase");
    app.add_option("--write-ms", writeMs, "time of a page write");
    app.add_option("--answer-ms", answerMs, "time to any answer");
    app.add_flag("--line-timing", lineTiming, "bytes take the time of their bit rate, both ways");
    app.add_option("--seed", seed, "seed of the line faults");
    app.add_option("--st-unlock", stUnlock, "ST programming unlock value, 8 hex digits");
    app.add_option("--st-version", stVersion,
                   "version of the ST program, \"D.DD YYYY-MM-DD\"; digits may be 0-9, A-F or :;<=>? (nibbles "
                   "above 9) to make a malformed text");
    app.add_option("--st-starter-version", stStarterVersion, "version of the ST starter, in the same form");
    app.add_option("--st-fsk", stFsk, "the +FSK and -FSK values the ST program holds (two numbers 0-255)")
        ->expected(2)
        ->check(CLI::Range(0u, 255u));
    app.add_option("--st-stuck", stStuck, "ADDR=VALUE: an ST flash byte stuck at the value (repeatable)");
    app.add_flag("--st-options-stuck", stOptionsStuck, "ST option writes are answered but never take effect");
    app.add_option("--st-erase-ms", stEraseMs, "time of the ST program area erase");
    app.add_option("--report", reportPath, "JSON report written at exit");
    app.add_option("--expect", expectPath, "firmware file (.cax) the main flash is compared with in the report");
    app.add_flag("--exit-after-restart", exitAfterRestart, "end once the panel has restarted into its program");
    CLI11_PARSE(app, argc, argv);

    panelsim::PanelConfig cfg;
    unsigned long v = 0;
    if (!ParseNumber(chip, 255, v)) return Fail("--chip needs a number 0-255");
    cfg.chip = static_cast<std::uint8_t>(v);
    if (!ParseNumber(type, 255, v)) return Fail("--type needs a number 0-255");
    cfg.type = static_cast<std::uint8_t>(v);
    if (!panelsim::ParseStarterVersion(starter, cfg.starter.version))
        return Fail("--starter needs a version like 5.2, 0 or 0x52");
    if (!ParseNumber(starterLang, 255, v)) return Fail("--starter-lang needs a number 0-255");
    cfg.starter.language = static_cast<std::uint8_t>(v);
    if (!digits.empty()) {
        if (digits.size() != 2) return Fail("--starter-digits needs two characters");
        cfg.starter.digit1 = digits[0];
        cfg.starter.digit2 = digits[1];
    }
    cfg.starter.badSum = badSum;
    if (!reg.empty() && !panelsim::RegFromMaskText(reg, cfg.starter.reg))
        return Fail("--reg needs 16 hexadecimal digits");
    if (!ParseNumber(speedAnswer, 255, v)) return Fail("--speed-answer needs a number 0-255");
    cfg.speedAnswer = static_cast<std::uint8_t>(v);
    if (!ParseNumber(handshakeFault, 255, v)) return Fail("--handshake-fault needs a number 0-255");
    cfg.handshakeFault = static_cast<std::uint8_t>(v);
    cfg.handshakeFaultCount = static_cast<int>(handshakeFaultCount);
    cfg.silentAfter = silentAfter;
    cfg.powerCut.atRequest = powerCutAt;
    cfg.powerCut.percent = powerCutPercent;
    cfg.strictWrites = strictWrites;
    cfg.starterAreaWritable = starterAreaWritable;
    for (const auto& r : refuse) {
        unsigned long op = 0, code = 0;
        if (!ParsePair(r, 255, 255, op, code)) return Fail("--refuse needs OPCODE=CODE, e.g. 0x61=0x93");
        cfg.refuse[static_cast<std::uint8_t>(op)] = static_cast<std::uint8_t>(code);
    }
    for (const auto& s : stuck) {
        unsigned long a = 0, value = 0;
        if (!ParsePair(s, 0x7FFFF, 255, a, value)) return Fail("--stuck needs ADDR=VALUE, e.g. 0x12345=0x00");
        cfg.stuck[static_cast<std::uint32_t>(a)] = static_cast<std::uint8_t>(value);
    }
    cfg.eraseMs = eraseMs;
    cfg.writeMs = writeMs;
    cfg.answerMs = answerMs;
    if (!stUnlock.empty()) {
        if (stUnlock.size() != 8 || !ParseNumber("0x" + stUnlock, 0xFFFFFFFFul, v))
            return Fail("--st-unlock needs 8 hexadecimal digits");
        for (int i = 0; i < 4; ++i) cfg.st.unlock[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }

    if (!stVersion.empty() && !panelsim::ParseStVersion(stVersion, cfg.st.programVersion))
        return Fail("--st-version needs a text like 1.05 2021-03-04");
    if (!stStarterVersion.empty() && !panelsim::ParseStVersion(stStarterVersion, cfg.st.starterVersion))
        return Fail("--st-starter-version needs a text like 1.03 2019-05-10");
    if (stFsk.size() == 2) {
        cfg.st.fskPlus = static_cast<std::uint8_t>(stFsk[0]);
        cfg.st.fskMinus = static_cast<std::uint8_t>(stFsk[1]);
    }
    for (const auto& s : stStuck) {
        unsigned long a = 0, value = 0;
        if (!ParsePair(s, 0x27FFF, 255, a, value)) return Fail("--st-stuck needs ADDR=VALUE, e.g. 0x9000=0x00");
        cfg.st.stuck[static_cast<std::uint32_t>(a)] = static_cast<std::uint8_t>(value);
    }
    cfg.st.optionsStuck = stOptionsStuck;
    cfg.st.eraseMs = stEraseMs;

    panelsim::Panel panel(cfg);
    std::string error;
    if (!statePath.empty() && std::filesystem::exists(statePath) && !panelsim::LoadState(panel, statePath, error))
        return Fail(error + " (the file is left as it is)");
    if (!program.empty() && !panelsim::LoadProgramFile(panel, program, error)) return Fail(error);
    if (!settingsPath.empty() && !panelsim::LoadSettingsFile(panel, settingsPath, error)) return Fail(error);

    panelsim::LinkConfig lc;
    lc.lineTiming = lineTiming;
    lc.faults = {noise, drop, seed};
    panelsim::LinkEngine engine(panel, lc);

    // The pseudo-terminal and its alias.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return Fail(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    const char* slaveName = ptsname(master);
    if (!slaveName) return Fail("cannot name the pseudo-terminal");
    const std::string slavePath = slaveName;
    {
        // 9600 8N1 raw until the host sets its own.
        const int s = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (s >= 0) {
            termios t{};
            if (tcgetattr(s, &t) == 0) {
                cfmakeraw(&t);
                cfsetispeed(&t, B9600);
                cfsetospeed(&t, B9600);
                tcsetattr(s, TCSANOW, &t);
            }
            close(s);
        }
    }
    std::error_code ec;
    const std::filesystem::path link(linkPath);
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) {
        std::filesystem::remove(link, ec);  // an alias left by an earlier run
    } else if (std::filesystem::exists(link, ec)) {
        close(master);
        return Fail(linkPath + " exists and is not a symbolic link; not replaced");
    }
    std::filesystem::create_symlink(slavePath, link, ec);
    if (ec) {
        close(master);
        return Fail("cannot create " + linkPath + ": " + ec.message());
    }

    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = OnUser1;
    sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = OnUser2;
    sigaction(SIGUSR2, &sa, nullptr);

    std::cout << "ready " << linkPath << std::endl;

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> pending;  // answer bytes the pseudo-terminal did not take yet
    bool hostOpen = true;
    std::uint32_t hostBaud = 0;
    std::uint8_t buf[4096];
    // The host's bit rate as its terminal settings say now.
    auto followHostSpeed = [&](std::int64_t at) {
        termios mt{};
        const std::uint32_t baud = tcgetattr(master, &mt) == 0 ? BaudOf(cfgetospeed(&mt)) : 0;
        if (baud != hostBaud) {
            hostBaud = baud;
            engine.SetHost(true, hostBaud, 'N', at);
        }
    };
    while (!gStop) {
        std::int64_t now = NowUs(start);
        if (gPowerUp) {
            gPowerUp = 0;
            if (!panel.Powered()) panel.PowerUp(now);
        }
        if (gEnterStarter) {
            gEnterStarter = 0;
            panel.EnterStarter();
        }
        if (hostOpen) followHostSpeed(now);
        engine.Advance(now);
        const auto out = engine.TakeAll();
        pending.insert(pending.end(), out.begin(), out.end());
        if (!pending.empty()) {
            const ssize_t w = write(master, pending.data(), pending.size());
            if (w > 0) pending.erase(pending.begin(), pending.begin() + w);
        }
        if (exitAfterRestart && panel.Mode(now) == panelsim::PanelMode::Program) break;

        // Sleep to the next timed event of the line to the microsecond: a
        // whole-millisecond poll would delay every answer by up to 1 ms.
        std::int64_t timeoutUs = 50000;
        if (auto next = engine.NextEventUs()) timeoutUs = std::clamp<std::int64_t>(*next - now, 0, 50000);
        if (!pending.empty()) timeoutUs = std::min<std::int64_t>(timeoutUs, 5000);
        const timespec ts{static_cast<time_t>(timeoutUs / 1000000), static_cast<long>((timeoutUs % 1000000) * 1000)};
        pollfd pfd{master, POLLIN, 0};
        const int r = ppoll(&pfd, 1, &ts, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        now = NowUs(start);
        if (pfd.revents & POLLHUP) {
            // No host has the port open: wait for one without spinning.
            if (hostOpen) {
                hostOpen = false;
                engine.SetHost(false, hostBaud, 'N', now);
            }
            pending.clear();
            ::usleep(20000);
            continue;
        }
        if (!hostOpen) {
            hostOpen = true;
            hostBaud = 0;  // taken afresh at the top of the loop
            continue;
        }
        if (pfd.revents & POLLIN) {
            // The host may have set its speed just before writing.
            followHostSpeed(now);
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) engine.HostWrite(buf, static_cast<std::size_t>(n), now);
        }
    }

    const std::int64_t end = NowUs(start);
    engine.Advance(end);
    int rc = 0;
    if (!statePath.empty() && !panelsim::SaveState(panel, statePath, error)) rc = Fail(error);
    if (!dumpSettingsPath.empty() && !panelsim::DumpSettingsFile(panel, dumpSettingsPath, error)) rc = Fail(error);
    if (!reportPath.empty()) {
        panelsim::Expected expected;
        if (!expectPath.empty()) panelsim::ReadExpected(expectPath, expected);
        const auto report = panelsim::BuildReport(panel, &engine, expectPath.empty() ? nullptr : &expected, end);
        if (!panelsim::WriteReport(report, reportPath, error)) rc = Fail(error);
    }
    // Remove the alias when it is still ours.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec)) &&
        std::filesystem::read_symlink(link, ec) == slavePath)
        std::filesystem::remove(link, ec);
    close(master);
    return rc;
}

#pragma once
// Whole unattended sessions against the in-process panel under faults, and
// the panel's own memory as the judge of what each session reported.
//
// A bench is one emulated panel on COM1 behind a virtual serial link with
// virtual time; every session on it gets a fresh context, as a new run of the
// program would. Scenarios name the panel and the firmware file; a session
// is replayed from its scenario name, its fault rate and its seed (line
// noise) or its scenario, request number and share (power cut).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Panel.h"
#include "VirtualLink.h"
#include "cax/CaxFile.h"
#include "platform/SerialPort.h"
#include "support/ForwardingPort.h"
#include "support/TestSupport.h"

namespace velmor::sweep {

// A panel and the firmware file a technician updates it with.
struct Scenario {
    std::string name;
    std::string what;
    panelsim::PanelConfig panel;
    cax::SynthParams file;       // the file given on the command line
    cax::SynthParams installed;  // the program the panel carries
    bool installFileSt = false;  // the ST already holds the file's ST program
    bool fillSettings = false;   // settings memories with content for the conversions
    bool codesRestart = false;   // the command line asks for the communication codes restart
    int expectedCode = 6;        // exit code (bits 0-7) of the clean session
};

const std::vector<Scenario>& Scenarios();
const Scenario* FindScenario(const std::string& name);
std::string ScenarioNames();  // "b4, a4s-conv, ..."

// The firmware file of a scenario, written once per process.
struct FirmwareFile {
    std::string path;
    cax::Contents contents;
};
const FirmwareFile& FileFor(const Scenario& s);

// A serial port in front of another that garbles what goes through it: with
// the given chance per byte, in either direction, a burst of 1-8 bytes is
// replaced by random values (a garbled answer or request), or, towards the
// host, a spurious byte appears before the real one.
// Its onWrite sees every write before it is garbled (the reference run's
// request log, a test's one targeted fault); its onRead every byte the host
// reads, before garbling.
class GarblingPort : public test::ForwardingPort {
public:
    using ForwardingPort::ForwardingPort;

    void Configure(double rate, std::uint32_t seed) {
        rate_ = rate;
        rng_.seed(seed);
        pending_.clear();
        burst_ = 0;
        readGap_ = NextGap();
        writeGap_ = NextGap();
    }
    std::uint64_t garbled = 0;  // events caused

    bool Open(const std::string& name, std::uint32_t baud, char parity) override;
    void Close() override;
    std::size_t BytesWaiting() override { return inner_.BytesWaiting() + pending_.size(); }
    bool ReadByte(std::uint8_t& b) override;
    bool Write(const std::uint8_t* data, std::size_t count) override;
    bool WaitReadable(std::uint32_t ms) override { return !pending_.empty() || inner_.WaitReadable(ms); }

private:
    // Bytes up to the next event: one draw per event rather than per byte.
    std::uint64_t NextGap() {
        if (rate_ <= 0.0) return UINT64_MAX;
        return static_cast<std::uint64_t>(std::geometric_distribution<std::int64_t>(rate_)(rng_));
    }
    static bool Due(std::uint64_t& gap) {
        if (gap == 0) return true;
        if (gap != UINT64_MAX) --gap;
        return false;
    }
    std::uint8_t RandomByte() { return static_cast<std::uint8_t>(rng_() & 0xFF); }
    double rate_ = 0.0;
    std::mt19937 rng_{1};
    std::vector<std::uint8_t> pending_;  // real bytes held back behind a spurious one
    int burst_ = 0;                      // host-bound bytes still to garble
    std::uint64_t readGap_ = UINT64_MAX, writeGap_ = UINT64_MAX;
};

// What one session left behind.
struct SessionResult {
    int exitCode = 0;
    std::vector<std::string> lines;  // status list: titles and statuses in order
    std::string lastTitle;           // the line the session ended on
    bool conversionError = false;    // a conversion line got "ERROR"
    std::uint32_t virtualMs = 0;     // virtual time the session took
    std::uint32_t readBackPages = 0; // pages the verifications read back (the run's record)
    std::string readBackWhy;
};

// The panel's memory before a session (to tell whether it wrote anything).
struct Snapshot {
    std::vector<std::uint8_t> flash, st, settings[2];
    std::uint8_t protection = 0;
    std::array<std::uint8_t, 14> options{};
    std::uint64_t writeRequests = 0;  // erases, page writes and settings writes carried out so far
    std::uint64_t unerasedWrites = 0; // page writes so far that needed a bit to go from 0 to 1
    bool Same(const panelsim::Panel& p) const;
};

// The panel's state as the judge sees it after a session.
struct Verdict {
    bool completed = false;  // exit code 5 or 6
    // Why the panel is not as a complete update leaves it (main flash, ST,
    // Starter, settings sums), or why the exit code is not the right one.
    std::vector<std::string> problems;
    bool badFailureCode = false;  // a failure whose exit code is not 0-4
    // Page writes of this session that needed a bit to go from 0 to 1 (a
    // page not erased first): NOR flash cannot do that, so whatever the
    // session reported, it wrote bytes the page does not hold. A fault of
    // the session, completed or not; also the first of the problems.
    std::uint64_t unerasedWrites = 0;
    // Findings not counted against a completed session unless the judge is
    // strict: the settings differ from those of a clean update, the FSK
    // values differ from those the ST held before.
    bool settingsDiffer = false;
    bool fskChanged = false;
    bool FalseSuccess() const { return completed && !problems.empty(); }
    bool Good() const { return completed && problems.empty(); }
    // Everything the sweep counts as a fault of the session.
    bool Fault() const { return FalseSuccess() || badFailureCode || unerasedWrites > 0; }
};

// The reference of a scenario: a clean session on a fresh panel.
struct Reference {
    int exitCode = 0;
    std::vector<std::uint8_t> settings[2];
    std::uint32_t requests = 0;         // valid requests the panel understood
    std::vector<std::uint8_t> opcodes;  // of each of them, in order
    std::vector<std::string> stages;    // the status line each came on
    std::vector<std::string> lines;
    std::uint32_t virtualMs = 0;
    std::vector<std::string> problems;  // the judge on the reference itself (must be empty)
};
const Reference& ReferenceFor(const Scenario& s);

class Bench {
public:
    explicit Bench(const Scenario& s, const panelsim::PowerCutConfig& cut = {});
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Line faults for the next sessions: `rate` errors per byte in each
    // direction, shared out between bit errors, lost bytes and garbled bursts.
    void SetLineFaults(double rate, std::uint32_t seed);
    // One unattended Program session as the command line runs it.
    SessionResult RunSession(std::uint32_t seed);
    // The judge. `strict`: the settings must equal the clean reference and
    // the FSK values must be kept (a session that started on an untouched
    // panel); otherwise those are recorded as findings.
    Verdict Judge(const SessionResult& r, const Snapshot& before, bool strict) const;
    Snapshot Take() const;
    // The technician's way back after a failed session or a power cut: power
    // off (if still on) and on, let it boot, and start the Starter from the
    // program's service menu when the program runs. Returns the mode the
    // panel booted into.
    panelsim::PanelMode PowerCycle();
    // Starts the Starter whatever runs (a technician with a way to force it).
    void ForceStarter();
    std::int64_t NowUs() { return link.NowUs(); }

    const Scenario& scenario;
    const FirmwareFile& file;
    panelsim::Panel panel;
    test::VirtualClock clock;
    panelsim::VirtualSerialLink link;
    GarblingPort port;
    panelsim::Reg reg{};  // the REG record the Starter carries at the start
    std::array<std::uint8_t, 2> fskAtStart{};
    int sessions = 0;
    const std::string* currentTitle = nullptr;  // the status line of the running session
    bool noisyLine = false;  // line faults are set for the sessions
    bool readBack = false;   // the sessions run with VELMOR_READBACK=1
};

// Fills both settings memories with content the conversions act on, the
// page sums sealed (deterministic per panel type).
void FillSettings(panelsim::Panel& panel);

// ------------------------------------------------------------ line noise

struct NoiseCase {
    std::string scenario;
    double rate = 0.0;
    std::uint32_t seed = 0;
};

struct NoiseOutcome {
    NoiseCase c;
    SessionResult result;
    Verdict verdict;
    // A failed session: a session on a clean line afterwards completed
    // right; `updaterWaits` when the panel then booted into the Starter
    // updater and only a forced Starter let that session reach it.
    bool recovered = true;
    bool updaterWaits = false;
    std::string recoveryProblem;
    bool needlessStarterUpdate = false;  // the Starter was replaced though the clean session keeps it
    std::uint64_t lineErrors = 0;  // bit errors, lost bytes and garbled bursts
};

NoiseOutcome RunNoiseCase(const NoiseCase& c);
std::string ReplayCommand(const NoiseCase& c);

// ------------------------------------------------------------ power cuts

struct CutCase {
    std::string scenario;
    long request = 0;
    int percent = -1;
};

enum class CutEnd {
    NoCut,                  // the session never reached that request
    Recovered,              // a later session completed with the panel right
    // The panel boots into the Starter updater, which waits for a switch
    // request no session sends: no session reaches it. Forcing the Starter
    // (EnterStarter while the updater runs) then lets a session recover it
    // (UpdaterWaits), or lands in a Starter area a cut switch left broken
    // (StarterBroken).
    UpdaterWaits,
    StarterBroken,
    Unrecoverable,          // anything else: no session brings it back
};
const char* CutEndName(CutEnd e);

struct CutOutcome {
    CutCase c;
    CutEnd end = CutEnd::NoCut;
    panelsim::PowerCutRecord cut;  // what the panel says happened
    std::string stage;             // the status line the cut session was on
    int cutSessionCode = 0;        // exit code of the session the power went in
    std::vector<int> recoveryCodes;
    panelsim::PanelMode bootMode = panelsim::PanelMode::Dead;
    // What was wrong when 5/6 was reported, and the faults of any session:
    // a failure code out of range, page writes into unerased flash.
    std::vector<std::string> falseSuccesses;
    bool settingsDiffer = false;
    bool fskChanged = false;
    std::string detail;
    std::vector<std::vector<std::string>> log;  // status list of each session
};

CutOutcome RunCutCase(const CutCase& c);
std::string ReplayCommand(const CutCase& c);
// Percentages worth trying for a request of this opcode: before it, inside
// its work and with only its answer lost.
std::vector<int> CutPercents(std::uint8_t opcode);
// The requests (numbered from 1) of the reference session's Starter update,
// with the first request after it; nullopt when it has none.
std::optional<std::pair<long, long>> StarterUpdateRange(const Reference& ref);
// The requests of the reference session's communication codes restart (its
// line, the main flash verified again and the Starter area check under it
// included), and of the Starter area check before the restart (the 128
// block checks before the first request of "Restarting panel").
std::optional<std::pair<long, long>> CodesRestartRange(const Reference& ref);
std::optional<std::pair<long, long>> StarterAreaCheckRange(const Reference& ref);

}  // namespace velmor::sweep

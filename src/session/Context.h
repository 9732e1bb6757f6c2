#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "components/RSPort.h"
#include "protocol/PanelLink.h"
#include "editions/Edition.h"
#include "firmware/CheckValues.h"
#include "firmware/FileState.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "platform/Window.h"
#include "service/Settings.h"
#include "session/Options.h"
#include "session/Outcomes.h"
#include "session/RunRecord.h"

namespace velmor {


// What the run works from: the edition, the settings, the options and the
// requests made of them, the firmware file and its image buffers.
struct Inputs {
    explicit Inputs(const Edition& e);
    // The command line's options, and the requests they start.
    void SetOptions(const Options& o) {
        options = o;
        requests = RunRequests::From(o);
    }

    const Edition& edition;
    Settings settings;
    Options options;
    RunRequests requests;
    FileState file;
    Bytes image;    // firmware image buffer, 512 KiB
    Bytes stImage;  // ST image buffer
    // The verification reads every page back and compares it byte by byte,
    // on a clean line as well (VELMOR_READBACK=1, taken at start-up).
    bool readBackAsked = false;
};

// What the session learns of the panel.
struct PanelState {
    std::uint8_t flashChip = 0;
    std::uint8_t panelType = 0;
    std::uint8_t starterLanguage = 0;
    std::string programVersion;
    std::string programText;
    std::uint8_t programLanguage = 0;
    std::uint8_t beta = 0;
    bool isOrvik = false;
    RegRecord reg{};
    bool regRewrite = false;
    std::uint32_t regMaskLetter = 0;
};

// Where the permission exchange of a Starter update finds its server.
enum class PermissionEndpoint : std::uint8_t {
    Settings = 0,  // the built-in endpoint of the settings
    IssFile = 1,   // "ISS.txt" beside the program, when usable
};

// What the session decided, cleared at every session start.
struct Decisions {
    bool unattended = false;
    bool portReady = false;
    // The port opened at some link speed in this session.
    bool portOpenedOnce = false;
    bool programsEqual = false;
    // The main flash is programmed in full, whatever the programs compare.
    bool forcedProgramming = false;
    // Something in the panel was written (exit code 6, not 5).
    bool panelWritten = false;
    PermissionEndpoint permissionEndpoint = PermissionEndpoint::Settings;
    int sectorsRewritten = 0;  // main flash sectors written again after a block differed
    // A Starter updater in the program area, left by a Starter update that
    // never finished: sector 0 looked at in this session; an updater met
    // there (it answered the switch request, or sector 0 holds one) that this
    // session has not replaced yet; the ST-only option set aside for this
    // session because of it.
    bool updaterSought = false;
    bool updaterInPanel = false;
    bool stOnlySetAside = false;
    // The block check values of the Starter area (0x70000-0x7FFFF, 128
    // blocks) as the last Starter check read it whole and found it good;
    // empty when this session did not. A session that wrote compares the
    // area with them before the restart.
    std::vector<CheckValues> starterArea;
    // The communication codes restart ran in this session.
    bool codesRestarted = false;
};

// What the operator asks while a session runs (Stop, Ctrl+S; Esc and Enter
// in service mode).
struct OperatorRequests {
    bool stop = false;
    bool skipStarterCheck = false;    // Esc
    bool forceStarterUpdate = false;  // Enter
};

// The one process-wide context: the platform peers, the inputs, what the
// session learned and decided, and the operator's requests. The application
// owns one; tests make one per case.
struct Context {
    Context(Window& w, Clock& c, SerialPort& s, TcpClient& t, const Edition& e);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The window given, with its status list kept aside for the run's record
    // (and the terminal echo); `window` is this one.
    StatusMirror statusList;

    // The platform peers.
    Window& window;
    Clock& clock;
    SerialPort& serial;
    TcpClient& tcp;

    Inputs input;
    PanelState panel;
    Decisions decisions;
    OperatorRequests asked;
    // The Program command (or an unattended run) rather than Test; set by
    // the shell before each session.
    bool programMode = false;

    TAMRSPort rs;  // the port component's serial half (AMRS)
    // The conversation with the panel: buffers, link speed state, the
    // Starter's version byte, session tag and write-failure flag.
    PanelLink link{rs, clock, asked.stop};

    // The process: its exit code, the BLG flag of the last identification
    // decoded (the file's, then the panel's), the service mode answer kept
    // for the whole run, the permission request identifier (12 bytes once
    // made) and the random numbers.
    int exitCode = 0;
    bool blgFlag = false;
    bool serviceModeTested = false;
    bool serviceMode = false;
    std::string permissionId;

    // The record of the run's sessions (shell/RunEnd writes it).
    RunRecord record;

    std::mt19937 rng{0};
    // A random number 0..n-1 (n > 0).
    std::uint32_t Random(std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
    }
    void SeedRandom() { rng.seed(clock.NowMs()); }
};

// The ST-only option as this session applies it: set aside for a session
// that must replace a Starter updater.
inline bool StOnly(const Context& ctx) { return ctx.input.options.stOnly && !ctx.decisions.stOnlySetAside; }

}  // namespace velmor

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
#include "firmware/FileState.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "platform/Window.h"
#include "service/Settings.h"
#include "session/Outcomes.h"

namespace velmor {


using RegRecord = std::array<std::uint8_t, 12>;


// Command-line options read by the session.
struct Options {
    bool regOptionGiven = false;
    RegRecord requestedReg{};
    bool overwrite = false;
    bool commCodes = false;       // communication-codes flag
    bool convertToB4 = false;
    bool convertToB5 = false;
    bool convertEdition = false;  // edition conversion request
    bool stOnly = false;
    bool fskSkip = false;
    bool fskOption = false;       // FSK option flag
    std::uint8_t fskPlus = 0;     // +FSK value
    std::uint8_t fskMinus = 0;    // -FSK value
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

// The one process-wide context: session state, options, buffers and the
// platform interfaces. The application owns one; tests make one per case.
struct Context {
    Context(Window& w, Clock& c, SerialPort& s, TcpClient& t, const Edition& e);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Window& window;
    Clock& clock;
    SerialPort& serial;
    TcpClient& tcp;
    const Edition& edition;
    Settings settings;

    TAMRSPort rs;  // the port component's serial half (AMRS)

    int exitCode = 0;
    bool stopFlag = false;
    // The conversation with the panel: buffers, link speed state, the
    // Starter's version byte, session tag and write-failure flag.
    PanelLink link{rs, clock, stopFlag};
    bool unattended = false;
    bool programMode = false;
    bool portReady = false;

    Options options;
    FileState file;
    PanelState panel;
    bool blgFlag = false;

    bool programsEqual = false;
    bool forcedProgramming = false;
    std::uint8_t permissionKind = 0;
    bool panelChanged = false;
    int sectorsRewritten = 0;  // main flash sectors written again after a block differed
    bool skipStarterCheck = false;    // Esc, service mode
    bool forceStarterUpdate = false;  // Enter, service mode

    // A Starter updater in the program area, left by a Starter update that
    // never finished (cleared at session start): sector 0 looked at in this
    // session; an updater met there (it answered the switch request, or
    // sector 0 holds one) that this session has not replaced yet; the
    // ST-only option cleared for this session because of it, set again by
    // the next session start.
    bool updaterSought = false;
    bool updaterInPanel = false;
    bool stOnlySetAside = false;

    std::string permissionId;  // 12 bytes once made

    bool serviceModeTested = false;
    bool serviceMode = false;

    Bytes image;    // firmware image buffer, 512 KiB
    Bytes stImage;  // ST image buffer

    std::mt19937 rng{0};
    // A random number 0..n-1 (n > 0).
    std::uint32_t Random(std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
    }
    void SeedRandom() { rng.seed(clock.NowMs()); }
};

}  // namespace velmor

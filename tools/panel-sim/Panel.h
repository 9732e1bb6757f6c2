#pragma once
// The emulated CORVANT panel: its Starter (the boot loader that speaks the
// framed protocol on the serial line), the 512 KiB NOR main flash with the
// Starter area at 0x70000, the two settings memories, the ST microcontroller
// and the keypad display. The panel is fed the bytes its UART receives and
// hands back answer frames; the line itself (speeds, timing, line faults) is
// LinkEngine's.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "StMicro.h"
#include "StarterArea.h"

namespace panelsim {

// Where the power goes. Requests are numbered from 1 in the order the panel
// understood them (valid frames only, in every mode that listens).
struct PowerCutConfig {
    long atRequest = -1;  // -1: no cut
    // How far the work of that request got when the power went:
    //  -1      before it is carried out (nothing of it happens);
    //  0-100   the share done of a sector erase (the sector is left partly
    //          erased), a page write or reserved page write (the page partly
    //          programmed) or, for an accepted switch request, of the Starter
    //          switch that follows its answer (sector 7 partly erased or the
    //          new Starter partly written). Any other request is carried out
    //          and its answer lost.
    int percent = -1;
};

struct PanelConfig {
    std::uint8_t chip = 5;             // flash chip code (identify answer)
    std::uint8_t type = 3;             // panel type code (identify answer)
    StarterSpec starter;               // the Starter a fresh panel carries
    // Data byte of the speed change answer: 0 -> the panel goes to 115200,
    // 1 -> 57600, anything else is answered and the speed stays.
    std::uint8_t speedAnswer = 0;
    // Data byte 0 of the handshake answer for the first handshakeFaultCount
    // handshakes (-1: all of them); 0 = no fault.
    std::uint8_t handshakeFault = 0;
    int handshakeFaultCount = -1;
    // A power cut: after this many valid requests nothing is answered any
    // more (-1: never). The same as powerCut at request silentAfter + 1,
    // before it is carried out.
    long silentAfter = -1;
    PowerCutConfig powerCut;
    // A page write that would need a bit to go from 0 to 1 (a page not
    // erased first) is always counted; with strictWrites it is refused with
    // 0x93 and nothing of the page is programmed.
    bool strictWrites = false;
    // The Starter refuses page writes into its own area (0x70000-0x7FFFF)
    // unless this is set: a real Starter may not guard it, and a page write
    // garbled in its address then lands there.
    bool starterAreaWritable = false;
    // Opcodes answered with the given code (0x93, 0x94, ...) instead of
    // being carried out.
    std::map<std::uint8_t, std::uint8_t> refuse;
    // Flash bytes stuck at a value: neither erase nor programming changes them.
    std::map<std::uint32_t, std::uint8_t> stuck;
    std::uint32_t answerMs = 1;        // time to a normal answer
    std::uint32_t eraseMs = 1;         // extra time of a sector erase
    std::uint32_t writeMs = 1;         // extra time of a page write
    std::uint32_t restartMs = 200;     // from the restart answer to the program running
    std::uint32_t switchMs = 300;      // the Starter update copying the new Starter
    std::uint32_t ctsPulseMs = 500;    // the program raises CTS this long after a restart
    // Silence in the middle of a request after which the Starter drops the
    // partial frame (0: never).
    std::uint32_t frameGapMs = 100;
    StConfig st;
    // The panel type a newly switched-in Starter makes of the panel, given
    // the 8 KiB of the new Starter; -1 keeps the type. Unset: the emulator
    // image descriptor decides (StarterTypeRule).
    std::function<int(const std::uint8_t* starter)> starterImageType;
};

enum class PanelMode {
    Starter,     // the boot loader answers requests
    Restarting,  // between the restart answer and the program running
    Program,     // the panel's own program runs; it does not speak the protocol
    Updater,     // a Starter image in the program area answers the switch
    Switching,   // the new Starter is being copied into place
    Dead,        // power cut: nothing is answered until the power returns
    Broken,      // the technician started a Starter whose area is not whole
                 // (a switch cut short): nothing is answered until the power
                 // is cycled
};
const char* ModeName(PanelMode m);

// The panel type a Starter with an emulator image descriptor makes of a
// board of type `type`: a B5 Starter makes a CORVANT B5 (8), a standard one
// makes a B5 a B4 (7) again; other boards keep their model, and so does any
// board when the Starter carries no descriptor.
std::uint8_t StarterTypeRule(const std::uint8_t* starter, std::uint8_t type);

// An answer frame ready to leave and what the panel does once it is out.
struct Answer {
    std::vector<std::uint8_t> wire;  // N, code, data, S, X
    std::uint32_t busyMs = 0;        // processing time before the first byte
};

struct DisplayState {
    std::string line1, line2;
    int mode = 0;        // 0x73 / 0x74 of the two-line form, 0 otherwise
    std::uint64_t updates = 0;
};

// A power cut as it happened.
struct PowerCutRecord {
    long request = 0;          // valid request number; 0 = between requests
    std::uint8_t opcode = 0;   // of that request
    int percent = -1;          // as configured (-1: before the request)
    std::string where;         // "before the request", "sector erase", "page write", ...
    std::string effect;        // what the flash was left holding
    std::uint32_t from = 0, to = 0;  // flash range left half done (from == to: none)
};

struct PanelStats {
    std::map<std::uint8_t, std::uint64_t> requests;  // valid requests by opcode
    std::map<std::uint8_t, std::uint64_t> answers;   // answers by answer code
    std::uint64_t badFrames = 0;   // frames whose check bytes or end byte were wrong
    std::uint64_t ignored = 0;     // valid requests not answered (silent modes)
    std::uint64_t droppedBusy = 0; // bytes that came while the panel was busy
    std::uint64_t restarts = 0;
    std::uint64_t starterUpdates = 0;
    // Switch requests the updater refused: wrong pattern, its copy at
    // 0x60000 not the same, an image for another flash chip.
    std::uint64_t switchesRefused = 0;
    std::uint64_t pageWrites = 0, reservedWrites = 0, erases = 0;
    // Page writes (reserved ones included) that would need a bit to go from
    // 0 to 1, the bytes concerned, the first such address, and how many of
    // those writes were refused (strictWrites).
    std::uint64_t unerasedWrites = 0, unerasedBytes = 0, refusedWrites = 0;
    std::optional<std::uint32_t> firstUnerased;
    std::uint64_t powerCuts = 0, powerUps = 0;
};

class Panel {
public:
    explicit Panel(const PanelConfig& cfg = {});

    // --- the UART side (times in microseconds of the line) ---
    // One byte received by the panel. Returns the answer when it completes a
    // valid request.
    std::optional<Answer> Receive(std::uint8_t byte, std::int64_t nowUs);
    // The last answer has left the UART: speed change, restart and switch
    // take effect here.
    void AnswerSent(std::int64_t nowUs);
    // Bit rate of the panel's UART now.
    std::uint32_t Baud(std::int64_t nowUs);
    // CTS as the host sees it (the program raises it for a while after a
    // restart).
    bool Cts(std::int64_t nowUs);
    PanelMode Mode(std::int64_t nowUs);

    // The technician starts the Starter from the service menu: Starter mode
    // at 9600 bit/s, session tag forgotten. On a panel without power the
    // power returns first. When the Starter area is not whole (a switch was
    // cut short) the jump lands in broken code: the panel answers nothing
    // (Broken) until the power is cycled.
    void EnterStarter();
    // The power goes now, between requests (or inside a Starter switch that
    // is under way: the switch is left as far as it got).
    void PowerOff(std::int64_t nowUs);
    // The power returns with the flash, settings and ST memory as they were
    // left; everything else is lost (speed, session tag, display, a frame
    // half received). The panel boots as after a restart: an updater image
    // at 0 with its copy at 0x60000 runs and waits for the switch request,
    // otherwise the panel's program starts (CTS pulse) and the technician
    // may start the Starter.
    void PowerUp(std::int64_t nowUs);
    bool Powered() const { return mode_ != PanelMode::Dead; }
    // False after a Starter switch that was cut short: the Starter area
    // holds neither the old Starter nor the whole new one.
    bool StarterWhole() const { return starterWhole_; }
    void SetStarterWhole(bool whole) { starterWhole_ = whole; }
    const std::vector<PowerCutRecord>& PowerCuts() const { return cuts_; }
    // How often the host wrote the 256-byte page at `address` (page writes
    // and reserved page writes carried out whole, since the panel was made).
    std::uint32_t PageWriteCount(std::uint32_t address) const { return pageWriteCount_[address / 256]; }

    // --- memory ---
    std::vector<std::uint8_t> flash;   // 512 KiB
    std::vector<std::uint8_t> settings[2];
    StMicro st;

    std::uint8_t Chip() const { return chip_; }
    std::uint8_t Type() const { return type_; }
    std::uint8_t StarterVersion() const { return starterVersion_; }
    void SetIdentity(std::uint8_t chip, std::uint8_t type, std::uint8_t starterVersion);
    std::uint8_t StarterLanguage() const { return flash[kStarterBase + kLanguageOffset]; }
    Reg StarterReg() const;
    bool StarterSumOk() const;
    std::string StarterDigits() const;
    const std::array<std::uint8_t, 4>& Tag() const { return tag_; }
    const DisplayState& Display() const { return display_; }
    const PanelStats& Stats() const { return stats_; }
    const PanelConfig& Config() const { return cfg_; }
    PanelConfig& MutableConfig() { return cfg_; }

    // Puts a firmware file's main image (up to 0x60000 bytes) into the flash
    // as programming would (no erase first: the bytes are taken as they are).
    void LoadMainImage(const std::vector<std::uint8_t>& image);
    // Applies the stuck bytes to the flash (after any change).
    void ApplyStuck();

    // The reserved-page rule: for Starters 0x21 and later, the first 8 KiB
    // of every 64 KiB bank except the first are not written with data; a
    // reserved page write copies the page at the same offset of bank 0.
    static bool IsReservedPage(std::uint32_t address);
    static std::uint8_t EraseOpcode(std::uint8_t sv);
    static std::uint8_t WriteOpcode(std::uint8_t sv);
    static std::uint8_t ReservedOpcode(std::uint8_t sv);

private:
    enum class Rx { Hunt1, Hunt2, Length, Body, End };
    void ResetParser() { rx_ = Rx::Hunt1; pendingFF_ = false; }
    std::optional<Answer> FrameDone(std::int64_t nowUs);
    std::optional<Answer> Execute(const std::vector<std::uint8_t>& req, std::int64_t nowUs);
    std::optional<Answer> ExecuteStarter(const std::vector<std::uint8_t>& req);
    std::optional<Answer> StarterErase(const std::vector<std::uint8_t>& req);
    std::optional<Answer> StarterPageWrite(const std::vector<std::uint8_t>& req);
    std::optional<Answer> StarterReservedWrite(const std::vector<std::uint8_t>& req);
    std::optional<Answer> StarterDisplay(const std::vector<std::uint8_t>& req);
    std::optional<Answer> StarterSettings(const std::vector<std::uint8_t>& req);
    std::optional<Answer> ExecuteUpdater(const std::vector<std::uint8_t>& req);
    Answer MakeAnswer(std::uint8_t code, const std::vector<std::uint8_t>& data, std::uint32_t extraMs = 0);
    Answer Refuse(std::uint8_t code, std::uint8_t opcode);
    void Advance(std::int64_t nowUs);
    void ProgramByte(std::uint32_t address, std::uint8_t value);
    bool UpdaterImagePresent() const;
    bool IsStuck(std::uint32_t address) const { return cfg_.stuck.count(address) != 0; }
    // Bytes of a page write that would need a 0 bit to become 1 (stuck
    // bytes left out: they are a fault of their own).
    std::uint32_t UnerasedBytes(std::uint32_t address, const std::uint8_t* data) const;
    // Counts a write to an unerased page; true when it must be refused.
    bool RefuseUnerased(std::uint32_t address, const std::uint8_t* data);
    // NOR erase and programming cut short: `share` 0..1 of the work done.
    void EraseSectorPartly(std::uint32_t sector, double share, std::uint32_t seed);
    void ProgramPagePartly(std::uint32_t address, const std::uint8_t* data, double share);
    // The Starter switch: sector 7 erased, the 8 KiB at 0 written there.
    // `share` below 1 leaves it cut short.
    void InstallStarter(double share);
    void Boot(std::int64_t nowUs);
    void LoseVolatileState();
    void CutPower(PowerCutRecord record);

    PanelConfig cfg_;
    std::uint8_t chip_ = 5, type_ = 3, starterVersion_ = 0x52;

    // Request parser.
    Rx rx_ = Rx::Hunt1;
    bool pendingFF_ = false;
    std::int64_t lastByteUs_ = 0;
    bool haveLastByte_ = false;
    std::size_t need_ = 0;                 // request bytes + S + X still to come
    std::size_t n_ = 0;                    // request length
    std::vector<std::uint8_t> body_;       // unstuffed bytes as received

    // Modes and timing.
    PanelMode mode_ = PanelMode::Starter;
    std::int64_t modeUntilUs_ = 0;         // end of Restarting / Switching
    std::int64_t busyUntilUs_ = 0;         // answer being prepared or sent
    bool answerPending_ = false;
    std::int64_t programSinceUs_ = -1;     // when the program started (CTS pulse)
    std::uint32_t baud_ = 9600;
    enum class After { None, Speed, Restart, Switch } after_ = After::None;
    std::uint32_t afterBaud_ = 0;

    std::array<std::uint8_t, 4> tag_{0xFF, 0xFF, 0xFF, 0xFF};
    DisplayState display_;
    PanelStats stats_;
    long validRequests_ = 0;
    bool silentCutDone_ = false;
    long handshakes_ = 0;
    // The request being carried out is the one the power goes in, with this
    // share of its work done; the handlers leave what they did in cutRecord_.
    std::optional<int> cutNow_;
    std::optional<PowerCutRecord> cutRecord_;
    std::optional<int> switchCut_;         // an accepted switch to be cut short
    std::int64_t switchStartUs_ = 0;
    bool starterWhole_ = true;
    std::vector<PowerCutRecord> cuts_;
    std::vector<std::uint32_t> pageWriteCount_ = std::vector<std::uint32_t>(kFlashSize / 256, 0);
};

}  // namespace panelsim

#include "Panel.h"

#include <algorithm>
#include <cstring>

#include "Settings.h"
#include "protocol/Patterns.h"
#include "starter/EmulatorImage.h"

namespace panelsim {

namespace pat = velmor::patterns;

namespace {
// These are the second byte of an answer. With kError and kBadCommand the data is the opcode of
// the request that failed.
constexpr std::uint8_t kAck = 0x91;
constexpr std::uint8_t kDone = 0x92;
constexpr std::uint8_t kError = 0x93;
constexpr std::uint8_t kBadCommand = 0x94;

template <std::size_t N>
bool HasPattern(const std::vector<std::uint8_t>& req, const std::array<std::uint8_t, N>& p) {
    // req[0] is the opcode, so the pattern starts at index 1 and nothing may follow it.
    return req.size() == N + 1 && std::equal(p.begin(), p.end(), req.begin() + 1);
}
}  // namespace

const char* ModeName(PanelMode m) {
    switch (m) {
    case PanelMode::Starter: return "starter";
    case PanelMode::Restarting: return "restarting";
    case PanelMode::Program: return "program";
    case PanelMode::Updater: return "updater";
    case PanelMode::Switching: return "switching";
    case PanelMode::Dead: return "silent";
    case PanelMode::Broken: return "broken";
    }
    return "?";
}

// Gives the model number that a Starter image reports on a board of the given type. The B5 variant
// makes it 8 whatever the board was; another variant turns 8 into 7 and leaves, say, 3 as it is.
// An image that is not an emulator image changes nothing.
std::uint8_t StarterTypeRule(const std::uint8_t* starter, std::uint8_t type) {
    namespace emu = velmor::emuimage;
    if (!emu::IsEmulatorImage(starter)) return type;
    if (starter[emu::kVariantOffset] == emu::kVariantB5) return 8;
    return type == 8 ? 7 : type;
}

Panel::Panel(const PanelConfig& cfg)
    : cfg_(cfg), chip_(cfg.chip), type_(cfg.type), starterVersion_(cfg.starter.version) {
    // Flash starts erased, with 0xFF in each byte, so pages outside the Starter area can be
    // programmed without an erase.
    flash.assign(kFlashSize, 0xFF);
    BuildStarterArea(cfg_.starter, &flash[kStarterBase]);
    for (int m = 0; m < 2; ++m) {
        settings[m].assign(kSettingsSize, 0x00);
        SealPages(settings[m], SettingsLayout(type_, m + 1));
    }
    st = StMicro(StKindForType(type_), cfg_.st);
    ApplyStuck();
}

void Panel::SetIdentity(std::uint8_t chip, std::uint8_t type, std::uint8_t starterVersion) {
    chip_ = chip;
    starterVersion_ = starterVersion;
    type_ = type;
    // The ST is replaced only when its kind changes, so its state survives a new identity of the
    // same kind.
    if (st.Kind() != StKindForType(type)) st = StMicro(StKindForType(type_), cfg_.st);
}

Reg Panel::StarterReg() const {
    Reg r;
    std::memcpy(r.data(), &flash[kStarterBase + kRegOffset], r.size());
    return r;
}

bool Panel::StarterSumOk() const {
    const std::uint8_t* a = &flash[kStarterBase];
    // The stored sum has its low byte first. The top byte is cast before the shift because 0x80 or
    // more shifted by 24 does not fit a signed int.
    const std::uint32_t stored = static_cast<std::uint32_t>(a[kSumOffset]) | (a[kSumOffset + 1] << 8) |
                                 (a[kSumOffset + 2] << 16) | (static_cast<std::uint32_t>(a[kSumOffset + 3]) << 24);
    return stored == StarterSum(a);
}

std::string Panel::StarterDigits() const {
    return std::string{static_cast<char>(flash[kStarterBase + kDigitsOffset]),
                       static_cast<char>(flash[kStarterBase + kDigitsOffset + 1])};
}

// Puts the stuck cells back to their fixed values. The routines here that change flash call it
// after writing, so a new one must do the same or stuck cells would appear to take data. Addresses
// beyond the flash are ignored.
void Panel::ApplyStuck() {
    for (const auto& [a, v] : cfg_.stuck)
        if (a < flash.size()) flash[a] = v;
}

void Panel::LoadMainImage(const std::vector<std::uint8_t>& image) {
    // A longer image is cut at the end of the main area; after a shorter one the remaining flash
    // keeps its old content.
    const std::size_t n = std::min<std::size_t>(image.size(), kMainAreaSize);
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n), flash.begin());
    ApplyStuck();
}

bool Panel::IsReservedPage(std::uint32_t address) {
    // These are the first 0x2000 bytes of each 64 KiB sector except sector 0: 0x10000 to 0x11FFF
    // is reserved, 0x12000 and 0x00100 are not. ReservedOpcode fills them with a copy of the same
    // offset in sector 0.
    return address >= kSectorSize && (address & 0xFFFF) < 0x2000;
}

// The erase opcode depends on the Starter version, and the write and reserved-page opcodes are
// derived from it. Version 0x51 erases with 0x46, writes with 0x45 and copies reserved pages with
// 0x48. The tests run from high to low, so a version between the listed ones, such as 0x40, falls
// to the next lower limit and gets 0xE6.
std::uint8_t Panel::EraseOpcode(std::uint8_t sv) {
    if (sv >= 0x52) return 0x16;
    if (sv == 0x51) return 0x46;
    if (sv == 0x50) return 0x36;
    if (sv >= 0x31) return 0xE6;
    if (sv == 0x30) return 0xD6;
    return 0x66;
}

std::uint8_t Panel::WriteOpcode(std::uint8_t sv) { return static_cast<std::uint8_t>(EraseOpcode(sv) - 1); }
std::uint8_t Panel::ReservedOpcode(std::uint8_t sv) { return static_cast<std::uint8_t>(EraseOpcode(sv) + 2); }

void Panel::Advance(std::int64_t nowUs) {
    if (mode_ == PanelMode::Restarting && nowUs >= modeUntilUs_) {
        st.Reset();
        baud_ = 9600;
        ResetParser();
        // An image at the start of flash that looks like a Starter takes over after the restart
        // instead of the normal program.
        if (UpdaterImagePresent()) {
            mode_ = PanelMode::Updater;
        } else {
            mode_ = PanelMode::Program;
            // The program counts as running from the planned end of the restart, not from this
            // call. If the restart ended at 500000 and Advance comes at 520000, a 50 ms CTS pulse
            // still ends at 550000.
            programSinceUs_ = modeUntilUs_;
        }
    }
    if (mode_ == PanelMode::Switching && nowUs >= modeUntilUs_) {
        // A switch that ran its full time is installed here in one step; until now sector 7 has
        // kept its old content.
        InstallStarter(1.0);
        mode_ = PanelMode::Starter;
        baud_ = 9600;
        tag_ = {0xFF, 0xFF, 0xFF, 0xFF};
        handshakes_ = 0;
        ResetParser();
    }
}

PanelMode Panel::Mode(std::int64_t nowUs) {
    Advance(nowUs);
    return mode_;
}

std::uint32_t Panel::Baud(std::int64_t nowUs) {
    // A restart that has ended by nowUs must be settled first, since it sets the speed back to
    // 9600.
    Advance(nowUs);
    return baud_;
}

bool Panel::Cts(std::int64_t nowUs) {
    Advance(nowUs);
    return mode_ == PanelMode::Program && nowUs >= programSinceUs_ &&
           nowUs < programSinceUs_ + static_cast<std::int64_t>(cfg_.ctsPulseMs) * 1000;
}

// Resets what a real panel keeps in RAM. Flash, settings and the identity stay. The display is
// left to the callers, which clear it only when power was really off.
void Panel::LoseVolatileState() {
    baud_ = 9600;
    tag_ = {0xFF, 0xFF, 0xFF, 0xFF};
    after_ = After::None;
    answerPending_ = false;
    busyUntilUs_ = 0;
    handshakes_ = 0;
    haveLastByte_ = false;
    st.Reset();
    ResetParser();
}

void Panel::EnterStarter() {
    // Entering from the powered-off state counts as a power-up; from a running panel the display
    // text stays.
    if (mode_ == PanelMode::Dead) {
        ++stats_.powerUps;
        display_ = {};
    }
    LoseVolatileState();
    // The service menu jumps to 0x70000. A Starter area left half written by
    // a switch cut short holds no Starter that could run: the panel hangs.
    mode_ = starterWhole_ ? PanelMode::Starter : PanelMode::Broken;
}

void Panel::Boot(std::int64_t nowUs) {
    // The same way as after a restart: the Starter area is not involved.
    mode_ = PanelMode::Restarting;
    // With a restartMs of 0 the deadline is already reached, and the Advance below finishes the
    // boot within this call.
    modeUntilUs_ = nowUs + static_cast<std::int64_t>(cfg_.restartMs) * 1000;
    Advance(nowUs);
}

void Panel::PowerUp(std::int64_t nowUs) {
    // A running switch has to go through PowerOff first, so that sector 7 gets the state it had
    // reached. Otherwise Boot would overwrite the mode and the switch would leave no trace.
    if (mode_ == PanelMode::Switching) PowerOff(nowUs);
    ++stats_.powerUps;
    display_ = {};
    LoseVolatileState();
    Boot(nowUs);
}

void Panel::PowerOff(std::int64_t nowUs) {
    // A panel that is already off gets no second record and no second count.
    if (mode_ == PanelMode::Dead) return;
    PowerCutRecord r;
    r.where = "between requests";
    r.effect = "nothing half done";
    if (mode_ == PanelMode::Switching && nowUs < modeUntilUs_) {
        // Cut inside the switch: as far as the time says.
        const double share = cfg_.switchMs == 0 ? 1.0
                                                : static_cast<double>(nowUs - switchStartUs_) /
                                                      (static_cast<double>(cfg_.switchMs) * 1000.0);
        // With a switchMs of 2000, a cut 500000 us after the start gives a share of 0.25.
        // InstallStarter then stops halfway through the erase, with the sector at 0x00 apart from
        // stuck cells.
        r.where = "Starter switch";
        r.percent = static_cast<int>(share * 100.0);
        InstallStarter(std::clamp(share, 0.0, 1.0));
        r.effect = starterWhole_ ? "new Starter installed" : "Starter area left half written";
        r.from = kStarterBase;
        r.to = kFlashSize;
    } else {
        // Outside an unfinished switch, a change that is already due is completed before the power
        // goes.
        Advance(nowUs);
    }
    CutPower(std::move(r));
}

void Panel::CutPower(PowerCutRecord record) {
    mode_ = PanelMode::Dead;
    after_ = After::None;
    answerPending_ = false;
    ++stats_.powerCuts;
    cuts_.push_back(std::move(record));
}

bool Panel::UpdaterImagePresent() const { return LooksLikeStarterImage(flash.data()); }

std::optional<Answer> Panel::Receive(std::uint8_t b, std::int64_t nowUs) {
    Advance(nowUs);
    // In the other modes bytes vanish without an answer and without being counted.
    if (mode_ != PanelMode::Starter && mode_ != PanelMode::Updater) return std::nullopt;
    // The panel is half duplex: from a complete request until AnswerSent has been called and the
    // busy time is over, incoming bytes are dropped and counted.
    if (answerPending_ || nowUs < busyUntilUs_) {
        ++stats_.droppedBusy;
        return std::nullopt;
    }
    // A gap longer than frameGapMs abandons a started frame, and the current byte is then read as
    // the possible start of a new one. A value of 0 turns the limit off. In Hunt1 no frame has
    // begun, so there is nothing to abandon.
    if (rx_ != Rx::Hunt1 && haveLastByte_ && cfg_.frameGapMs != 0 &&
        nowUs - lastByteUs_ > static_cast<std::int64_t>(cfg_.frameGapMs) * 1000) {
        ++stats_.badFrames;  // a partial frame the host gave up on
        ResetParser();
    }
    lastByteUs_ = nowUs;
    haveLastByte_ = true;

    switch (rx_) {
    case Rx::Hunt1:
        if (b == 0xFF) rx_ = Rx::Hunt2;
        return std::nullopt;
    case Rx::Hunt2:
        rx_ = b == 0xFF ? Rx::Length : Rx::Hunt1;
        return std::nullopt;
    case Rx::Length:
        // The length byte counts the bytes after the opcode and the two that follow it, with 0
        // standing for 256. A value of 1 gives a request of 4 bytes, and need_ is then 6 with S
        // and X. Both count bytes after unstuffing.
        n_ = b == 0 ? 259 : static_cast<std::size_t>(b) + 3;
        need_ = n_ + 2;
        body_.clear();
        pendingFF_ = false;
        rx_ = Rx::Body;
        return std::nullopt;
    case Rx::Body:
        // Inside the body 0xFF travels as FF 00, so an FF is held back until the next byte tells
        // what it was. The bytes FF 00 12 add FF 12 to the body.
        if (pendingFF_) {
            pendingFF_ = false;
            if (b == 0xFF) {  // an unstuffed FF FF: a new frame starts here
                ++stats_.badFrames;
                rx_ = Rx::Length;
                return std::nullopt;
            }
            if (b != 0x00) {
                ++stats_.badFrames;
                ResetParser();
                return std::nullopt;
            }
            body_.push_back(0xFF);
        } else if (b == 0xFF) {
            pendingFF_ = true;
            return std::nullopt;
        } else {
            body_.push_back(b);
        }
        if (body_.size() == need_) rx_ = Rx::End;
        return std::nullopt;
    case Rx::End:
        // The parser returns to hunting whether or not the end byte is right. FrameDone reads n_
        // and body_ after this call, so ResetParser must leave both as they are.
        ResetParser();
        if (b != 0xFF) {
            ++stats_.badFrames;
            return std::nullopt;
        }
        return FrameDone(nowUs);
    }
    return std::nullopt;
}

std::optional<Answer> Panel::FrameDone(std::int64_t nowUs) {
    // Bytes 1-3 come first, then bytes n..4 last-first, then S and X.
    std::vector<std::uint8_t> req(n_);
    for (std::size_t i = 0; i < 3; ++i) req[i] = body_[i];
    // With n_ at 5, body_[3] becomes req[4] and body_[4] becomes req[3].
    for (std::size_t k = 3; k < n_; ++k) req[n_ - 1 - (k - 3)] = body_[k];
    std::uint8_t s = 0x93, x = 0x78;
    for (std::uint8_t v : req) {
        s = static_cast<std::uint8_t>(s + v);
        x ^= v;
    }
    // A frame with a wrong S or X gets no answer. It is not counted in validRequests_ either, so
    // it does not shift the request at which a power cut is set.
    if (body_[n_] != s || body_[n_ + 1] != x) {
        ++stats_.badFrames;
        return std::nullopt;
    }
    ++validRequests_;
    ++stats_.requests[req[0]];
    // With a silentAfter of 3, requests 1 to 3 are served and the fourth cuts the power. The flag
    // limits this to one time, so the panel works again once it is powered up.
    const bool silentCut = cfg_.silentAfter >= 0 && validRequests_ > cfg_.silentAfter && !silentCutDone_;
    const bool configuredCut = cfg_.powerCut.atRequest >= 0 && validRequests_ == cfg_.powerCut.atRequest;
    if (silentCut) silentCutDone_ = true;
    if (silentCut || (configuredCut && cfg_.powerCut.percent < 0)) {
        PowerCutRecord r;
        r.request = validRequests_;
        r.opcode = req[0];
        r.where = "before the request";
        r.effect = "nothing half done";
        CutPower(std::move(r));
        ++stats_.ignored;
        return std::nullopt;
    }
    // Execute looks at cutNow_ to stop an erase or page write partway, and describes what it left
    // in cutRecord_.
    if (configuredCut) cutNow_ = std::clamp(cfg_.powerCut.percent, 0, 100);
    cutRecord_.reset();
    auto answer = Execute(req, nowUs);
    if (cutNow_) {
        const int percent = *cutNow_;
        cutNow_.reset();
        if (answer && after_ == After::Switch) {
            // The 0x91 leaves; the power goes inside the switch that follows.
            switchCut_ = percent;
        } else {
            // Without a record no flash work was interrupted. An erase with a cut at 100 percent
            // is carried out in full, as is a settings write at any percent, and the answer is
            // what gets lost.
            PowerCutRecord r = cutRecord_.value_or(PowerCutRecord{});
            if (!cutRecord_) {
                r.where = "answer";
                r.effect = !answer                  ? "nothing half done"
                           : after_ != After::None ? "answer lost; the speed change or restart it announced not made"
                                                   : "request carried out, its answer lost";
            }
            r.request = validRequests_;
            r.opcode = req[0];
            r.percent = percent;
            CutPower(std::move(r));
            ++stats_.ignored;
            return std::nullopt;
        }
    }
    if (!answer) {
        ++stats_.ignored;
        return std::nullopt;
    }
    ++stats_.answers[answer->wire[1]];
    // Stays set until AnswerSent; a caller that does not report the end of the answer leaves the
    // panel deaf.
    answerPending_ = true;
    busyUntilUs_ = nowUs + static_cast<std::int64_t>(answer->busyMs) * 1000;
    return answer;
}

Answer Panel::MakeAnswer(std::uint8_t code, const std::vector<std::uint8_t>& data, std::uint32_t extraMs) {
    Answer a;
    // An answer carries at least one data byte, so empty data becomes a single 0x00.
    std::vector<std::uint8_t> d = data.empty() ? std::vector<std::uint8_t>{0x00} : data;
    a.wire.push_back(static_cast<std::uint8_t>(d.size() & 0xFF));  // 256 travels as 0
    a.wire.push_back(code);
    // The sums start from the same values as for a request but also cover the code, not the
    // length. For kAck with data 00 the bytes are 01 91 00 24 E9.
    std::uint8_t s = static_cast<std::uint8_t>(0x93 + code), x = static_cast<std::uint8_t>(0x78 ^ code);
    for (std::uint8_t v : d) {
        a.wire.push_back(v);
        s = static_cast<std::uint8_t>(s + v);
        x ^= v;
    }
    a.wire.push_back(s);
    a.wire.push_back(x);
    a.busyMs = cfg_.answerMs + extraMs;
    return a;
}

Answer Panel::Refuse(std::uint8_t code, std::uint8_t opcode) { return MakeAnswer(code, {opcode}); }

std::optional<Answer> Panel::Execute(const std::vector<std::uint8_t>& req, std::int64_t) {
    // A configured refusal comes before any check of the request, so nothing is changed in flash
    // or settings.
    if (auto r = cfg_.refuse.find(req[0]); r != cfg_.refuse.end()) return Refuse(r->second, req[0]);
    if (mode_ == PanelMode::Updater) return ExecuteUpdater(req);
    return ExecuteStarter(req);
}

std::optional<Answer> Panel::ExecuteUpdater(const std::vector<std::uint8_t>& req) {
    namespace emu = velmor::emuimage;
    // The Starter image in the program area knows one request: the switch.
    if (req[0] != 0xA5) return std::nullopt;
    const bool pattern = HasPattern(req, pat::kSwitch);
    // It takes itself from the program area only when its copy from 0x60000
    // is the same, and (for an image that says which chip it is for) only
    // on that flash chip: another chip's erase and program sequences would
    // leave sector 7 unwritten.
    const bool copy = std::equal(flash.begin(), flash.begin() + kStarterImageSize, flash.begin() + kMainAreaSize);
    const bool chip = !emu::IsEmulatorImage(flash.data()) || flash[emu::kChipOffset] == chip_;
    if (!pattern || !copy || !chip) {
        ++stats_.switchesRefused;
        return Refuse(kError, req[0]);
    }
    // The switch starts in AnswerSent, after this answer has left.
    after_ = After::Switch;
    return MakeAnswer(kAck, {0x00});
}

std::optional<Answer> Panel::ExecuteStarter(const std::vector<std::uint8_t>& req) {
    const std::size_t n = req.size();
    const std::uint8_t op = req[0];
    const std::uint8_t sv = starterVersion_;
    const bool tagged = sv >= 0x52;

    if (op == EraseOpcode(sv)) return StarterErase(req);
    if (op == WriteOpcode(sv)) return StarterPageWrite(req);
    if (op == ReservedOpcode(sv) && sv >= 0x21) return StarterReservedWrite(req);

    switch (op) {
    case 0x0D: {  // handshake
        if (!HasPattern(req, pat::kHandshake)) return Refuse(kError, op);
        ++handshakes_;
        const bool fault = cfg_.handshakeFault != 0 &&
                           (cfg_.handshakeFaultCount < 0 || handshakes_ <= cfg_.handshakeFaultCount);
        return MakeAnswer(kDone, {static_cast<std::uint8_t>(fault ? cfg_.handshakeFault : 0)});
    }
    case 0x14:  // speed change
        if (!HasPattern(req, pat::kSpeedChange)) return Refuse(kError, op);
        if (cfg_.speedAnswer == 0 || cfg_.speedAnswer == 1) {
            after_ = After::Speed;
            afterBaud_ = cfg_.speedAnswer == 0 ? 115200 : 57600;
        }
        return MakeAnswer(kDone, {cfg_.speedAnswer});
    case 0x61:  // identify
        if (!HasPattern(req, pat::kIdentify)) return Refuse(kError, op);
        return MakeAnswer(kDone, {chip_, type_, sv});
    case 0x62: {  // byte read (count 1) / page read (count 0 = 256)
        if (n != 5) return Refuse(kError, op);
        const std::uint32_t a = req[1] | (req[2] << 8) | (static_cast<std::uint32_t>(req[3]) << 16);
        const std::uint32_t count = req[4] == 0 ? 256 : req[4];
        if (a + count > kFlashSize) return Refuse(kError, op);
        return MakeAnswer(kDone, {flash.begin() + a, flash.begin() + a + count});
    }
    case 0x64: {  // block check
        if (n != 7) return Refuse(kError, op);
        const std::uint32_t a = req[1] | (req[2] << 8) | (static_cast<std::uint32_t>(req[3]) << 16);
        const std::uint32_t len = req[4] | (req[5] << 8) | (static_cast<std::uint32_t>(req[6]) << 16);
        if (len == 0 || a + len > kFlashSize) return Refuse(kError, op);
        const BlockCheck c = ComputeBlockCheck(&flash[a], len);
        return MakeAnswer(kDone, {static_cast<std::uint8_t>(c.s), static_cast<std::uint8_t>(c.s >> 8), c.x, c.y});
    }
    case 0x1E:  // tag set
        if (!tagged) return Refuse(kBadCommand, op);
        if (n != 5) return Refuse(kError, op);
        std::copy(req.begin() + 1, req.end(), tag_.begin());
        return MakeAnswer(kDone, {tag_.begin(), tag_.end()});
    case 0x1F:  // tag check
        if (!tagged) return Refuse(kBadCommand, op);
        if (!HasPattern(req, pat::kTagCheck)) return Refuse(kError, op);
        return MakeAnswer(kDone, {tag_.begin(), tag_.end()});
    case 0x21:  // keypad display
        return StarterDisplay(req);
    case 0x67:  // restart
        if (!HasPattern(req, pat::kRestart)) return Refuse(kError, op);
        after_ = After::Restart;
        return MakeAnswer(kAck, {0x00});
    case 0x70:  // settings read, 64 bytes
    case 0x80:  // settings write, 64 bytes
    case 0x81:  // settings byte write
        return StarterSettings(req);
    case 0x90: {  // a command for the ST microcontroller
        if (st.Kind() == StKind::None) return Refuse(kBadCommand, op);
        if (n < 5 || req[3] != n - 4) return Refuse(kError, op);
        std::uint32_t busy = 0;
        const auto reply = st.Execute(req.data() + 4, n - 4, busy);
        const std::uint32_t limit = req[1] * 1000u;
        if (busy > limit) return MakeAnswer(kError, {op}, limit);  // the ST did not answer in time
        return MakeAnswer(kDone, reply, busy);
    }
    default:
        return Refuse(kBadCommand, op);
    }
}

// Sector erase: never the Starter's own sector; a power cut leaves it
// partly erased.
std::optional<Answer> Panel::StarterErase(const std::vector<std::uint8_t>& req) {
    const std::size_t n = req.size();
    const std::uint8_t op = req[0];
    if (n != 4 || req[2] != pat::kErase[0] || req[3] != pat::kErase[1]) return Refuse(kError, op);
    const std::uint32_t sector = req[1];
    if (sector >= kStarterBase / kSectorSize) return Refuse(kError, op);  // never its own sector
    if (cutNow_ && *cutNow_ < 100) {
        EraseSectorPartly(sector, *cutNow_ / 100.0, static_cast<std::uint32_t>(validRequests_));
        PowerCutRecord r;
        r.where = "sector erase";
        r.from = sector * kSectorSize;
        r.to = (sector + 1) * kSectorSize;
        r.effect = "sector " + std::to_string(sector) + (*cutNow_ == 0 ? " not changed yet" : " left partly erased");
        cutRecord_ = r;
        return std::nullopt;
    }
    std::fill(flash.begin() + sector * kSectorSize, flash.begin() + (sector + 1) * kSectorSize, 0xFF);
    ApplyStuck();
    ++stats_.erases;
    return MakeAnswer(kAck, {0x00}, cfg_.eraseMs);
}

// Page write, 256 bytes; a power cut leaves the page partly programmed.
std::optional<Answer> Panel::StarterPageWrite(const std::vector<std::uint8_t>& req) {
    const std::size_t n = req.size();
    const std::uint8_t op = req[0];
    const std::uint8_t sv = starterVersion_;
    if (n != 259) return Refuse(kError, op);
    const std::uint32_t a = (static_cast<std::uint32_t>(req[2]) << 16) | (static_cast<std::uint32_t>(req[1]) << 8);
    if (a + 256 > (cfg_.starterAreaWritable ? kFlashSize : kStarterBase)) return Refuse(kError, op);
    if (sv >= 0x21 && IsReservedPage(a)) return Refuse(kError, op);
    if (RefuseUnerased(a, &req[3])) return Refuse(kError, op);
    if (cutNow_ && *cutNow_ < 100) {
        ProgramPagePartly(a, &req[3], *cutNow_ / 100.0);
        cutRecord_ = PowerCutRecord{0, 0, 0, "page write", "page partly programmed", a, a + 256};
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < 256; ++i) ProgramByte(a + i, req[3 + i]);
    ApplyStuck();
    ++stats_.pageWrites;
    ++pageWriteCount_[a / 256];
    return MakeAnswer(kDone, {0x00}, cfg_.writeMs);
}

// Reserved page write: a reserved page programmed from its source in the
// first 64 KiB.
std::optional<Answer> Panel::StarterReservedWrite(const std::vector<std::uint8_t>& req) {
    const std::size_t n = req.size();
    const std::uint8_t op = req[0];
    if (n != 5 || req[3] != req[1] || req[4] != 0x00) return Refuse(kError, op);
    const std::uint32_t a = (static_cast<std::uint32_t>(req[2]) << 16) | (static_cast<std::uint32_t>(req[1]) << 8);
    if (!IsReservedPage(a) || a >= kStarterBase) return Refuse(kError, op);
    const std::uint32_t src = a & 0xFFFF;
    if (RefuseUnerased(a, &flash[src])) return Refuse(kError, op);
    if (cutNow_ && *cutNow_ < 100) {
        ProgramPagePartly(a, &flash[src], *cutNow_ / 100.0);
        cutRecord_ = PowerCutRecord{0, 0, 0, "reserved page write", "page partly programmed", a, a + 256};
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < 256; ++i) ProgramByte(a + i, flash[src + i]);
    ApplyStuck();
    ++stats_.reservedWrites;
    ++pageWriteCount_[a / 256];
    return MakeAnswer(kDone, {0x00}, cfg_.writeMs);
}

// The keypad display: clear, line 1, line 2, or both lines with a mode.
std::optional<Answer> Panel::StarterDisplay(const std::vector<std::uint8_t>& req) {
    const std::size_t n = req.size();
    const std::uint8_t op = req[0];
    auto text = [&](std::size_t from) { return std::string(req.begin() + from, req.begin() + from + 16); };
    if (n < 2 || req[1] != n - 2) return Refuse(kError, op);
    if (n == 4 && req[2] == 0x72 && req[3] == 0x66) {
        display_.line1.clear();
        display_.line2.clear();
        display_.mode = 0;
    } else if (n == 19 && req[2] == 0x7C) {
        display_.line1 = text(3);
    } else if (n == 19 && req[2] == 0x7D) {
        display_.line2 = text(3);
    } else if (n == 36 && (req[2] == 0x73 || req[2] == 0x74) && req[3] == 0xFF) {
        display_.line1 = text(4);
        display_.line2 = text(20);
        display_.mode = req[2];
    } else {
        return Refuse(kError, op);
    }
    ++display_.updates;
    return MakeAnswer(kAck, {0x00});
}

// Settings read (64 bytes), settings write (64 bytes), settings byte write.
std::optional<Answer> Panel::StarterSettings(const std::vector<std::uint8_t>& req) {
    const std::size_t n = req.size();
    const std::uint8_t op = req[0];
    const std::size_t want = op == 0x70 ? 4 : op == 0x80 ? 68 : 5;
    if (n != want || (req[3] != 1 && req[3] != 2)) return Refuse(kError, op);
    const std::uint32_t a = req[1] | (req[2] << 8);
    const std::uint32_t len = op == 0x81 ? 1 : 64;
    if (a + len > kSettingsSize) return Refuse(kError, op);
    auto& mem = settings[req[3] - 1];
    if (op == 0x70) return MakeAnswer(kDone, {mem.begin() + a, mem.begin() + a + 64});
    std::copy(req.begin() + 4, req.end(), mem.begin() + a);
    return MakeAnswer(kAck, {0x00});
}

void Panel::ProgramByte(std::uint32_t address, std::uint8_t value) {
    // NOR flash: programming can only clear bits.
    flash[address] = static_cast<std::uint8_t>(flash[address] & value);
}

// Counts the bytes that need a bit raised from 0 to 1, which programming cannot do. Over 0xF0,
// data 0x30 fits but 0x3C does not. Stuck cells are left out, because an erase would not help
// them.
std::uint32_t Panel::UnerasedBytes(std::uint32_t address, const std::uint8_t* data) const {
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < 256; ++i)
        if ((flash[address + i] & data[i]) != data[i] && !IsStuck(address + i)) ++n;
    return n;
}

// Records a write to a page that was not erased, and returns true only under strictWrites.
// Otherwise the write goes on and the cells end up as the AND of old and new data.
bool Panel::RefuseUnerased(std::uint32_t address, const std::uint8_t* data) {
    const std::uint32_t n = UnerasedBytes(address, data);
    if (n == 0) return false;
    ++stats_.unerasedWrites;
    stats_.unerasedBytes += n;
    if (!stats_.firstUnerased) {
        for (std::uint32_t i = 0; i < 256; ++i)
            if ((flash[address + i] & data[i]) != data[i] && !IsStuck(address + i)) {
                stats_.firstUnerased = address + i;
                break;
            }
    }
    if (!cfg_.strictWrites) return false;
    ++stats_.refusedWrites;
    return true;
}

namespace {
// A small deterministic generator for the cells of an erase cut short.
struct XorShift {
    std::uint32_t x;
    explicit XorShift(std::uint32_t seed) : x(seed * 2654435761u + 0x9E3779B9u) {
        // From a state of zero xorshift would yield nothing but zeros.
        if (x == 0) x = 1;
    }
    std::uint32_t Next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};
}  // namespace

void Panel::EraseSectorPartly(std::uint32_t sector, double share, std::uint32_t seed) {
    // A NOR sector erase first programs every byte of the sector to 0x00,
    // in address order, then raises all cells together with erase pulses.
    // Cut in the first half: the bytes up to that point read 0x00, the rest
    // keep their content. Cut in the second half: every cell is somewhere
    // between programmed and erased, each bit reading 1 with a chance that
    // grows with the time the pulses had.
    const std::uint32_t base = sector * kSectorSize;
    if (share < 0.5) {
        // A share of 0.25 is half of this first phase, so the lower half of the sector reads 0x00.
        const auto n = static_cast<std::uint32_t>(share * 2.0 * kSectorSize);
        std::fill(flash.begin() + base, flash.begin() + base + n, 0x00);
    } else {
        // The chance is in 1/1024: a share of 0.5 gives 0 and leaves all bits at 0, apart from
        // stuck cells, while 0.75 gives 512 and raises about half of them.
        const auto chance = static_cast<std::uint32_t>((share - 0.5) * 2.0 * 1024.0);
        // The seed comes from the caller and the sector, so the same cut leaves the same content
        // in each run.
        XorShift rng(seed ^ (sector << 24));
        for (std::uint32_t i = 0; i < kSectorSize; ++i) {
            std::uint8_t v = 0;
            for (int bit = 0; bit < 8; ++bit)
                if ((rng.Next() & 1023u) < chance) v = static_cast<std::uint8_t>(v | (1u << bit));
            flash[base + i] = v;
        }
    }
    ApplyStuck();
}

void Panel::ProgramPagePartly(std::uint32_t address, const std::uint8_t* data, double share) {
    // Bytes are programmed in address order; the byte under way when the
    // power goes has only some of its bits cleared (the low four here).
    const auto done = static_cast<std::uint32_t>(share * 256.0);
    for (std::uint32_t i = 0; i < done && i < 256; ++i) ProgramByte(address + i, data[i]);
    // The OR with 0xF0 leaves the high four bits of the cell as they were. At a share of 0.5,
    // bytes 0 to 127 are complete and byte 128 is the partial one; at 0 no byte is touched.
    if (done < 256 && share > 0.0) ProgramByte(address + done, static_cast<std::uint8_t>(data[done] | 0xF0));
    ApplyStuck();
}

void Panel::InstallStarter(double share) {
    // The updater erases sector 7 (the first half of its work), then
    // writes the 8 KiB of the new Starter from its own copy at 0.
    if (share <= 0.0) return;  // cut as it began: nothing changed yet
    if (share < 0.5) {
        // The erase takes the first half of the switch, so its share is doubled to run from 0 to
        // 1.
        EraseSectorPartly(kStarterBase / kSectorSize, share * 2.0, 0x5717u);
        // From here EnterStarter leads to Broken. The image at the start of flash is not touched,
        // so a normal power-up can enter the updater again and repeat the switch.
        starterWhole_ = false;
        return;
    }
    std::fill(flash.begin() + kStarterBase, flash.end(), 0xFF);
    // The second half of the switch is scaled in the same way: a share of 0.75 writes half of the
    // code, 4096 bytes.
    const auto written = static_cast<std::uint32_t>(std::min(1.0, (share - 0.5) * 2.0) * kStarterCodeSize);
    for (std::uint32_t i = 0; i < written; ++i) ProgramByte(kStarterBase + i, flash[i]);
    if (written < kStarterCodeSize) {
        // At exactly 0.5 the erase has just ended and no byte is under way yet.
        if (share > 0.5) ProgramByte(kStarterBase + written, static_cast<std::uint8_t>(flash[written] | 0xF0));
        ApplyStuck();
        starterWhole_ = false;
        return;
    }
    ApplyStuck();
    starterWhole_ = true;
    // The identify answer now comes from the new Starter: its version digits
    // and the model its variant makes of the board.
    const std::string d = StarterDigits();
    // The two digit characters become the two halves of one byte, so "51" gives 0x51. The erase
    // and write opcodes follow this version from now on.
    starterVersion_ = static_cast<std::uint8_t>(((d[0] - '0') << 4) | ((d[1] - '0') & 0x0F));
    int type = StarterTypeRule(&flash[kStarterBase], type_);
    // A configured function takes precedence over StarterTypeRule, and a negative result from it
    // keeps the present type.
    if (cfg_.starterImageType) type = cfg_.starterImageType(&flash[kStarterBase]);
    SetIdentity(chip_, type >= 0 ? static_cast<std::uint8_t>(type) : type_, starterVersion_);
    ++stats_.starterUpdates;
}

// To be called when the last byte of the answer has left. It lets the panel listen again and
// starts what the answer announced.
void Panel::AnswerSent(std::int64_t nowUs) {
    answerPending_ = false;
    if (nowUs > busyUntilUs_) busyUntilUs_ = nowUs;
    switch (after_) {
    case After::None:
        break;
    case After::Speed:
        // Changed only now, so the host receives the whole answer at the speed at which it sent
        // the request.
        baud_ = afterBaud_;
        break;
    case After::Restart:
        ++stats_.restarts;
        mode_ = PanelMode::Restarting;
        modeUntilUs_ = nowUs + static_cast<std::int64_t>(cfg_.restartMs) * 1000;
        break;
    case After::Switch:
        // The new Starter takes sector 7 while the panel is silent; it is in
        // place at the end of the switch time (Advance).
        mode_ = PanelMode::Switching;
        switchStartUs_ = nowUs;
        modeUntilUs_ = nowUs + static_cast<std::int64_t>(cfg_.switchMs) * 1000;
        // A cut set by FrameDone is carried out as soon as the switch begins, without waiting for
        // its time. CutPower then leaves the mode at Dead, so Advance does not go on to complete
        // the switch.
        if (switchCut_) {
            const int percent = *switchCut_;
            switchCut_.reset();
            InstallStarter(percent / 100.0);
            PowerCutRecord r;
            r.request = validRequests_;
            r.opcode = 0xA5;
            r.percent = percent;
            r.where = "Starter switch";
            r.effect = percent == 0      ? "old Starter not changed yet"
                       : starterWhole_ ? "new Starter installed"
                       : percent < 50  ? "sector 7 left partly erased"
                                       : "new Starter partly written";
            r.from = kStarterBase;
            r.to = kFlashSize;
            after_ = After::None;
            CutPower(std::move(r));
            return;
        }
        break;
    }
    after_ = After::None;
    // A restart or switch with a time of 0 is finished here at once.
    Advance(nowUs);
}

}  // namespace panelsim

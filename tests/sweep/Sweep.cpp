#include "sweep/Sweep.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>

#include "Settings.h"
#include "StMicro.h"
#include "StarterArea.h"
#include "editions/Edition.h"
#include "session/Context.h"
#include "session/Session.h"

namespace velmor::sweep {

namespace {

panelsim::Reg RegFromMask(const char* hex16) {
    panelsim::Reg r = panelsim::DefaultReg();
    panelsim::RegFromMaskText(hex16, r);
    return r;
}

// The file shares its model with the installed program. The Starter language is fixed at 0x0F
// because Judge expects that value after the session.
Scenario Make(const char* name, const char* what, std::uint8_t chip, std::uint8_t type, std::uint8_t starter,
              const char* regMask, int model, const char* panelVersion) {
    Scenario s;
    s.name = name;
    s.what = what;
    s.panel.chip = chip;
    s.panel.type = type;
    s.panel.starter.version = starter;
    s.panel.starter.language = 0x0F;
    s.panel.starter.reg = RegFromMask(regMask);
    s.file.model = model;
    s.file.version = "1.21";
    s.installed.model = model;
    s.installed.version = panelVersion;
    s.installed.date = "2020-03-04";
    s.installed.seed = 7;
    return s;
}

std::vector<Scenario> BuildScenarios() {
    std::vector<Scenario> v;
    v.push_back(Make("b4", "CORVANT B4 (ST kind C) 1.20 -> 1.21: main flash and ST", 5, 7, 0x52,
                     "FEFF030000000000", 0x43, "1.20"));
    {
        Scenario s = Make("a4s-conv", "A4-GSM S (ST kind A, FSK) 1.08 -> 1.21: conversions 1, 2, 3, 6, 7, 8, main, ST",
                          7, 4, 0x52, "0100000000000000", 4, "1.08");
        s.fillSettings = true;
        v.push_back(s);
    }
    {
        Scenario s = Make("a4l-conv", "A4-GSM L (ST kind B, FSK) 1.16 -> 1.21: conversions 6, 8, main, ST", 6, 5,
                          0x52, "0000FCFF07000000", 0x84, "1.16");
        s.fillSettings = true;
        v.push_back(s);
    }
    {
        Scenario s = Make("type1-conv", "type 1 1.09 -> 1.21: conversions 2, 3, 4, 6, 7, 8, main", 5, 1, 0x52,
                          "FFFFFFFFFFFFFFFF", 1, "1.09");
        s.fillSettings = true;
        v.push_back(s);
    }
    v.push_back(Make("b3-starter", "CORVANT B3 with Starter 5.1: Starter update, then main flash", 9, 3, 0x51,
                     "00000000F8FF7F00", 3, "1.20"));
    {
        Scenario s = Make("b4-starter", "CORVANT B4 with a damaged Starter, 1.15 -> 1.21: Starter update, conversions 6, 8, main, ST", 5, 7,
                          0x52, "FEFF030000000000", 0x43, "1.15");
        s.panel.starter.badSum = true;
        s.fillSettings = true;
        v.push_back(s);
    }
    {
        Scenario s = Make("b5-equal", "CORVANT B5 already holding the file: comparison only", 8, 8, 0x52,
                          "0123456789ABCDEF", 0x48, "1.21");
        s.installed = s.file;
        s.installFileSt = true;
        s.expectedCode = 5;
        v.push_back(s);
    }
    {
        Scenario s = Make("b4-codes", "CORVANT B4 1.20 -> 1.21 with the communication codes restart", 5, 7, 0x52,
                          "FEFF030000000000", 0x43, "1.20");
        s.codesRestart = true;
        v.push_back(s);
    }
    return v;
}

std::mutex& CacheMutex() {
    static std::mutex m;
    return m;
}

// The opcode of the request a frame carries (FF FF L, then byte 1).
std::optional<std::uint8_t> FrameOpcode(const std::uint8_t* data, std::size_t count) {
    if (count < 4 || data[0] != 0xFF || data[1] != 0xFF) return std::nullopt;
    return data[3];
}

std::uint64_t ValidRequests(const panelsim::Panel& p) {
    std::uint64_t n = 0;
    for (const auto& [op, count] : p.Stats().requests) n += count;
    return n;
}

// The recording window of a sweep session: only what the judge reads.
class SweepWindow : public test::RecordingWindow {
public:
    // Keeps the latest title apart from the recorded calls, because Bench::currentTitle lets a
    // port hook read it while the session is still running.
    void AMadd(const std::string& t) override {
        title = t;
        RecordingWindow::AMadd(t);
    }
    void AMprogress(int, int, int) override {}
    std::string title;
};

// A firmware file's ST image as a complete update leaves the ST's program
// area: the FSK bytes the ST holds written in, the check word again.
std::vector<std::uint8_t> ExpectedSt(const FirmwareFile& f, const panelsim::StMicro& st) {
    std::vector<std::uint8_t> image = f.contents.st;
    const panelsim::StLayout& l = st.Layout();
    // An fsk of 0 means that there are no FSK bytes to carry over. ST addresses become image
    // offsets by taking off the start: start 0x1000 and fsk 0x1010 give offsets 0x10 and 0x11. The
    // check word is set after both bytes are in.
    if (l.fsk && l.fsk - l.start + 1 < image.size()) {
        image[l.fsk - l.start] = st.flash[l.fsk];
        image[l.fsk - l.start + 1] = st.flash[l.fsk + 1];
        cax::SetStCheckWord(image, f.contents.stKind);
    }
    return image;
}

std::string Hex(std::uint32_t v, int width = 2) {
    std::ostringstream o;
    o << "0x" << std::hex << std::uppercase;
    // The width holds for the next output only, so it is set after the prefix: 0x5A with width 5
    // prints as 0x0005A. Longer values are not cut.
    o.width(width);
    o.fill('0');
    o << v;
    return o.str();
}

// Requests that write the main flash or the settings.
std::uint64_t WriteRequests(const panelsim::Panel& p) {
    const panelsim::PanelStats& st = p.Stats();
    auto count = [&](std::uint8_t op) {
        const auto it = st.requests.find(op);
        return it == st.requests.end() ? 0 : it->second;
    };
    return st.erases + st.pageWrites + st.reservedWrites + count(0x80) + count(0x81);
}

bool SameSettings(const panelsim::Panel& p, const std::vector<std::uint8_t> (&ref)[2]) {
    return p.settings[0] == ref[0] && p.settings[1] == ref[1];
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> all = BuildScenarios();
    return all;
}

const Scenario* FindScenario(const std::string& name) {
    for (const Scenario& s : Scenarios())
        if (s.name == name) return &s;
    return nullptr;
}

std::string ScenarioNames() {
    std::string out;
    for (const Scenario& s : Scenarios()) out += (out.empty() ? "" : ", ") + s.name;
    return out;
}

// Each scenario's file is made once and then shared. The lock is held through the synthesis, so
// two threads can't both write it, and a map keeps its elements in place, so returned references
// stay valid as others are added. A failed write leaves the path empty.
const FirmwareFile& FileFor(const Scenario& s) {
    static test::TempDir dir;
    static std::map<std::string, FirmwareFile> files;
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto it = files.find(s.name);
    if (it != files.end()) return it->second;
    FirmwareFile f;
    f.contents = cax::Synthesize(s.file);
    f.path = dir.File(s.name + ".cax");
    std::string err;
    if (!cax::Write(f.path, f.contents.main, f.contents.stKind, f.contents.st, err)) f.path.clear();
    return files.emplace(s.name, std::move(f)).first->second;
}

void FillSettings(panelsim::Panel& panel) {
    // The seed depends on the panel type alone, so a noise or cut run starts with the same
    // settings as its reference; otherwise Judge could not compare the two.
    std::mt19937 rng(1000u + panel.Type());
    for (auto& mem : panel.settings)
        for (auto& b : mem) b = static_cast<std::uint8_t>(rng() & 0xFF);
    // The bytes conversion 2 clears without a sum update hold 0 already, as
    // the program leaves them.
    for (std::uint32_t a : {0x7D44u, 0x79B0u, 0x7988u, 0x7958u})
        std::fill_n(panel.settings[0].begin() + a, a == 0x7D44u ? 4 : 8, 0x00);
    // Conversion 1's wireless device table: two temperature devices.
    auto table = panel.settings[1].begin() + 0xD960;
    std::fill_n(table, 48, 0x01);
    table[3] = 0x17;
    table[4] = 0x00;
    table[10] = 0x17;
    table[11] = 0x00;
    // Sealing comes last because the page sums must cover the bytes set above. Layouts count the
    // settings memories from 1, the array from 0.
    for (int m = 0; m < 2; ++m) panelsim::SealPages(panel.settings[m], panelsim::SettingsLayout(panel.Type(), m + 1));
}

// ------------------------------------------------------------ GarblingPort

bool GarblingPort::Open(const std::string& name, std::uint32_t baud, char parity) {
    // Held-back bytes and a running burst belong to the old connection and must not reach the new
    // one.
    pending_.clear();
    burst_ = 0;
    return inner_.Open(name, baud, parity);
}

void GarblingPort::Close() {
    pending_.clear();
    burst_ = 0;
    inner_.Close();
}

bool GarblingPort::ReadByte(std::uint8_t& b) {
    // Bytes held back come before the line's next ones, and skip onRead because it saw them when
    // they first arrived.
    if (!pending_.empty()) {
        b = pending_.front();
        pending_.erase(pending_.begin());
    } else if (!inner_.ReadByte(b)) {
        return false;
    } else if (onRead) {
        onRead(b);
    }
    // Within a burst a byte read is replaced, not added, so the number of bytes stays right.
    if (burst_ > 0) {
        --burst_;
        b = RandomByte();
        return true;
    }
    if (Due(readGap_)) {
        readGap_ = NextGap();
        ++garbled;
        // Half of the faults add a byte, the other half garble a run. With 10 20 on the line and a
        // fault at 10, the first kind gives a random byte and then 10; the second puts a random
        // byte in place of 10.
        if (rng_() & 1) {
            // A spurious byte first; the real one follows.
            pending_.insert(pending_.begin(), b);
            b = RandomByte();
        } else {
            burst_ = static_cast<int>(rng_() % 8);  // this byte and up to 7 more
            b = RandomByte();
        }
    }
    return true;
}

bool GarblingPort::Write(const std::uint8_t* data, std::size_t count) {
    if (!onWrite && rate_ <= 0.0) return inner_.Write(data, count);
    std::vector<std::uint8_t> out(data, data + count);
    if (onWrite) onWrite(out);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!Due(writeGap_)) continue;
        writeGap_ = NextGap();
        ++garbled;
        // A run has 1 to 8 bytes and stops at the end of this write. With i = 10 and n = 3, bytes
        // 10 to 12 change and the loop goes on at 13. A run counts once in garbled, whatever its
        // length.
        const std::size_t n = 1 + rng_() % 8;
        for (std::size_t k = i; k < out.size() && k < i + n; ++k) out[k] = RandomByte();
        i += n - 1;
    }
    return inner_.Write(out.data(), out.size());
}

// ------------------------------------------------------------ Bench

Bench::Bench(const Scenario& s, const panelsim::PowerCutConfig& cut)
    : scenario(s), file(FileFor(s)), panel([&] {
          panelsim::PanelConfig cfg = s.panel;
          cfg.powerCut = cut;
          return cfg;
      }()),
      link(panel, "COM1"), port(link) {
    link.UseClock(clock);
    const cax::Contents installed = cax::Synthesize(scenario.installed);
    panel.LoadMainImage(installed.main);
    if (scenario.installFileSt) panel.st.LoadImage(file.contents.st);
    if (scenario.fillSettings) FillSettings(panel);
    reg = panel.StarterReg();
    fskAtStart = panel.st.fskAtStart;
}

// Splits the rate into half noise, a quarter dropped bytes and a quarter garbling in the port:
// 0.04 gives 0.02, 0.01 and 0.01. The changed seed gives the port its own random sequence. A rate
// of 0 makes the line clean again.
void Bench::SetLineFaults(double rate, std::uint32_t seed) {
    panelsim::LinkConfig cfg;
    cfg.faults.noise = rate / 2;
    cfg.faults.drop = rate / 4;
    cfg.faults.seed = seed;
    link.Configure(cfg);
    port.Configure(rate / 4, seed ^ 0x9E3779B9u);
    noisyLine = rate > 0.0;
}

SessionResult Bench::RunSession(std::uint32_t seed) {
    SweepWindow window;
    test::NullTcp tcp;
    auto ctx = std::make_unique<Context>(window, clock, port, tcp, EditionFr());
    ctx->serviceModeTested = true;
    ctx->serviceMode = false;
    ctx->rng.seed(seed);
    // As the command line sets up an unattended run.
    ctx->rs.selectedPort = "COM1";
    ctx->link.fastLinkAllowed = true;
    ctx->programMode = true;
    ctx->input.file.selectedFileName = file.path;
    if (scenario.codesRestart) {
        Options o;
        o.commCodes = true;  // "hasla komunikacji"
        ctx->input.SetOptions(o);
    }
    ctx->input.readBackAsked = readBack;
    currentTitle = &window.title;
    const std::uint32_t start = clock.NowMs();
    CORVANTuniversal(*ctx, Launch::Unattended);
    ctx->rs.RSdone();
    currentTitle = nullptr;
    ++sessions;

    SessionResult r;
    r.exitCode = ctx->exitCode;
    r.lines = window.Lines();
    r.lastTitle = window.title;
    r.virtualMs = clock.NowMs() - start;
    if (!ctx->record.sessions.empty()) {
        r.readBackPages = ctx->record.sessions.back().readBackPages;
        r.readBackWhy = ctx->record.sessions.back().readBackWhy;
    }
    std::string title;
    for (const auto& c : window.calls) {
        if (c.op == "AMadd") title = c.text;
        if (c.op == "AMstatus" && c.text == "ERROR" && title == "Settings format conversion") r.conversionError = true;
    }
    link.ClearWritten();
    return r;
}

// Copies the panel's memories and its write counters, since a write of equal bytes shows in the
// counters alone.
Snapshot Bench::Take() const {
    Snapshot s;
    s.flash = panel.flash;
    s.st = panel.st.flash;
    s.settings[0] = panel.settings[0];
    s.settings[1] = panel.settings[1];
    s.protection = panel.st.protection;
    s.options = panel.st.options;
    s.writeRequests = WriteRequests(panel);
    s.unerasedWrites = panel.Stats().unerasedWrites;
    return s;
}

bool Snapshot::Same(const panelsim::Panel& p) const {
    return flash == p.flash && st == p.st.flash && settings[0] == p.settings[0] && settings[1] == p.settings[1] &&
           protection == p.st.protection && options == p.st.options;
}

Verdict Bench::Judge(const SessionResult& r, const Snapshot& before, bool strict) const {
    Verdict v;
    const int low = r.exitCode & 0xFF;
    v.completed = low == 5 || low == 6;
    auto problem = [&](std::string s) { v.problems.push_back(std::move(s)); };

    if (!v.completed) {
        // A failure carries one of the defined codes and no REG mask letter.
        v.badFailureCode = low > 4 || (r.exitCode >> 8) != 0;
    }

    // Page writes into flash not erased first (the panel counts them, and
    // programs only the bits that can go from 1 to 0). On a noisy line they
    // are the line's: a write garbled past its checks lands bytes the tool
    // never sent (another address, or data the page is then sent again
    // over after a lost answer), and the verification rewrites the sector.
    // On a clean line every one is the tool's own.
    const panelsim::PanelStats& stats = panel.Stats();
    if (!noisyLine && stats.unerasedWrites > before.unerasedWrites) {
        v.unerasedWrites = stats.unerasedWrites - before.unerasedWrites;
        std::string text = std::to_string(v.unerasedWrites) + " page writes needed a bit to go from 0 to 1";
        if (before.unerasedWrites == 0 && stats.firstUnerased) text += ", the first at " + Hex(*stats.firstUnerased, 5);
        problem(text);
    }

    // Main flash: the file's 0x60000 bytes.
    const auto& main = file.contents.main;
    const auto diff = std::mismatch(main.begin(), main.end(), panel.flash.begin());
    if (diff.first != main.end()) {
        const auto at = static_cast<std::uint32_t>(diff.first - main.begin());
        std::uint32_t count = 0, last = at;
        for (std::uint32_t a = at; a < main.size(); ++a)
            if (main[a] != panel.flash[a]) {
                ++count;
                last = a;
            }
        std::string text = "main flash differs from the file at " + Hex(at, 5) + " (" + std::to_string(count) +
                           " bytes up to " + Hex(last, 5) + "; file/flash";
        for (std::uint32_t a = at; a < at + 8 && a < main.size(); ++a)
            text += " " + Hex(main[a]).substr(2) + "/" + Hex(panel.flash[a]).substr(2);
        problem(text + ")");
    }

    // ST program area, as programmed and verified.
    if (panel.st.Kind() != panelsim::StKind::None) {
        const panelsim::StLayout& l = panel.st.Layout();
        const auto want = ExpectedSt(file, panel.st);
        if (want.size() < l.length) {
            problem("the file carries no ST image for this panel");
        } else {
            const auto first = std::mismatch(want.begin(), want.begin() + l.length, panel.st.flash.begin() + l.start);
            if (first.first != want.begin() + l.length)
                problem("ST flash differs from the file at ST address " +
                        Hex(l.start + static_cast<std::uint32_t>(first.first - want.begin()), 5));
        }
        if (l.fsk) {
            std::array<std::uint8_t, 2> kept = fskAtStart;
            if (kept[0] > 63 || kept[1] > 63) kept = {1, 40};
            if (panel.st.Fsk() != kept) {
                v.fskChanged = true;
                if (strict)
                    problem("FSK values " + std::to_string(panel.st.Fsk()[0]) + "/" + std::to_string(panel.st.Fsk()[1]) +
                            ", the ST held " + std::to_string(kept[0]) + "/" + std::to_string(kept[1]));
            }
        }
    }

    // The Starter.
    if (!panel.StarterWhole()) problem("Starter area not whole");
    if (!panel.StarterSumOk()) problem("Starter check sum wrong");
    if (panel.StarterVersion() < 0x52) problem("Starter version " + Hex(panel.StarterVersion()));
    if (panel.StarterLanguage() != 0x0F) problem("Starter language " + Hex(panel.StarterLanguage()));
    if (panel.StarterReg() != reg) problem("REG record changed");

    // The codes restart's mark: sector 6 ends with 0x00, the rest of its
    // last page erased.
    if (scenario.codesRestart && v.completed) {
        const auto page = panel.flash.begin() + 0x6FF00;
        if (panel.flash[0x6FFFF] != 0x00 || std::any_of(page, page + 255, [](std::uint8_t b) { return b != 0xFF; }))
            problem("the codes page at 0x6FF00 is not 255 bytes 0xFF and 0x00");
    }

    // Settings page sums, and the settings a clean update leaves. The codes
    // restart writes its settings without their page sums: the pages a clean
    // session of the scenario leaves so are not counted.
    const Reference& ref = ReferenceFor(scenario);
    for (int m = 0; m < 2; ++m) {
        const auto layout = panelsim::SettingsLayout(panel.Type(), m + 1);
        auto c = panelsim::CheckPages(panel.settings[m], layout);
        if (scenario.codesRestart && ref.settings[m].size() == panel.settings[m].size()) {
            const auto clean = panelsim::CheckPages(ref.settings[m], layout).badPages;
            std::erase_if(c.badPages, [&](std::uint16_t page) {
                return std::find(clean.begin(), clean.end(), page) != clean.end();
            });
        }
        if (!c.Consistent())
            problem("settings memory " + std::to_string(m + 1) + ": " + std::to_string(c.badPages.size()) +
                    " page sums wrong, first page " + Hex(c.badPages.front(), 4));
    }
    if (!SameSettings(panel, ref.settings)) {
        v.settingsDiffer = true;
        if (strict && !r.conversionError) problem("settings differ from a clean update, no conversion ERROR shown");
    }

    if (v.completed) {
        const int letter = ref.exitCode >> 8;
        if ((r.exitCode >> 8) != letter) problem("REG mask letter " + std::to_string(r.exitCode >> 8));
        // 5: nothing in the panel changed. 6: the session wrote (which may
        // leave the same bytes: a write request counts).
        const bool changed = !before.Same(panel) || WriteRequests(panel) > before.writeRequests;
        if (low == 5 && changed) problem("exit code 5 but the panel was written");
        if (low == 6 && !changed) problem("exit code 6 but nothing was written");
    }
    return v;
}

// Returns the mode the panel booted into, even when the Starter is entered afterwards. A power cut
// may have switched the panel off already, hence the test. The wait of restartMs plus 100 ms lets
// the boot finish before the mode is read.
panelsim::PanelMode Bench::PowerCycle() {
    if (panel.Powered()) panel.PowerOff(link.NowUs());
    panel.PowerUp(link.NowUs());
    clock.SleepMs(panel.Config().restartMs + 100);
    const panelsim::PanelMode mode = panel.Mode(link.NowUs());
    // The service menu belongs to the panel's program; an updater waiting
    // for its switch request offers none.
    if (mode == panelsim::PanelMode::Program) panel.EnterStarter();
    return mode;
}

void Bench::ForceStarter() { panel.EnterStarter(); }

// ------------------------------------------------------------ reference

namespace {
// Recursive because ReferenceFor calls Judge, which calls ReferenceFor again on the same thread; a
// plain mutex would lock itself out.
std::recursive_mutex& ReferenceMutex() {
    static std::recursive_mutex m;
    return m;
}
}  // namespace

const Reference& ReferenceFor(const Scenario& s) {
    static std::map<std::string, std::unique_ptr<Reference>> refs;
    std::lock_guard<std::recursive_mutex> lock(ReferenceMutex());
    if (auto it = refs.find(s.name); it != refs.end()) return *it->second;

    // The entry goes into the map before the session runs, so that Judge finds it there instead of
    // starting another clean session without end.
    Reference& ref = *refs.emplace(s.name, std::make_unique<Reference>()).first->second;
    Bench b(s);
    // Every request the panel understood, with the status line it came on:
    // the frames it counted since the last write are the last ones written.
    std::vector<std::uint8_t> written;
    std::vector<std::string> titles;
    std::uint64_t counted = 0;
    // Matches the panel's count with the frames written. With 5 frames noted and 2 requests new,
    // the entries at index 3 and 4 are taken. A request with no frame noted gets opcode 0 and an
    // empty title, which keeps index i equal to request i + 1.
    auto settle = [&] {
        const std::uint64_t n = ValidRequests(b.panel);
        const std::uint64_t fresh = n - counted;
        for (std::uint64_t k = 0; k < fresh; ++k) {
            const std::size_t back = static_cast<std::size_t>(fresh - k);
            const bool known = written.size() >= back;
            ref.opcodes.push_back(known ? written[written.size() - back] : 0);
            ref.stages.push_back(known ? titles[titles.size() - back] : "");
        }
        counted = n;
    };
    b.port.onWrite = [&](std::vector<std::uint8_t>& bytes) {
        // Called before the new frame is noted, so the count still refers to the frames before it.
        settle();
        if (auto op = FrameOpcode(bytes.data(), bytes.size())) {
            written.push_back(*op);
            titles.push_back(b.currentTitle ? *b.currentTitle : "");
        }
    };
    const Snapshot before = b.Take();
    const SessionResult r = b.RunSession(1);
    // The last request has no write after it to settle it.
    settle();
    b.port.onWrite = nullptr;
    // Exit code and settings are stored before Judge runs, because it reads them back from this
    // entry.
    ref.exitCode = r.exitCode;
    ref.settings[0] = b.panel.settings[0];
    ref.settings[1] = b.panel.settings[1];
    ref.requests = static_cast<std::uint32_t>(ValidRequests(b.panel));
    ref.lines = r.lines;
    ref.virtualMs = r.virtualMs;
    // The clean session must itself be a complete update.
    const Verdict v = b.Judge(r, before, true);
    ref.problems = v.problems;
    if (!v.completed) ref.problems.push_back("the clean session ended with exit code " + std::to_string(r.exitCode));
    return ref;
}

// ------------------------------------------------------------ line noise

std::string ReplayCommand(const NoiseCase& c) {
    std::ostringstream o;
    o << "velmor-sweep noise --scenario " << c.scenario << " --rate " << c.rate << " --seed " << c.seed
      << " --verbose";
    return o.str();
}

NoiseOutcome RunNoiseCase(const NoiseCase& c) {
    NoiseOutcome out;
    out.c = c;
    const Scenario* s = FindScenario(c.scenario);
    if (!s) {
        out.verdict.problems.push_back("no scenario " + c.scenario);
        out.verdict.completed = true;  // counted as wrong, never silently passed
        return out;
    }
    ReferenceFor(*s);
    Bench b(*s);
    b.SetLineFaults(c.rate, c.seed);
    const Snapshot before = b.Take();
    out.result = b.RunSession(c.seed);
    out.verdict = b.Judge(out.result, before, true);
    out.lineErrors = b.link.Engine().FlippedBytes() + b.link.Engine().DroppedBytes() + b.port.garbled;
    // Some scenarios update the Starter on a clean line too, so only more loading lines than the
    // reference has count as needless.
    auto starterUpdates = [](const std::vector<std::string>& lines) {
        return std::count(lines.begin(), lines.end(), "Starter updater loading");
    };
    out.needlessStarterUpdate = starterUpdates(out.result.lines) > starterUpdates(ReferenceFor(*s).lines);
    if (!out.verdict.completed) {
        // Whatever the failed session left, a session on a clean line brings
        // the panel to the file's program: after a power cycle, or, when the
        // panel boots into the Starter updater (which offers no menu to start
        // the Starter from), once the Starter is forced.
        b.SetLineFaults(0.0, 0);
        if (b.PowerCycle() == panelsim::PanelMode::Updater) {
            out.updaterWaits = true;
            b.ForceStarter();
        }
        const Snapshot again = b.Take();
        // The seed differs from the failed run's but is derived from it, so a replay stays exact.
        // The verdict is not strict because the failed session may already have changed settings
        // or FSK values.
        const SessionResult r = b.RunSession(c.seed ^ 0x5A5A5A5Au);
        const Verdict v = b.Judge(r, again, false);
        out.recovered = v.Good();
        if (!out.recovered) {
            out.recoveryProblem = "exit code " + std::to_string(r.exitCode);
            for (const auto& p : v.problems) out.recoveryProblem += "; " + p;
        }
    }
    return out;
}

// ------------------------------------------------------------ power cuts

const char* CutEndName(CutEnd e) {
    switch (e) {
    case CutEnd::NoCut: return "no cut";
    case CutEnd::Recovered: return "recovered";
    case CutEnd::UpdaterWaits: return "boots into the updater; recovered only with the Starter forced";
    case CutEnd::StarterBroken: return "boots into the updater; forcing the Starter finds its area broken";
    case CutEnd::Unrecoverable: return "unrecoverable";
    }
    return "?";
}

std::string ReplayCommand(const CutCase& c) {
    std::ostringstream o;
    o << "velmor-sweep cut --scenario " << c.scenario << " --request " << c.request << " --percent " << c.percent
      << " --verbose";
    return o.str();
}

// The lists are densest around the half and the ends, and -1 cuts ahead of the request. Opcode 0,
// noted for an unknown frame, falls to the default.
std::vector<int> CutPercents(std::uint8_t opcode) {
    switch (opcode) {
    case 0xA5: return {-1, 0, 10, 30, 49, 50, 51, 75, 99, 100};  // the switch: how far the copy got
    case 0x16: case 0x46: case 0x36: case 0xE6: case 0xD6: case 0x66:  // sector erase
        return {-1, 0, 20, 49, 50, 80, 100};
    case 0x15: case 0x45: case 0x35: case 0xE5: case 0xD5: case 0x65:  // page write
    case 0x18: case 0x48: case 0x38: case 0xE8: case 0xD8: case 0x68:  // reserved page write
        return {-1, 1, 50, 99, 100};
    default: return {-1, 0};  // before it, or carried out with its answer lost
    }
}

// Gives request numbers, counted from 1, and adds the one after the last loading request, capped
// at the total. With loading at indexes 3 to 6 of 10 the result is 4 to 8; with the last at index
// 9 it ends at 10.
std::optional<std::pair<long, long>> StarterUpdateRange(const Reference& ref) {
    long first = 0, last = 0;
    for (std::size_t i = 0; i < ref.stages.size(); ++i)
        if (ref.stages[i] == "Starter updater loading") {
            if (!first) first = static_cast<long>(i) + 1;
            last = static_cast<long>(i) + 1;
        }
    if (!first) return std::nullopt;
    return std::make_pair(first, std::min<long>(last + 1, static_cast<long>(ref.stages.size())));
}

std::optional<std::pair<long, long>> CodesRestartRange(const Reference& ref) {
    long first = 0, last = 0;
    for (std::size_t i = 0; i < ref.stages.size(); ++i)
        if (ref.stages[i] == "Communication codes restart") {
            if (!first) first = static_cast<long>(i) + 1;
            last = static_cast<long>(i) + 1;
        }
    if (!first) return std::nullopt;
    return std::make_pair(first, last);
}

std::optional<std::pair<long, long>> StarterAreaCheckRange(const Reference& ref) {
    constexpr long kBlocks = 128;
    const auto restart = std::find(ref.stages.begin(), ref.stages.end(), "Restarting panel");
    const long r = static_cast<long>(restart - ref.stages.begin()) + 1;
    if (restart == ref.stages.end() || r <= kBlocks) return std::nullopt;
    for (long k = r - kBlocks; k < r; ++k)
        if (ref.opcodes[static_cast<std::size_t>(k - 1)] != 0x64) return std::nullopt;
    return std::make_pair(r - kBlocks, r - 1);
}

// Cuts the power at one request and then tries to bring the panel back: up to three ordinary
// sessions after power cycles, then, if the updater waits, up to three with the Starter forced.
// The first good verdict among these decides the end.
CutOutcome RunCutCase(const CutCase& c) {
    CutOutcome out;
    out.c = c;
    const Scenario* s = FindScenario(c.scenario);
    if (!s) {
        out.end = CutEnd::Unrecoverable;
        out.detail = "no scenario " + c.scenario;
        return out;
    }
    const Reference& ref = ReferenceFor(*s);
    if (c.request >= 1 && static_cast<std::size_t>(c.request) <= ref.stages.size())
        out.stage = ref.stages[static_cast<std::size_t>(c.request - 1)];
    Bench b(*s, panelsim::PowerCutConfig{c.request, c.percent});
    // Depends on the case alone so that a replay matches: request 10 at 50 percent gives 1310 + 50
    // + 7 = 1367.
    const std::uint32_t seed = static_cast<std::uint32_t>(c.request * 131 + c.percent + 7);

    auto judge = [&](const SessionResult& r, const Snapshot& before, const char* which) {
        out.log.push_back(r.lines);
        out.log.back().insert(out.log.back().begin(), "(exit code " + std::to_string(r.exitCode) + ")");
        const Verdict v = b.Judge(r, before, false);
        if (v.FalseSuccess()) {
            std::string what = std::string(which) + " session reported " + std::to_string(r.exitCode & 0xFF) + ":";
            for (const auto& p : v.problems) what += " " + p + ";";
            out.falseSuccesses.push_back(what);
        }
        if (v.badFailureCode) out.falseSuccesses.push_back(std::string(which) + " session: exit code " + std::to_string(r.exitCode));
        // Judge adds the unerased writes before any other problem, so the front entry is the one
        // to quote.
        if (v.unerasedWrites > 0 && !v.completed)
            out.falseSuccesses.push_back(std::string(which) + " session (exit code " + std::to_string(r.exitCode) +
                                         "): " + v.problems.front());
        // Taken from a good verdict only, so the flags describe a panel that reached the file's
        // program.
        if (v.Good()) {
            out.settingsDiffer = v.settingsDiffer;
            out.fskChanged = v.fskChanged;
        }
        return v;
    };

    Snapshot before = b.Take();
    const SessionResult first = b.RunSession(seed);
    out.cutSessionCode = first.exitCode;
    judge(first, before, "the cut");
    if (b.panel.PowerCuts().empty()) {
        out.end = CutEnd::NoCut;
        return out;
    }
    out.cut = b.panel.PowerCuts().front();
    // Cleared so that the recovery sessions run without another cut.
    b.panel.MutableConfig().powerCut = {};

    // The technician powers the panel up, starts the Starter from the
    // program's menu when the program runs, and runs the tool again.
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const panelsim::PanelMode mode = b.PowerCycle();
        // Later boots show what a recovery session left, so only the first tells what the cut did.
        if (attempt == 0) out.bootMode = mode;
        before = b.Take();
        const SessionResult r = b.RunSession(seed + 1 + static_cast<std::uint32_t>(attempt));
        out.recoveryCodes.push_back(r.exitCode);
        if (judge(r, before, "a recovery").Good()) {
            out.end = CutEnd::Recovered;
            return out;
        }
    }

    // No session reached it. An updater waiting for its switch offers no
    // menu; a technician who forces the Starter all the same:
    const panelsim::PanelMode mode = b.PowerCycle();
    out.detail = std::string("boots into ") + panelsim::ModeName(mode);
    if (mode == panelsim::PanelMode::Updater) {
        b.ForceStarter();
        if (b.panel.Mode(b.NowUs()) == panelsim::PanelMode::Broken) {
            out.end = CutEnd::StarterBroken;
            return out;
        }
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            before = b.Take();
            const SessionResult r = b.RunSession(seed + 11 + static_cast<std::uint32_t>(attempt));
            out.recoveryCodes.push_back(r.exitCode);
            if (judge(r, before, "a forced-Starter").Good()) {
                out.end = CutEnd::UpdaterWaits;
                return out;
            }
            // A failed attempt may leave the panel in another mode, so the next begins from a
            // fresh boot with the Starter forced again.
            b.PowerCycle();
            b.ForceStarter();
        }
    }
    // Reached when no attempt gave a good verdict; the detail then holds both the mode booted into
    // and the mode at the end.
    out.end = CutEnd::Unrecoverable;
    out.detail += std::string(", mode ") + panelsim::ModeName(b.panel.Mode(b.NowUs()));
    return out;
}

}  // namespace velmor::sweep

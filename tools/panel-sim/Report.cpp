/*
 * Turns the state of an emulated panel and its serial link into one JSON tree, writes that tree to
 * disk, and reads program files either into the panel or as the image to compare it with.
 * BuildReport does the gathering: it asks the panel for its mode and speed at the given time, then
 * walks the counters, power cuts, flash, settings and ST memory, with small helpers formatting
 * addresses and version records. A comparison needs an Expected filled by ReadExpected beforehand,
 * whose error text decides whether the images are looked at. LoadProgramFile changes the panel
 * itself, so its effect shows in reports built afterwards.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "LinkEngine.h"
#include "Panel.h"
#include "Settings.h"
#include "Sha256.h"
#include "StarterArea.h"

#include "CaxFile.h"
#include "starter/EmulatorImage.h"

namespace panelsim {

namespace {

// Keeps the low byte only, so 0x1A5 would come out as 0xA5.
std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

// Nothing is masked here: five digits are a minimum width, enough for the 512 KiB flash (last
// address 0x7FFFF), and a larger value simply prints longer.
std::string Hex5(unsigned v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "0x%05X", v);
    return buf;
}

std::string Hex4(unsigned v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
    return buf;
}

// "1.00 2020-01-15" from a 7-byte version record.
std::string StVersionText(const std::uint8_t* r) {
    // The record holds one decimal digit per nibble. Bytes 01 00 00 20 20 01 15 give "1.00
    // 2020-01-15": the first three supply their low nibble only, the last four both nibbles. A
    // nibble above 9 is not rejected and yields the character that follows '9' in ASCII, such as
    // ':' for 10.
    auto d = [](unsigned n) { return static_cast<char>('0' + n); };
    std::string t;
    t += d(r[0] & 15);
    t += '.';
    t += d(r[1] & 15);
    t += d(r[2] & 15);
    t += ' ';
    t += d(r[3] >> 4);
    t += d(r[3] & 15);
    t += d(r[4] >> 4);
    t += d(r[4] & 15);
    t += '-';
    t += d(r[5] >> 4);
    t += d(r[5] & 15);
    t += '-';
    t += d(r[6] >> 4);
    t += d(r[6] & 15);
    return t;
}

// Matches the two enums by name rather than by number, so their numeric values need not agree. Any
// other value becomes None.
cax::StKind ToCax(StKind k) {
    switch (k) {
    case StKind::A: return cax::StKind::A;
    case StKind::B: return cax::StKind::B;
    case StKind::C: return cax::StKind::C;
    default: return cax::StKind::None;
    }
}

// A file's ST image as an update leaves it in the ST: the FSK bytes the ST
// holds written into it and its check word computed again.
std::vector<std::uint8_t> StImageWithFsk(std::vector<std::uint8_t> image, const StMicro& st) {
    // The layout speaks in ST addresses while the image starts at index 0, hence the subtraction
    // of l.start: with start 0x8000 and fsk 0x8010 the two bytes are image[16] and image[17]. An
    // fsk of 0 means the ST has no such bytes. The size test is on the second byte, so both fit
    // when it passes.
    const StLayout& l = st.Layout();
    if (l.fsk && l.fsk - l.start + 1 < image.size()) {
        image[l.fsk - l.start] = st.flash[l.fsk];
        image[l.fsk - l.start + 1] = st.flash[l.fsk + 1];
        // Must come after both bytes are in place, because the check word depends on them. The
        // image was taken by value, so the caller's copy keeps its own bytes.
        cax::SetStCheckWord(image, ToCax(st.Kind()));
    }
    return image;
}

// Pages the host wrote more than once: their count and the first few.
nlohmann::json RewrittenPages(const Panel& panel) {
    nlohmann::json first = nlohmann::json::array();
    std::uint64_t count = 0;
    for (std::uint32_t a = 0; a < kFlashSize; a += 256)
        if (panel.PageWriteCount(a) > 1) {
            // The list stops at 16 addresses to keep the report short, while count goes on over
            // the whole flash.
            if (first.size() < 16) first.push_back(Hex5(a));
            ++count;
        }
    return {{"count", count}, {"first", first}};
}

// The layout must belong to this memory and panel type, since it tells CheckPages where the flags
// and sums lie.
nlohmann::json Memory(const std::vector<std::uint8_t>& mem, const SumLayout& l) {
    const SumCheck c = CheckPages(mem, l);
    nlohmann::json bad = nlohmann::json::array();
    for (std::uint16_t p : c.badPages) bad.push_back(Hex4(p));
    return {{"base", Hex4(l.base)},
            {"flag_table", Hex4(l.flagTable)},
            {"sum_table", Hex4(l.sumTable)},
            {"pages", c.pages},
            {"consistent", c.Consistent()},
            {"bad_pages", bad},
            {"sha256", Sha256Hex(mem.data(), mem.size())}};
}

}  // namespace

// link and expect may be null. Without a link the byte and time totals are zero and "line" is
// absent; without expect, "flash" has no "expect" entry. The panel is not const because Mode and
// Baud are non-const members.
nlohmann::json BuildReport(Panel& panel, const LinkEngine* link, const Expected* expect, std::int64_t nowUs) {
    using nlohmann::json;
    json r;
    const PanelStats& ps = panel.Stats();

    json requests = json::object();
    std::uint64_t total = 0;
    for (const auto& [op, n] : ps.requests) {
        requests[Hex2(op)] = n;
        total += n;
    }
    json answers = json::object();
    for (const auto& [code, n] : ps.answers) answers[Hex2(code)] = n;
    r["panel"] = {{"chip", panel.Chip()},
                  {"type", panel.Type()},
                  {"mode", ModeName(panel.Mode(nowUs))},
                  {"speed", panel.Baud(nowUs)}};
    r["requests"] = requests;
    r["requests_total"] = total;
    r["answers"] = answers;
    r["bad_frames"] = ps.badFrames;
    r["ignored_requests"] = ps.ignored;
    r["bytes_while_busy"] = ps.droppedBusy;
    r["restarts"] = ps.restarts;

    json cuts = json::array();
    for (const PowerCutRecord& c : panel.PowerCuts()) {
        // A negative percent means the cut came before the request was carried out, so it is
        // reported as null rather than as a share.
        json one = {{"request", c.request},
                    {"opcode", Hex2(c.opcode)},
                    {"where", c.where},
                    {"percent", c.percent < 0 ? json(nullptr) : json(c.percent)},
                    {"effect", c.effect}};
        // The record's end is exclusive and the report's is inclusive: from 0x70000 and to 0x72000
        // print as 0x70000 and 0x71FFF. Equal bounds mean that no range was left half done.
        if (c.to > c.from) one["range"] = {Hex5(c.from), Hex5(c.to - 1)};
        // Request 0 stands for a cut between requests, where the opcode belongs to nothing, so the
        // text set above is replaced by null.
        if (c.request == 0) one["opcode"] = nullptr;
        cuts.push_back(one);
    }
    r["power"] = {{"on", panel.Powered()}, {"cuts", cuts}, {"power_ups", ps.powerUps}};

    if (link) {
        const LinkStats& ls = link->Stats();
        r["bytes"] = {{"to_panel", ls.bytesToPanel}, {"to_host", ls.bytesToHost}};
        // Dividing by 1000.0 keeps fractions of a millisecond: 1500 microseconds become 1.5.
        r["wire_time_ms"] = {{"to_panel", ls.wireUsToPanel / 1000.0},
                             {"to_host", ls.wireUsToHost / 1000.0},
                             {"total", (ls.wireUsToPanel + ls.wireUsToHost) / 1000.0}};
        r["line"] = {{"timing", link->Config().lineTiming},
                     {"mismatched_bursts", ls.mismatchedBursts},
                     {"bit_errors", link->FlippedBytes()},
                     {"dropped_bytes", link->DroppedBytes()},
                     {"lost_while_closed", ls.lostWhileClosed}};
    } else {
        r["bytes"] = {{"to_panel", 0}, {"to_host", 0}};
        r["wire_time_ms"] = {{"to_panel", 0.0}, {"to_host", 0.0}, {"total", 0.0}};
    }

    const Reg reg = panel.StarterReg();
    r["starter"] = {{"version", StarterVersionText(panel.StarterVersion())},
                    {"version_byte", panel.StarterVersion()},
                    {"language", panel.StarterLanguage()},
                    {"digits", panel.StarterDigits()},
                    {"checksum_ok", panel.StarterSumOk()},
                    {"whole", panel.StarterWhole()},
                    {"reg", HexBytes(reg.data(), reg.size())},
                    {"reg_valid", RegValid(reg)},
                    {"reg_mask", HexBytes(reg.data() + 3, 8)},
                    {"updates", ps.starterUpdates},
                    {"switches_refused", ps.switchesRefused},
                    {"tag", HexBytes(panel.Tag().data(), 4)},
                    {"sha256", Sha256Hex(&panel.flash[kStarterBase], kSectorSize)}};

    {
        // The Starter an emulator image installed says what it is.
        namespace emu = velmor::emuimage;
        // Points into the live flash. The variant and chip bytes are read only once
        // IsEmulatorImage accepts the area; otherwise the entry is null.
        const std::uint8_t* a = &panel.flash[kStarterBase];
        if (emu::IsEmulatorImage(a))
            r["starter"]["image"] = {{"variant", a[emu::kVariantOffset] == emu::kVariantB5 ? "B5" : "standard"},
                                     {"chip", a[emu::kChipOffset]}};
        else
            r["starter"]["image"] = nullptr;
    }

    json flash = {{"main_sha256", Sha256Hex(panel.flash.data(), kMainAreaSize)},
                  {"erases", ps.erases},
                  {"page_writes", ps.pageWrites},
                  {"reserved_page_writes", ps.reservedWrites},
                  {"pages_written_more_than_once", RewrittenPages(panel)},
                  {"unerased_writes",
                   {{"pages", ps.unerasedWrites},
                    {"bytes", ps.unerasedBytes},
                    {"first_address", ps.firstUnerased ? json(Hex5(*ps.firstUnerased)) : json(nullptr)},
                    {"refused", ps.refusedWrites},
                    {"strict", panel.Config().strictWrites}}}};
    if (expect) {
        json e = {{"file", expect->file}};
        if (!expect->error.empty()) {
            e["error"] = expect->error;
            e["equal"] = false;
        } else {
            // kMainAreaSize lies one past the last index and so serves as "no difference found".
            std::size_t first = kMainAreaSize;
            for (std::size_t i = 0; i < kMainAreaSize && i < expect->main.size(); ++i)
                if (panel.flash[i] != expect->main[i]) {
                    first = i;
                    break;
                }
            // The size is tested as well because the loop stops at the end of a shorter image and
            // would find no difference in the part it has.
            const bool equal = expect->main.size() == kMainAreaSize && first == kMainAreaSize;
            e["equal"] = equal;
            e["first_difference"] = equal ? json(nullptr) : json(Hex5(static_cast<unsigned>(first)));
            e["sha256"] = Sha256Hex(expect->main.data(), expect->main.size());
            // The file's blank pages (all 0xFF) need no write: how many the
            // host wrote all the same and how many it left alone.
            std::uint64_t blank = 0, blankWritten = 0, usedNotWritten = 0;
            for (std::uint32_t a = 0; a + 256 <= expect->main.size() && a < kMainAreaSize; a += 256) {
                const bool isBlank = std::all_of(expect->main.begin() + a, expect->main.begin() + a + 256,
                                                 [](std::uint8_t v) { return v == 0xFF; });
                // Looks at write counts, not contents, so a used page counted as not written may
                // still match what the flash already held.
                const bool written = panel.PageWriteCount(a) > 0;
                if (isBlank) {
                    ++blank;
                    if (written) ++blankWritten;
                } else if (!written) {
                    ++usedNotWritten;
                }
            }
            e["blank_pages"] = blank;
            e["blank_pages_written"] = blankWritten;
            e["blank_pages_never_written"] = blank - blankWritten;
            e["used_pages_not_written"] = usedNotWritten;
            if (!expect->st.empty()) {
                const auto now = panel.st.Image();
                // The first result wants the ST identical to the file; the second also accepts an
                // ST that kept its own FSK bytes, as an update leaves it.
                e["st_equal"] = now == expect->st;
                e["st_equal_with_fsk"] = now == StImageWithFsk(expect->st, panel.st);
            }
        }
        flash["expect"] = e;
    }
    r["flash"] = flash;

    // Memories are numbered from 1 in the layout call but from 0 in the array. The overall flag
    // below is true only if both are consistent.
    const json m1 = Memory(panel.settings[0], SettingsLayout(panel.Type(), 1));
    const json m2 = Memory(panel.settings[1], SettingsLayout(panel.Type(), 2));
    r["settings"] = {{"consistent", m1["consistent"].get<bool>() && m2["consistent"].get<bool>()},
                     {"memory1", m1},
                     {"memory2", m2}};

    const DisplayState& d = panel.Display();
    r["display"] = {{"line1", d.line1}, {"line2", d.line2}, {"updates", d.updates}};

    json st = {{"kind", StKindName(panel.st.Kind())}};
    // Without an ST only the kind is reported, as the layout, version and image below describe an
    // ST that is present.
    if (panel.st.Kind() != StKind::None) {
        const StLayout& l = panel.st.Layout();
        const auto image = panel.st.Image();
        st["version"] = StVersionText(&panel.st.flash[l.version]);
        st["starter_version"] = StVersionText(panel.st.Config().starterVersion.data());
        st["protection"] = Hex2(panel.st.protection);
        st["options"] = HexBytes(panel.st.options.data(), static_cast<std::size_t>(l.optionCount));
        st["sha256"] = Sha256Hex(image.data(), image.size());
        st["commands"] = panel.st.commands;
        if (l.fsk) {
            st["fsk"] = {panel.st.flash[l.fsk], panel.st.flash[l.fsk + 1]};
            st["fsk_at_start"] = {panel.st.fskAtStart[0], panel.st.fskAtStart[1]};
        }
    }
    r["st"] = st;
    return r;
}

bool WriteReport(const nlohmann::json& report, const std::string& path, std::string& error) {
    std::ofstream f(path, std::ios::trunc);
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    // The replace handler puts U+FFFD in place of invalid UTF-8; with the default handler, dump
    // would throw on such a string.
    f << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

namespace {
StKind FromCax(cax::StKind k) {
    switch (k) {
    case cax::StKind::A: return StKind::A;
    case cax::StKind::B: return StKind::B;
    case cax::StKind::C: return StKind::C;
    default: return StKind::None;
    }
}
}  // namespace

// If the file cannot be read, the panel is left untouched. A file whose ST kind differs from the
// panel's still counts as loaded, with only its main image taken. The separate test for None
// matters because a file and a panel both without an ST would otherwise match.
bool LoadProgramFile(Panel& panel, const std::string& path, std::string& error) {
    auto c = cax::Read(path, error);
    if (!c) return false;
    panel.LoadMainImage(c->main);
    // The ST image goes in only when the panel has an ST of that kind.
    if (FromCax(c->stKind) == panel.st.Kind() && panel.st.Kind() != StKind::None) panel.st.LoadImage(c->st);
    return true;
}

// Clears out first, so nothing of an earlier file survives. On failure error is never left empty,
// which BuildReport relies on to tell an unreadable file from one to compare.
bool ReadExpected(const std::string& path, Expected& out) {
    out = Expected{};
    out.file = path;
    auto c = cax::Read(path, out.error);
    if (!c) {
        if (out.error.empty()) out.error = "cannot read " + path;
        return false;
    }
    out.main = c->main;
    // Pads a short image with 0xFF, the value of erased flash, and cuts a longer one, so the size
    // test in BuildReport holds. The padding also counts there as blank pages.
    out.main.resize(kMainAreaSize, 0xFF);
    out.st = c->st;
    return true;
}

}  // namespace panelsim

#include "shell/RunEnd.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/Texts.h"
#include "firmware/Identification.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "session/Context.h"
#include "session/StatusEcho.h"
#include "shell/Captions.h"

namespace velmor {

namespace {

// The fields in the order the README gives them.
using json = nlohmann::ordered_json;

constexpr int kSchema = 1;

json TextOrNull(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

std::string LeftTrim(const std::string& t) {
    const auto b = t.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : t.substr(b);
}

std::string Hex2(unsigned v) { return "0x" + HexText(v & 0xFF, 2); }

// "5.2" from the Starter's version byte (two BCD digits).
std::string StarterVersionText(std::uint8_t v) {
    return std::to_string(v >> 4) + "." + std::to_string(v & 15);
}

// The REG mask letter of bits 8-15 (or of a letter code); null for none.
json Letter(std::uint32_t code) {
    const unsigned c = code & 0xFF;
    if (c < 0x21 || c > 0x7E) return nullptr;
    return std::string(1, static_cast<char>(c));
}

json Counters(const WorkCounters& c) {
    return {{"pages_written", c.pagesWritten},
            {"pages_skipped", c.pagesSkipped},
            {"sectors_rewritten", c.sectorsRewritten},
            {"pages_read_back", c.pagesReadBack},
            {"block_checks", c.blockChecks},
            {"st_blocks", c.stBlocks},
            {"settings_conversions", c.settingsConversions},
            {"line_faults", c.lineFaults},
            {"retries", c.retries}};
}

bool AllDigits(const std::string& s) {
    for (char ch : s)
        if (ch < '0' || ch > '9') return false;
    return true;
}

json FileJson(const SessionRecord& s) {
    json f = {{"name", TextOrNull(s.fileName)},
              {"accepted", s.fileAccepted},
              {"size", s.fileSizeKnown ? json(s.fileSize) : json(nullptr)},
              {"sha256", TextOrNull(s.fileSha256)}};
    if (!s.fileAccepted) return f;
    f["image_sha256"] = TextOrNull(s.imageSha256);
    f["model"] = s.fileModel;
    f["model_name"] = LeftTrim(ModelName(s.fileModel));
    f["program"] = s.fileProgram;
    // The version field: 3 digits of the version, 8 of the date, 3 of the beta.
    const std::string& v = s.fileVersion;
    if (v.size() == 14 && AllDigits(v)) {
        f["version"] = v.substr(0, 1) + "." + v.substr(1, 2);
        f["date"] = v.substr(3, 4) + "-" + v.substr(7, 2) + "-" + v.substr(9, 2);
        f["beta"] = std::stoi(v.substr(11, 3));
    } else {
        f["version"] = nullptr;
        f["date"] = nullptr;
        f["beta"] = nullptr;
    }
    f["language"] = Hex2(s.fileLanguage);
    f["st_image"] = s.stKind.empty() ? json(nullptr)
                                     : json{{"kind", s.stKind}, {"version", TextOrNull(s.stFileVersion)}};
    return f;
}

json PanelJson(const SessionRecord& s) {
    if (!s.identified) return nullptr;
    return {{"flash_chip", s.flashChip},
            {"type", s.panelType},
            {"model", LeftTrim(ModelName(s.panelType))},
            {"starter_version", StarterVersionText(s.starterVersion)},
            {"starter_language", Hex2(s.starterLanguage)},
            {"reg_letter", Letter(s.regLetter)},
            {"program_before", TextOrNull(s.programBefore)},
            {"st_program_before", TextOrNull(s.stProgramBefore)},
            {"program_after", s.programAfter},
            {"st_program_after", TextOrNull(s.stProgramAfter)}};
}

json ExitJson(int code) {
    return {{"code", code},
            {"low", code & 0xFF},
            {"reg_letter", Letter(static_cast<std::uint32_t>(code >> 8))},
            {"meaning", ExitCodeMeaning(code)}};
}

json LineSeenJson(const LineSeen& l) {
    if (!l.seen) return nullptr;
    return {{"kind", l.kind}, {"bytes", l.bytes}, {"faults", l.faults}};
}

json SessionJson(const SessionRecord& s) {
    json stages = json::array();
    for (const StageRecord& st : s.stages)
        stages.push_back({{"name", st.name},
                          {"outcome", st.outcome},
                          {"duration_ms", st.durationMs},
                          {"counters", Counters(st.counters)}});
    json lines = json::array();
    for (const StatusLine& l : s.statusLines)
        lines.push_back({{"text", l.text}, {"status", l.status}, {"error", l.error}});
    return {{"started", s.started},
            {"ended", s.ended},
            {"launch", s.unattended ? "unattended" : "window"},
            {"mode", s.programMode ? "program" : "test"},
            {"port", TextOrNull(s.port)},
            {"port_opened", s.portOpened},
            {"link_speed", s.linkSpeed ? json(s.linkSpeed) : json(nullptr)},
            {"port_error", TextOrNull(s.portError)},
            {"line_seen", LineSeenJson(s.lineSeen)},
            {"file", FileJson(s)},
            {"panel", PanelJson(s)},
            {"stages", stages},
            {"status_lines", lines},
            {"exit", ExitJson(s.exitCode)}};
}

}  // namespace

std::string EnvironmentText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

const char* ExitCodeMeaning(int exitCode) {
    switch (exitCode & 0xFF) {
        case exitcode::kNothing: return "nothing decided";
        case exitcode::kFileRefused: return "the firmware file did not open or failed its checks";
        case exitcode::kPortFailed: return "the serial port did not open";
        case exitcode::kNoConnection: return "no connection with the panel, or the link was lost";
        case exitcode::kStarter: return "Starter too old, Starter update failed, or ST program not verified";
        case exitcode::kCompletedUnchanged: return "completed, nothing in the panel was written";
        case exitcode::kCompletedWritten: return "completed, the panel was written";
    }
    return "unknown";
}

void BeginUnattendedRun(Context& ctx) {
    if (EnvironmentText("VELMOR_ECHO") != "1") return;
    const bool terminal = StdoutIsTerminal();
    const bool colour = terminal && EnvironmentText("NO_COLOR").empty();
    ctx.statusList.SetListener(std::make_unique<StatusEcho>(
        [](const std::string& s) {
            std::fwrite(s.data(), 1, s.size(), stdout);
            std::fflush(stdout);
        },
        terminal, colour));
}

std::string RunRecordJson(const Context& ctx, int exitCode) {
    const Edition& e = ctx.input.edition;
    std::string edition = e.code;
    for (char& ch : edition) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    json sessions = json::array();
    for (const SessionRecord& s : ctx.record.sessions) sessions.push_back(SessionJson(s));
    const json r = {{"schema", kSchema},
                    {"tool",
                     {{"name", "velmor-" + edition},
                      {"edition", e.code},
                      {"version", kVersionText},
                      {"starter_images", e.starterImages.emulator ? "emulator" : "real"}}},
                    {"started", ctx.record.started},
                    {"ended", UtcNow()},
                    {"sessions", sessions},
                    {"exit", ExitJson(exitCode)}};
    return r.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool WriteFileWhole(const std::string& name, const std::string& text) {
    const std::filesystem::path target = FilePath(name);
    if (target.empty()) return false;
    std::filesystem::path temp = target;
    temp += ".partial";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

int EndOfRun(Context& ctx, int exitCode) {
    if (StatusListener* l = ctx.statusList.Listener()) l->Finished();
    const std::string name = EnvironmentText("VELMOR_REPORT");
    if (!name.empty()) (void)WriteFileWhole(name, RunRecordJson(ctx, exitCode));
    return exitCode;
}

}  // namespace velmor

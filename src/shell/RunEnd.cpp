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

// An empty string means the value is not known; null keeps the key in the record.
json TextOrNull(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

std::string LeftTrim(const std::string& t) {
    const auto b = t.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : t.substr(b);
}

std::string Hex2(unsigned v) { return "0x" + HexText(v & 0xFF, 2); }

// "5.2" from the Starter's version byte (two BCD digits).
std::string StarterVersionText(std::uint8_t v) {
    // The high four bits come before the point, the low four after it: 0x52 gives "5.2".
    return std::to_string(v >> 4) + "." + std::to_string(v & 15);
}

// The REG mask letter of bits 8-15 (or of a letter code); null for none.
json Letter(std::uint32_t code) {
    const unsigned c = code & 0xFF;
    // Only visible ASCII characters count as a letter, so 0 and a blank both give null.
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

// True for an empty string too; the caller has already required 14 characters.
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
    f["refusal"] = s.refusalCheck.empty() ? json(nullptr)
                                          : json{{"check", s.refusalCheck}, {"text", s.refusalText}};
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
    // Without an identified panel the whole "panel" value is null, not an object of nulls.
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

// Splits the full code: 0x4705 gives code 18181, low 5 and reg_letter "G". The meaning depends on
// the low byte alone.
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
            {"readback", {{"pages", s.readBackPages}, {"why", TextOrNull(s.readBackWhy)}}},
            {"end_reason", TextOrNull(s.endReason)},
            {"exit", ExitJson(s.exitCode)}};
}

}  // namespace

std::string EnvironmentText(const char* name) {
    // getenv gives a null pointer for an unset variable, which must not reach std::string. A
    // variable set to nothing looks the same as an unset one to the callers.
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

const char* ExitCodeMeaning(int exitCode) {
    switch (exitCode & 0xFF) {
        case exitcode::kNothing: return "nothing failed: an interactive start, or a question declined";
        case exitcode::kFileRefused: return "the firmware file cannot be used here, or an option is invalid";
        case exitcode::kPortFailed: return "the serial port did not open";
        case exitcode::kNoConnection: return "no connection with the panel, or the link was lost";
        case exitcode::kStarter: return "Starter or update failed";
        case exitcode::kCompletedUnchanged: return "completed, nothing in the panel was written";
        case exitcode::kCompletedWritten: return "completed, the panel was written";
    }
    return "unknown";
}

bool EnvironmentYes(const char* name) { return SaysYes(EnvironmentText(name)); }

bool SaysYes(std::string v) {
    for (char& ch : v) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return v == "1" || v == "yes" || v == "true";
}

void BeginUnattendedRun(StatusMirror& statusList) {
    if (!EnvironmentYes("VELMOR_ECHO")) return;
    const bool terminal = StdoutIsTerminal();
    const bool colour = terminal && EnvironmentText("NO_COLOR").empty();
    // VELMOR_ECHO_LIVE=1: the line under way is drawn in place with its
    // percentage, as on a terminal, into whatever the output is (velmor-batch
    // reads the stage under way from its runs' output this way); no colour.
    const bool live = terminal || EnvironmentYes("VELMOR_ECHO_LIVE");
    statusList.SetListener(std::make_unique<StatusEcho>(
        [](const std::string& s) {
            std::fwrite(s.data(), 1, s.size(), stdout);
            std::fflush(stdout);
        },
        live, colour));
}

std::string RunRecordJson(const RunRecord& record, const std::vector<BoxRecord>& runBoxes, const Edition& e,
                          int exitCode) {
    std::string edition = e.code;
    for (char& ch : edition) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    json sessions = json::array();
    for (const SessionRecord& s : record.sessions) sessions.push_back(SessionJson(s));
    json boxes = json::array();
    for (const BoxRecord& b : runBoxes)
        boxes.push_back({{"text", b.text}, {"answer", b.answer}, {"session", b.session < 0 ? json(nullptr) : json(b.session)}});
    const json r = {{"schema", kSchema},
                    {"tool",
                     {{"name", "velmor-" + edition},
                      {"edition", e.code},
                      {"version", kVersionText},
                      {"starter_images", e.starterImages.emulator ? "emulator" : "real"}}},
                    {"started", record.started},
                    {"ended", UtcNow()},
                    {"sessions", sessions},
                    {"boxes", boxes},
                    {"exit", ExitJson(exitCode)}};
    return r.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool IsWindowsDeviceName(const std::string& name) {
    const auto cut = name.find_last_of("/\\");
    std::string stem = cut == std::string::npos ? name : name.substr(cut + 1);
    stem = stem.substr(0, stem.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::string up;
    for (char ch : stem) up += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
    if (up.size() < 4 || (up.compare(0, 3, "COM") != 0 && up.compare(0, 3, "LPT") != 0)) return false;
    const std::string n = up.substr(3);
    // A digit, or the superscripts 1, 2, 3 in UTF-8.
    return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3";
}

std::string RecordNameProblem(const std::string& name) {
    const std::string head = "VELMOR_REPORT=" + name + ": ";
    if (IsWindowsDeviceName(name))
        return head + "the name is a device's on Windows (CON, PRN, AUX, NUL, COMn, LPTn): no record is written\n";
    const std::filesystem::path target = FilePath(name);
    if (target.empty()) return head + "the name cannot be used: no record is written\n";
    const std::filesystem::path folder = target.parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
        return head + "the folder does not exist: no record is written\n";
    return {};
}

bool WriteFileWhole(const std::string& name, const std::string& text) {
    const std::filesystem::path target = FilePath(name);
    if (target.empty()) return false;
    std::filesystem::path temp = target;
    // "run.json" is first written as "run.json.partial" in the same directory, so the rename stays
    // within one file system.
    temp += ".partial";
    {
        // The inner block closes the stream before the rename, which Windows can refuse for a file
        // still open.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushed before the test below, so that an error such as a full disk shows up here and
        // not in the destructor, where it would go unnoticed.
        out.flush();
        if (!out) {
            // Closed first for the same reason: Windows does not remove a file this stream holds
            // open.
            out.close();
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        // The target still has its earlier content; only the temporary file is cleared away.
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

int EndOfRun(StatusMirror& statusList, const RunRecord& record, const Edition& edition, int exitCode) {
    if (StatusListener* l = statusList.Listener()) l->Finished();
    const std::string name = EnvironmentText("VELMOR_REPORT");
    if (name.empty()) return exitCode;
    std::string problem = RecordNameProblem(name);
    if (problem.empty() && !WriteFileWhole(name, RunRecordJson(record, statusList.Boxes(), edition, exitCode)))
        problem = "VELMOR_REPORT=" + name + ": the file could not be written: no record is written\n";
    if (!problem.empty()) {
        std::fwrite(problem.data(), 1, problem.size(), stderr);
        std::fflush(stderr);
    }
    return exitCode;
}

}  // namespace velmor

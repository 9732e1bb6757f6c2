#include "Batch.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <map>
#include <sstream>

namespace batch {

namespace {

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // An all-blank string has to leave here, because substr would throw with npos as its start.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Text(const nlohmann::json& j, const char* key) {
    // The checks run in this order because a const json may not be indexed by a key it lacks. A
    // missing or non-string value becomes empty, which Summarise shows as "-".
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return {};
    return j[key].get<std::string>();
}

long long Number(const nlohmann::json& j, const char* key) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_number_integer()) return -1;
    return j[key].get<long long>();
}

const char* Short(int low) {
    switch (low) {
        case 0: return "nothing decided";
        case 1: return "file refused";
        case 2: return "port failed";
        case 3: return "no connection";
        case 4: return "update failed";
        case 5: return "unchanged";
        case 6: return "written";
    }
    return "unknown";
}

// What the line did while the tool looked for the Starter; empty for none.
std::string LineSeen(const nlohmann::json& seen) {
    if (!seen.is_object()) return {};
    const std::string kind = Text(seen, "kind");
    if (kind == "silent") return "no byte came back";
    if (kind == "bytes") {
        const long long n = Number(seen, "bytes");
        return "bytes came back" + (n >= 0 ? " (" + std::to_string(n) + ")" : std::string()) +
               ", but no Starter answered";
    }
    if (kind == "faults") return std::to_string(std::max(0LL, Number(seen, "faults"))) + " Starter faults";
    return {};
}

// A status line as one text: its title and its status.
std::string LineText(const nlohmann::json& l) {
    const std::string text = Trim(Text(l, "text")), status = Trim(Text(l, "status"));
    if (text.empty()) return status;
    return status.empty() ? text : text + " " + status;
}

std::string Duration(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", seconds);
    return buf;
}

}  // namespace

std::string PortNumber(const std::string& textIn) {
    std::string t = Trim(textIn);
    // A bare "COM" is not longer than three characters, so it keeps its letters and fails the
    // digit test below.
    if (t.size() > 3 && (t[0] == 'C' || t[0] == 'c') && (t[1] == 'O' || t[1] == 'o') && (t[2] == 'M' || t[2] == 'm'))
        t = t.substr(3);
    // The three-digit cap also keeps stoi within range.
    if (t.empty() || t.size() > 3 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    const int n = std::stoi(t);
    if (n < 1 || n > 255) return {};
    // Rebuilding the text from the number drops leading zeros: "COM007" gives "7", so one port has
    // one spelling.
    return std::to_string(n);
}

bool ReadPortList(std::istream& in, const std::string& listName, std::vector<Job>& jobs, std::string& error) {
    std::string line;
    int number = 0;
    bool first = true;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        const auto comma = t.find(',');
        const std::string portText = Trim(t.substr(0, comma));
        const bool heading = first && (portText == "port" || portText == "Port");
        first = false;
        if (heading) continue;
        Job job;
        job.port = PortNumber(portText);
        job.given = "line " + std::to_string(number) + " of " + listName;
        if (job.port.empty()) {
            error = "line " + std::to_string(number) + ": no port number: " + portText;
            return false;
        }
        if (comma != std::string::npos) {
            std::istringstream opts(t.substr(comma + 1));
            std::string o;
            while (opts >> o) job.options.push_back(o);
        }
        jobs.push_back(std::move(job));
    }
    return true;
}

std::string PortGivenTwice(const std::vector<Job>& jobs) {
    std::map<std::string, const Job*> seen;
    for (const Job& j : jobs) {
        const auto [it, fresh] = seen.emplace(j.port, &j);
        if (!fresh)
            return "COM" + j.port + " is given twice: " + j.given + ", and before at " + it->second->given +
                   " (two runs on one port would share its panel and its record)";
    }
    return {};
}

namespace {

// Terminal sequences (erase line, colour) out of a text.
std::string WithoutSequences(const std::string& line) {
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            i += 2;
            while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
            continue;
        }
        plain += line[i];
    }
    return plain;
}

}  // namespace

std::string PlainEcho(const std::string& output) {
    std::string out;
    std::size_t from = 0;
    while (from < output.size()) {
        auto to = output.find('\n', from);
        const bool ended = to != std::string::npos;
        if (!ended) to = output.size();
        std::string line = output.substr(from, to - from);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const auto cr = line.find_last_of('\r');
        if (cr != std::string::npos) line = line.substr(cr + 1);
        out += WithoutSequences(line);
        if (ended) out += '\n';
        from = to + 1;
    }
    return out;
}

std::string EchoStage(const std::string& output) {
    // The line under way is the last one; a line ended by a newline is the
    // last one when nothing follows it.
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto lineStart = text.find_last_of('\n');
    std::string line = lineStart == std::string::npos ? text : text.substr(lineStart + 1);
    // A line redrawn in place: what follows the last carriage return.
    const auto cr = line.find_last_of('\r');
    if (cr != std::string::npos) line = line.substr(cr + 1);
    std::string plain = WithoutSequences(line);
    // The markers ("~", "!") take the first three columns.
    if (plain.size() >= 3 && (plain[0] == ' ' || plain[0] == '~') && (plain[1] == ' ' || plain[1] == '!') &&
        plain[2] == ' ')
        plain = plain.substr(3);
    // Title and status: one blank between them in place of the padding.
    std::string out;
    bool blank = false;
    for (char c : Trim(plain)) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string FindTool(const std::string& name, const std::string& pathVariable, char separator,
                     const std::string& ownFolder, const std::string& suffix,
                     const std::function<bool(const std::string&)>& exists) {
    if (name.empty()) return {};
    const bool hasFolder = name.find('/') != std::string::npos || (separator == ';' && name.find('\\') != std::string::npos);
    auto tryFile = [&](const std::string& file) -> std::string {
        if (exists(file)) return file;
        if (!suffix.empty() && exists(file + suffix)) return file + suffix;
        return {};
    };
    if (hasFolder) return tryFile(name);
    const char slash = separator == ';' ? '\\' : '/';
    auto inFolder = [&](std::string folder) -> std::string {
        if (folder.empty()) return {};
        if (folder.back() != '/' && folder.back() != slash) folder += slash;
        return tryFile(folder + name);
    };
    std::size_t from = 0;
    while (from <= pathVariable.size()) {
        auto to = pathVariable.find(separator, from);
        if (to == std::string::npos) to = pathVariable.size();
        // An empty entry of PATH is not the current folder here: a bare name
        // runs what is installed, never a file that happens to lie where the
        // batch was started.
        std::string found = inFolder(pathVariable.substr(from, to - from));
        if (!found.empty()) return found;
        from = to + 1;
    }
    return inFolder(ownFolder);
}

std::string Result(const Job& job) {
    if (!job.started) return "not started";
    if (job.killed) return "killed";
    if (job.code < 0) return "ended by a signal";
    return std::to_string(job.code & 0xFF) + " " + Short(job.code & 0xFF);
}

std::string Reason(const Job& job) {
    if (!job.started) return job.error;
    const std::string during = job.stage.empty() ? std::string() : ", during " + job.stage;
    if (job.killed && job.interrupted) return "the batch was interrupted" + during;
    if (job.killed) return "at the time bound of " + std::to_string(job.timeLimit) + " s" + during;
    if (job.code < 0) return "a signal ended it" + during;
    const nlohmann::json& rec = job.record;
    if (!rec.is_object()) return "it wrote no record";
    const int low = job.code & 0xFF;
    if (low == 5 || low == 6) return {};
    nlohmann::json s;
    if (rec.contains("sessions") && rec["sessions"].is_array() && !rec["sessions"].empty()) s = rec["sessions"].back();
    if (s.is_object()) {
        if (const std::string e = Trim(Text(s, "port_error")); !e.empty()) return e;
        if (s.contains("file") && s["file"].is_object() && s["file"].contains("refusal")) {
            const nlohmann::json& r = s["file"]["refusal"];
            const std::string text = Trim(Text(r, "text")), check = Trim(Text(r, "check"));
            if (!text.empty()) return check.empty() ? text : text + " (" + check + ")";
            if (!check.empty()) return "file refused: " + check;
        }
        if (const std::string e = Trim(Text(s, "end_reason")); !e.empty()) return e;
        const std::string seen = s.contains("line_seen") ? LineSeen(s["line_seen"]) : std::string();
        std::string failed;
        if (s.contains("status_lines") && s["status_lines"].is_array())
            for (const auto& l : s["status_lines"])
                if (l.is_object() && l.value("error", false)) failed = LineText(l);
        if (!failed.empty()) return seen.empty() ? failed : failed + ": " + seen;
        if (!seen.empty()) return seen;
    }
    // A box with no session line behind it ("Selected file does not exist").
    if (rec.contains("boxes") && rec["boxes"].is_array() && !rec["boxes"].empty()) {
        const std::string box = Trim(Text(rec["boxes"].back(), "text"));
        if (!box.empty()) return box;
    }
    if (rec.contains("exit")) return Trim(Text(rec["exit"], "meaning"));
    return {};
}

Row Summarise(const Job& job) {
    Row r;
    r.port = "COM" + job.port;
    r.code = job.code;
    r.seconds = job.seconds;
    const nlohmann::json& rec = job.record;
    nlohmann::json panel;
    if (rec.is_object() && rec.contains("sessions") && rec["sessions"].is_array() && !rec["sessions"].empty())
        panel = rec["sessions"].back().value("panel", nlohmann::json());
    // The record has the full code (the REG mask letter in bits 8-15, which
    // a POSIX exit status drops).
    if (job.started && !job.killed && rec.is_object() && rec.contains("exit") && rec["exit"].is_object() &&
        rec["exit"].contains("code") && rec["exit"]["code"].is_number_integer() &&
        (rec["exit"]["code"].get<int>() & 0xFF) == (job.code & 0xFF))
        r.code = rec["exit"]["code"].get<int>();
    if (panel.is_object()) {
        r.panel = Trim(Text(panel, "model"));
        r.before = Text(panel, "program_before");
        r.after = Text(panel, "program_after");
    }
    r.result = Result(job);
    r.reason = Reason(job);
    return r;
}

std::string Table(const std::vector<Row>& rows) {
    const std::vector<std::string> head{"port", "panel", "before -> after", "result", "duration", "reason"};
    auto dash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    std::vector<std::vector<std::string>> cells{head};
    for (const Row& r : rows)
        cells.push_back({r.port, dash(r.panel), dash(r.before) + " -> " + dash(r.after), r.result,
                         Duration(r.seconds) + " s", r.reason});
    std::vector<std::size_t> width(head.size(), 0);
    for (const auto& row : cells)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string out;
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out += Trim(line) + "\n";
    }
    return out;
}

std::string CsvField(const std::string& s) {
    // Plain fields pass unchanged. Otherwise the field is wrapped in quotes and inner quotes are
    // doubled, so a"b becomes "a""b".
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

std::string Csv(const std::vector<Row>& rows) {
    std::string out = "port,panel,before,after,exit_code,result,reason,duration_s\n";
    for (const Row& r : rows)
        out += CsvField(r.port) + "," + CsvField(r.panel) + "," + CsvField(r.before) + "," + CsvField(r.after) + "," +
               (r.code >= 0 ? std::to_string(r.code) : std::string()) + "," + CsvField(r.result) + "," +
               CsvField(r.reason) + "," + Duration(r.seconds) + "\n";
    return out;
}

int BatchExitCode(const std::vector<Job>& jobs) {
    for (const Job& j : jobs) {
        const int low = j.code & 0xFF;
        if (!j.started || j.killed || j.code < 0 || (low != 5 && low != 6)) return 1;
    }
    // An empty batch counts as failed, since no run succeeded.
    return jobs.empty() ? 1 : 0;
}

}  // namespace batch

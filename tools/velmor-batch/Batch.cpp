/*
 * Turns port names and list lines into jobs, and finished jobs into summary rows, a text table,
 * CSV and one exit status. ReadPortList fills only a job's port and options; the outcome fields
 * and the record must be set before Summarise is called. Table and Csv work from the rows alone,
 * while BatchExitCode goes back to the jobs, so wording in the summary never changes the status.
 * The functions share no state beyond what is passed to them.
 */
#include "Batch.h"

#include <algorithm>
#include <cstdio>
#include <istream>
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

const char* Short(int low) {
    switch (low) {
        case 0: return "nothing decided";
        case 1: return "file refused";
        case 2: return "port failed";
        case 3: return "no connection";
        case 4: return "Starter";
        case 5: return "unchanged";
        case 6: return "written";
    }
    return "unknown";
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

bool ReadPortList(std::istream& in, std::vector<Job>& jobs, std::string& error) {
    std::string line;
    int number = 0;
    bool first = true;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        const auto comma = t.find(',');
        const std::string portText = Trim(t.substr(0, comma));
        // Only the first line that is neither blank nor a comment can be a heading; a later "port"
        // line is a bad port number.
        const bool heading = first && (portText == "port" || portText == "Port");
        first = false;
        if (heading) continue;
        Job job;
        job.port = PortNumber(portText);
        // Jobs from earlier lines stay in the vector when a bad line stops the reading.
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

Row Summarise(const Job& job) {
    Row r;
    r.port = "COM" + job.port;
    r.code = job.code;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", job.seconds);
    r.duration = buf;
    const nlohmann::json& rec = job.record;
    nlohmann::json panel;
    // The last session supplies the panel; without sessions it stays null and the three panel
    // columns become "-".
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
    if (r.panel.empty()) r.panel = "-";
    if (r.before.empty()) r.before = "-";
    if (r.after.empty()) r.after = "-";
    // The order matters: a job that never started still has code -1 and would otherwise be
    // reported as ended by a signal.
    if (!job.started)
        r.result = "not started: " + job.error;
    else if (job.killed)
        r.result = "killed at the time bound";
    else if (job.code < 0)
        r.result = "ended by a signal";
    else
        r.result = std::to_string(job.code & 0xFF) + " " + Short(job.code & 0xFF);
    if (job.started && !job.killed && !rec.is_object()) r.result += " (no record)";
    return r;
}

std::string Table(const std::vector<Row>& rows) {
    const std::vector<std::string> head{"port", "panel", "before -> after", "result", "duration"};
    std::vector<std::vector<std::string>> cells{head};
    for (const Row& r : rows) cells.push_back({r.port, r.panel, r.before + " -> " + r.after, r.result, r.duration});
    std::vector<std::size_t> width(head.size(), 0);
    for (const auto& row : cells)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string out;
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Padding reaches the widest cell plus two blanks: with COM12 in the column, COM3 gets
            // 5 - 4 + 2 = 3. The last column has none.
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

std::string Csv(const std::vector<Row>& rows) {
    std::string out = "port,panel,before,after,exit_code,result,duration_s\n";
    for (const Row& r : rows) {
        // Relies on the "12.3 s" form that Summarise writes and keeps the part before the blank.
        std::string seconds = r.duration.substr(0, r.duration.find(' '));
        // A negative code means there was no exit status, so its field stays empty.
        out += CsvField(r.port) + "," + CsvField(r.panel) + "," + CsvField(r.before) + "," + CsvField(r.after) + "," +
               (r.code >= 0 ? std::to_string(r.code) : std::string()) + "," + CsvField(r.result) + "," + seconds +
               "\n";
    }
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

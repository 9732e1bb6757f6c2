#pragma once
// velmor-batch's own logic: the list of ports, the runs, and the summary of
// their records.
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace batch {

// One port of the batch and how its run went.
struct Job {
    std::string port;                  // the number the edition executable takes ("3")
    std::vector<std::string> options;  // command-line options after the port
    std::string reportFile, outputFile;
    bool started = false;
    bool killed = false;  // still running at the bound
    int code = -1;        // exit status (low byte); -1 when none
    double seconds = 0;
    std::string error;    // why it did not start
    nlohmann::json record;  // the run's record; null when it wrote none
};

// "3", "COM3" or "com3" -> "3"; empty for anything else.
std::string PortNumber(const std::string& text);

// The lines "port[,options]" of a CSV list (options separated by blanks; a
// line starting with '#' and blank lines are skipped; a first line whose port
// is "port" is a heading). False with `error` at the first bad line.
bool ReadPortList(std::istream& in, std::vector<Job>& jobs, std::string& error);

// A row of the summary.
struct Row {
    std::string port, panel, before, after, result, duration;
    int code = -1;
};
Row Summarise(const Job& job);

// The summary as a table for people and as CSV.
std::string Table(const std::vector<Row>& rows);
std::string Csv(const std::vector<Row>& rows);

// 0 when every run ended by itself with 5 or 6 in its low byte, else 1.
int BatchExitCode(const std::vector<Job>& jobs);

}  // namespace batch

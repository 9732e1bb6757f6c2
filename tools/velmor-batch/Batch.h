#pragma once
// velmor-batch's own logic: the list of ports, the runs, what each run's
// echo shows while it runs, and the summary of their records.
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace batch {

// One port of the batch and how its run went.
struct Job {
    std::string port;                  // the number the edition executable takes ("3")
    std::string given;                 // where it was given: "argument 2", "line 4 of list.csv"
    std::vector<std::string> options;  // command-line options after the port
    std::string reportFile, outputFile;
    bool started = false;
    bool killed = false;  // still running at the bound, or when the batch was interrupted
    bool interrupted = false;  // killed because the batch was interrupted (Ctrl+C, a TERM signal)
    int timeLimit = 0;    // the bound, in seconds
    int code = -1;        // exit status (low byte); -1 when none
    double seconds = 0;
    std::string error;    // why it did not start
    std::string stage;    // the line under way on its echo ("Programming flash 45%"), at the end or the kill
    nlohmann::json record;  // the run's record; null when it wrote none
};

// "3", "COM3" or "com3" -> "3"; empty for anything else.
std::string PortNumber(const std::string& text);

// The lines "port[,options]" of a CSV list (options separated by blanks; a
// line starting with '#' and blank lines are skipped; a first line whose port
// is "port" is a heading). `listName` names the list in each job's `given`.
// False with `error` at the first bad line.
bool ReadPortList(std::istream& in, const std::string& listName, std::vector<Job>& jobs, std::string& error);

// A port given twice: the text that says where ("COM3 is given twice: line 4
// of list.csv, and before at argument 1"); empty when every port is given once.
std::string PortGivenTwice(const std::vector<Job>& jobs);

// The line under way in an echo's output (VELMOR_ECHO=1): its text and, while
// a stage runs with a percentage, that ("Programming flash 45%"); the
// markers, the refresh sequences and the padding taken out. Empty when the
// output holds no line yet.
std::string EchoStage(const std::string& output);

// A run's output as the echo left it once its lines are done: each line as
// it was drawn last (the refreshes and the terminal sequences taken out), so
// that the output log reads as plain lines.
std::string PlainEcho(const std::string& output);

// Where the edition executable is: a name with a folder in it as it stands;
// a bare name in the folders of `pathVariable` (separated by `separator`),
// then in `ownFolder` (velmor-batch's). `exists` tells whether a file is an
// executable; `suffix` (".exe" on Windows) is tried after the name itself.
// Empty when it is found nowhere.
std::string FindTool(const std::string& name, const std::string& pathVariable, char separator,
                     const std::string& ownFolder, const std::string& suffix,
                     const std::function<bool(const std::string&)>& exists);

// Why a run ended as it did, from its record: the port's failure, the
// file's refusal, the reason the session ended, the last line that failed
// (with what the line did while no Starter answered), or how the run was
// stopped. Empty when there is nothing to say (a run that completed).
std::string Reason(const Job& job);

// A row of the summary; empty fields are empty.
struct Row {
    std::string port, panel, before, after, result, reason;
    double seconds = 0;
    int code = -1;
};
Row Summarise(const Job& job);

// The short outcome of a run, as the summary and the progress show it
// ("6 written", "killed", "not started").
std::string Result(const Job& job);

// The summary as a table for people and as CSV (a header row, fields quoted
// where they need it, as RFC 4180 has it).
std::string Table(const std::vector<Row>& rows);
std::string Csv(const std::vector<Row>& rows);
std::string CsvField(const std::string& s);

// 0 when every run ended by itself with 5 or 6 in its low byte, else 1.
int BatchExitCode(const std::vector<Job>& jobs);

}  // namespace batch

#pragma once
// The start and the end of a run as every shell makes them: the terminal
// echo of an unattended run (VELMOR_ECHO=1), and at the end the record of the
// run (VELMOR_REPORT=FILE), written whole or not at all. Without those
// variables neither does anything.
#include <string>
#include <vector>

namespace velmor {

struct BoxRecord;
struct Edition;
struct RunRecord;
class StatusMirror;

// The name of an environment variable's value; empty when it is not set.
std::string EnvironmentText(const char* name);

// An environment variable says yes: "1", "yes" or "true", in any case.
bool EnvironmentYes(const char* name);
// The same for a given value.
bool SaysYes(std::string value);

// An unattended run starts: with VELMOR_ECHO=1 (or yes, true) the status
// list goes to the standard output as it grows (colour on a terminal unless
// NO_COLOR is set).
void BeginUnattendedRun(StatusMirror& statusList);

// The run ends with `exitCode` (the full code, REG letter in bits 8-15):
// the echo is finished and, with VELMOR_REPORT set, the record written. A
// record that cannot be written (its folder does not exist, its name is a
// device's, the file cannot be made) is reported on standard error.
// Returns exitCode. The one call every shell makes on its way out.
int EndOfRun(StatusMirror& statusList, const RunRecord& record, const Edition& edition, int exitCode);

// The record of the run as a JSON text (schema 1).
std::string RunRecordJson(const RunRecord& record, const std::vector<BoxRecord>& runBoxes, const Edition& edition,
                          int exitCode);

// What an exit code (its low byte) means.
const char* ExitCodeMeaning(int exitCode);

// The file name (the part after the last / or \) is a device's on Windows:
// CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (also with a superscript 1, 2 or
// 3), in any case, with any extension, blanks before the extension ignored.
bool IsWindowsDeviceName(const std::string& name);

// Why the record cannot be written to `name`, before anything is tried:
// empty when nothing speaks against it, otherwise the line for standard
// error.
std::string RecordNameProblem(const std::string& name);

// Writes `text` to a temporary file beside `name` and renames it into
// place: the file holds the whole text or what it held before, never a
// part. False when the file could not be written.
bool WriteFileWhole(const std::string& name, const std::string& text);

}  // namespace velmor

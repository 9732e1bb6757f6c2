#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "session/Options.h"

namespace velmor {

// How the program runs after the command line has been taken apart.
enum class RunPath {
    Interactive,  // About box, then the window's commands
    OpenFile,     // one file name: load and check it, then interactive
    Overwrite,    // service mode "overwrite": straight to the window, nothing loaded
    Unattended,   // file and port: one Program session, then end with its exit code
    EndAtOnce,    // an invalid FSK value: end without a session, exit code 1
    Help,         // "--help", "-h" or "/?" alone: the command line's description, exit code 0
};

constexpr int kMaxArguments = 8;
constexpr std::size_t kMaxArgumentLength = 255;

struct CommandLine {
    // The argument table, slots 1..8 (slot 0 unused), after the REG scan.
    std::array<std::string, kMaxArguments + 1> args{};
    // Arguments left after the REG scan and the optional FSK argument.
    int count = 0;
    Options options;     // the command-line options the session reads
    RunPath path = RunPath::Interactive;
    std::string port;    // "COM" + number (Unattended)
    std::string file;    // argument 1 (OpenFile, Unattended)
};

// Takes the program's arguments apart (without the program name). `permit`
// asks the permission server once for each well-formed REG argument;
// `serviceMode` is asked only for a single "overwrite" argument.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, const std::function<bool()>& permit,
                             const std::function<bool()>& serviceMode);

}  // namespace velmor

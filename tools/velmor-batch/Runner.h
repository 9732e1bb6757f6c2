#pragma once
// One run of the edition executable per port: started with its own record
// file and output file, watched to a bound, killed past it. The system part
// (posix_spawn and waitpid, or CreateProcessW and the process handle) sits
// behind Process.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace batch {

// A child process of the batch.
class Process {
public:
    virtual ~Process() = default;
    // True once it has ended; `code` then holds its exit code (-1 when a
    // signal ended it).
    virtual bool Ended(int& code) = 0;
    // Ends it at once (and reaps it).
    virtual void Kill() = 0;
};

// Starts `program` with `args` and the environment of the batch plus
// `extraEnv` ("NAME=value"), its standard output and error into `outputFile`.
// Null when it could not be started (`error` says why).
std::unique_ptr<Process> Start(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv, const std::string& outputFile,
                               std::string& error);

// The standard output is a terminal that takes the VT sequences (cursor up,
// erase line); on Windows they are switched on for the console here.
bool OutputIsTerminal();

// The folder velmor-batch's own executable is in; empty when unknown.
std::string OwnFolder();

// The file is there and may be run.
bool IsExecutable(const std::string& file);

// PATH's separator and the suffix an executable's name may leave out.
extern const char kPathSeparator;
extern const char* const kExecutableSuffix;

}  // namespace batch

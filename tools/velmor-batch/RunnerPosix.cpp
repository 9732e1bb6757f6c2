// Runs on POSIX systems: posix_spawn, waitpid, SIGKILL.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <sys/stat.h>

#include "Runner.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace batch {

namespace {

// Owns one child from spawn to reaping. Once done_ is set the pid is not used again, because the
// system may give it to another process.
class PosixProcess : public Process {
public:
    explicit PosixProcess(pid_t pid) : pid_(pid) {}
    // Dropping the object early leaves neither a running child nor a zombie.
    ~PosixProcess() override {
        if (!done_) Kill();
    }
    bool Ended(int& code) override {
        if (!done_) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            // waitpid gives 0 while the child runs. ECHILD means there is nothing left to wait
            // for, so it counts as ended with -1; otherwise a polling caller would never finish.
            if (r == pid_ || (r < 0 && errno == ECHILD)) {
                done_ = true;
                code_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        code = code_;
        return done_;
    }
    void Kill() override {
        if (done_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        // A signal handled by the batch can interrupt the wait, which is then repeated so that the
        // child is reaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        done_ = true;
        code_ = -1;
    }

private:
    pid_t pid_;
    bool done_ = false;
    int code_ = -1;
};

}  // namespace

std::unique_ptr<Process> Start(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv, const std::string& outputFile,
                               std::string& error) {
    // The batch's environment with the extra variables in place of their
    // namesakes.
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string s(*e);
        env[s.substr(0, s.find('='))] = s;
    }
    // Written after the inherited variables, so an extra one replaces its namesake.
    for (const std::string& s : extraEnv) env[s.substr(0, s.find('='))] = s;
    std::vector<std::string> envText;
    for (auto& [name, text] : env) envText.push_back(text);

    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of all and envText, which must stay unchanged until
    // posix_spawn returns.
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open of descriptor 1; both streams then share one file offset and do not
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int r = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself rather than setting errno.
    if (r != 0) {
        error = std::strerror(r);
        return nullptr;
    }
    return std::make_unique<PosixProcess>(pid);
}

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::string OwnFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string self(buf, static_cast<std::size_t>(n));
    const auto slash = self.find_last_of('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

bool IsExecutable(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

const char kPathSeparator = ':';
const char* const kExecutableSuffix = "";

}  // namespace batch

// Runs on Windows: CreateProcessW with the output file as standard output
// and error, the process handle watched, TerminateProcess past the bound.
#include <windows.h>

#include <climits>
#include <cstdio>
#include <io.h>
#include <cwchar>
#include <cwctype>
#include <map>
#include <string>

#include "Runner.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace batch {

namespace {

// Converts UTF-8 in two calls, the first to measure and the second to fill. Empty input returns
// early because the conversion rejects a length of zero.
std::wstring Wide(const std::string& s) {
    if (s.empty() || s.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int size = static_cast<int>(s.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), size, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), size, w.data(), n);
    return w;
}

// One argument quoted as the C runtime's command-line parser reads it.
std::wstring Quoted(const std::wstring& a) {
    // An empty argument still needs quotes, or it would vanish from the command line.
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < a.size() && a[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == a.size()) {
            q.append(slashes * 2, L'\\');
            break;
        }
        if (a[i] == L'"') {
            // One backslash before a quote becomes three: two stand for the backslash and the
            // third escapes the quote.
            q.append(slashes * 2 + 1, L'\\');
        } else {
            q.append(slashes, L'\\');
        }
        q += a[i];
    }
    return q + L"\"";
}

// Owns the process handle and closes it on destruction, after killing a process not yet seen to
// end.
class Win32Process : public Process {
public:
    explicit Win32Process(HANDLE h) : h_(h) {}
    ~Win32Process() override {
        if (!done_) Kill();
        CloseHandle(h_);
    }
    bool Ended(int& code) override {
        // The zero timeout makes this a poll. The exit code is read only after the handle is
        // signalled, since a running process reports STILL_ACTIVE instead.
        if (!done_ && WaitForSingleObject(h_, 0) == WAIT_OBJECT_0) {
            DWORD c = 0;
            GetExitCodeProcess(h_, &c);
            done_ = true;
            code_ = static_cast<int>(c);
        }
        code = code_;
        return done_;
    }
    void Kill() override {
        if (done_) return;
        TerminateProcess(h_, 1);
        // TerminateProcess does not wait for the process to go, so this allows up to 10 seconds.
        WaitForSingleObject(h_, 10000);
        done_ = true;
        code_ = -1;
    }

private:
    HANDLE h_;
    bool done_ = false;
    int code_ = -1;
};

}  // namespace

std::unique_ptr<Process> Start(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv, const std::string& outputFile,
                               std::string& error) {
    // The batch's environment with the extra variables in place of their
    // namesakes (names compared without case, as Windows does).
    std::map<std::wstring, std::wstring> env;
    // Upper-case keys make "Path" and "PATH" one entry, and the map yields the entries sorted by
    // name, as an environment block should be.
    auto key = [](std::wstring name) {
        for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
        return name;
    };
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
            const std::wstring s(e);
            // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose
            // names begin with an equals sign.
            const auto eq = s.find(L'=', 1);
            env[key(s.substr(0, eq))] = s;
        }
        FreeEnvironmentStringsW(block);
    }
    for (const std::string& s : extraEnv) {
        const std::wstring w = Wide(s);
        env[key(w.substr(0, w.find(L'=')))] = w;
    }
    std::wstring envBlock;
    for (auto& [name, text] : env) envBlock += text + L'\0';
    // Each entry has its own terminator; this extra one ends the block.
    envBlock += L'\0';

    // The program comes first because the child reads it as its argument zero.
    std::wstring command = Quoted(Wide(program));
    for (const std::string& a : args) command += L" " + Quoted(Wide(a));

    // TRUE makes the output handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(Wide(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        error = "cannot write " + outputFile;
        return nullptr;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    // The command is passed as a writable buffer because CreateProcessW may modify it. The Unicode
    // flag is needed for the wide environment block.
    const BOOL ok = CreateProcessW(Wide(program).c_str(), command.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, envBlock.data(), nullptr, &si, &pi);
    // The child holds its own inherited copy, so the batch gives up its handle whether or not the
    // start succeeded.
    CloseHandle(out);
    if (!ok) {
        error = "CreateProcessW failed (" + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // Only the process handle is needed for watching, and Win32Process takes that one over.
    CloseHandle(pi.hThread);
    return std::make_unique<Win32Process>(pi.hProcess);
}

bool OutputIsTerminal() {
    if (!_isatty(_fileno(stdout))) return false;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
    // A console without VT sequences gets the lines a pipe gets.
    return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) != 0;
}

std::string OwnFolder() {
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return {};
    buf.resize(n);
    const auto slash = buf.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    buf.resize(slash);
    const int size = WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(buf.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(buf.size()), out.data(), size, nullptr, nullptr);
    return out;
}

bool IsExecutable(const std::string& file) {
    const DWORD a = GetFileAttributesW(Wide(file).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

const char kPathSeparator = ';';
const char* const kExecutableSuffix = ".exe";

}  // namespace batch

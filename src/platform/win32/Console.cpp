#include "platform/Console.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

namespace velmor {

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

namespace {

bool WriteAll(HANDLE h, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(text.size() - done > 65536 ? 65536 : text.size() - done);
        if (!WriteFile(h, text.data() + done, want, &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

void WriteToConsole(const std::string& text) {
    // Windows' lines end in CR LF.
    std::string lines;
    for (char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    // A redirection (a file, a pipe) or a console the program has already.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
        std::fflush(stdout);
        if (WriteAll(out, lines)) return;
    }
    // A window program started from a console: that console, which has
    // printed its prompt already; the text starts on a line of its own.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (con != INVALID_HANDLE_VALUE) {
        (void)WriteAll(con, "\r\n" + lines);
        CloseHandle(con);
    }
    FreeConsole();
}

}  // namespace velmor

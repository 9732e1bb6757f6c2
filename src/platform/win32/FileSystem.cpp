// The file system seam on Windows: UTF-8 names become UTF-16 and go to the
// wide calls; a name that is no valid UTF-8 names no file.
#include "platform/FileSystem.h"

#include <windows.h>

#include <sys/stat.h>

#include <climits>

namespace velmor {

namespace {

// UTF-8 to UTF-16; false for text that is no valid UTF-8 or holds a NUL
// (which would end the name early).
bool ToWide(const std::string& s, std::wstring& out) {
    out.clear();
    if (s.empty()) return true;
    if (s.size() > static_cast<std::size_t>(INT_MAX) || s.find('\0') != std::string::npos) return false;
    const int size = static_cast<int>(s.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), size, nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), size, out.data(), n) == n;
}

// UTF-16 to UTF-8; false for text with an unpaired surrogate.
bool ToUtf8(const std::wstring& w, std::string& out) {
    out.clear();
    if (w.empty()) return true;
    if (w.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int size = static_cast<int>(w.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), size, out.data(), n, nullptr, nullptr) == n;
}

}  // namespace

RegularFile::RegularFile(const std::string& name) : name_(name) {
    std::wstring wide;
    if (name.empty() || !ToWide(name, wide)) return;
    // The look opens nothing: a pipe or a device is never opened.
    struct _stat64 st {};
    if (::_wstat64(wide.c_str(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return;
    // Held without leave to delete or rename it, so that the name stands for
    // the checked file until the stream has opened it; the handle decides.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    held_ = reinterpret_cast<std::intptr_t>(h);
    BY_HANDLE_FILE_INFORMATION info{};
    regular_ = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0 &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

RegularFile::~RegularFile() {
    if (held_ != -1) CloseHandle(reinterpret_cast<HANDLE>(held_));
}

std::string RegularFile::OpenName() const { return name_; }

std::string FullFileName(const std::string& name) {
    std::wstring wide;
    if (name.empty() || !ToWide(name, wide)) return name;
    const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return name;
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return name;
    full.resize(got);
    std::string utf8;
    return ToUtf8(full, utf8) ? utf8 : name;
}

std::filesystem::path FilePath(const std::string& name) {
    std::wstring wide;
    if (!ToWide(name, wide)) return {};
    return std::filesystem::path(wide);
}

char PathSeparator() { return '\\'; }

}  // namespace velmor

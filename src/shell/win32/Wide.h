/*
 * Converts strings between UTF-8 and UTF-16 in two calls each way: the first, with no output
 * buffer, returns the length needed, and the second fills a string allocated at that size.
 */
#pragma once
// The seam between the system's wide (UTF-16) names and texts and the
// core's UTF-8 strings.
#include <windows.h>

#include <string>

namespace velmor::win32 {

inline std::wstring Widen(const std::string& s) {
    // The system call fails on a length of 0, so an empty string is answered here.
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

inline std::string Narrow(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace velmor::win32

#include "platform/win32/Win32Clock.h"

#include <windows.h>
#include <timeapi.h>

namespace velmor {

Win32Clock::Win32Clock() {
    LARGE_INTEGER f{};
    // Never fails on Windows XP and later; 0 falls back to the tick count.
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) frequency_ = f.QuadPart;
}

std::uint32_t Win32Clock::NowMs() {
    LARGE_INTEGER c{};
    if (frequency_ == 0 || !QueryPerformanceCounter(&c)) return static_cast<std::uint32_t>(GetTickCount64());
    // Whole seconds and the rest apart: counts * 1000 would overflow after
    // some weeks of a 10 MHz counter.
    const std::int64_t seconds = c.QuadPart / frequency_;
    const std::int64_t rest = c.QuadPart % frequency_;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds * 1000 + rest * 1000 / frequency_));
}

void Win32Clock::SleepMs(std::uint32_t ms) { Sleep(ms); }

// Each request is matched by one timeEndPeriod; the system keeps the finest
// period any program asks for, so nesting needs no count here.
void Win32Clock::BeginFineTimer() { timeBeginPeriod(1); }

void Win32Clock::EndFineTimer() { timeEndPeriod(1); }

}  // namespace velmor

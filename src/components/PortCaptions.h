#pragma once
#include <string>
#include <vector>

namespace velmor {

// Captions of the port component's buttons, shared by the Qt and the Win32
// port columns.

// The none button's caption, with and without the port accelerators.
constexpr const char* kNoneCaption = "&none";
constexpr const char* kNoneCaptionPlain = "non&e";
// The digits the accelerators are drawn from, in this order.
constexpr const char* kAcceleratorDigits = "1234567890";

// The captions of the port buttons: one pool of digits serves all buttons;
// each caption gets an "&" before the first pool digit it holds, which then
// leaves the pool (COM1, COM2, COM10 -> COM&1, COM&2, COM1&0).
std::vector<std::string> AcceleratorCaptions(const std::vector<std::string>& names);

}  // namespace velmor

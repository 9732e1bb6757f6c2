#pragma once
#include <cstdint>

namespace velmor {

struct Context;

// How a session is started: from the window's Program or Test command, or
// unattended from the command line (always Program).
enum class Launch : std::uint8_t { Window = 0, Unattended = 1 };

// TFormFlash.CORVANTuniversal: one flashing session.
void CORVANTuniversal(Context& ctx, Launch launch);

}  // namespace velmor

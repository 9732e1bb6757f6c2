#pragma once
#include <cstdint>

namespace velmor {

struct Context;

// TFormFlash.CORVANTuniversal: one flashing session. mode 1 = unattended.
void CORVANTuniversal(Context& ctx, std::uint8_t mode);

}  // namespace velmor

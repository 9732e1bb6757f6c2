#pragma once
// The stages of CORVANTuniversal. Each returns false when the session ends
// there; the exit code and the status list say why.
#include <cstdint>
#include <string>

namespace velmor {

struct Context;

// Identifier renewal, flags, the file re-check and the port.
bool SessionStart(Context& ctx, std::uint8_t mode);
// Repeated handshakes until the Starter answers (120 s, blinking prompt).
bool ConnectStarter(Context& ctx);

// Outcome of one identification pass.
enum class PassResult { Failed, Restarted, Complete, SessionEnds };
// One pass: chip, model, identification block, Starter version, REG record,
// session tag, Starter status, REG request, conversion requests.
PassResult IdentificationPass(Context& ctx);
// The passes with their failure count, "waiting..." and the 546-pass limit.
bool IdentifyPanel(Context& ctx);

// Name of a flash chip code, or "??? (n)".
std::string FlashChipName(std::uint8_t code);
bool FlashChipKnown(std::uint8_t code);

// Steps of a pass after the identification block.
bool ReadStarterVersion(Context& ctx, std::uint8_t starterVersion);
bool RegisterSessionTag(Context& ctx);
void ApplyRegRequest(Context& ctx);
void ValidateConversionRequests(Context& ctx);

}  // namespace velmor

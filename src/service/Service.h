#pragma once
#include <cstdint>
#include <string>

namespace velmor {

struct Context;

// True when the marker file holds the service mode code; tested once per run.
bool ServiceMode(Context& ctx);
// One line of the monthly session log (service mode only; errors are silent).
void LogLine(Context& ctx, const std::string& text);
// The permission exchange with the LANGUAGE SERVER. Always false outside
// service mode.
bool PermissionCheck(Context& ctx, std::uint8_t kind, bool useFile);

}  // namespace velmor

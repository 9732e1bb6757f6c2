#pragma once
// The service facilities as the session calls them: on the context, with the
// service mode answer kept for the whole run.
#include <cstdint>
#include <string>

#include "service/Permission.h"
#include "service/Service.h"

namespace velmor {

struct Context;

// True when the marker file holds the service mode code; tested once per run.
bool ServiceMode(Context& ctx);
// One line of the monthly session log (service mode only; errors are silent).
void LogLine(Context& ctx, const std::string& text);

// The permission exchange with the LANGUAGE SERVER. Always false outside
// service mode, without any network traffic. kind: one of permission::k...
// (service/Permission.h). useFile: take the endpoint from "ISS.txt" beside
// the program when it is usable.
bool PermissionCheck(Context& ctx, std::uint8_t kind, bool useFile);
// Gives the permission request identifier 12 new bytes (each increased by a
// random number 0..255); done at session start and after every grant.
void RenewPermissionId(Context& ctx);

}  // namespace velmor

#include "service/Service.h"

#include "session/Context.h"

namespace velmor {

// Placeholders until the service facilities land: normal mode, no log, no
// permission.
bool ServiceMode(Context& ctx) { (void)ctx; return false; }
void LogLine(Context& ctx, const std::string& text) { (void)ctx; (void)text; }
bool PermissionCheck(Context& ctx, std::uint8_t kind, bool useFile) {
    (void)ctx; (void)kind; (void)useFile;
    return false;
}

}  // namespace velmor

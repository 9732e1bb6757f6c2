#pragma once

namespace velmor {

struct Context;

// TFormFlash.OpenFile: loads and checks a .cax firmware file. With showDialog
// (or no selected file) the file-open dialog asks first. True when the file
// was loaded and accepted.
bool OpenFile(Context& ctx, bool showDialog);

}  // namespace velmor

#pragma once
#include <string>

#include "platform/Window.h"
#include "base/Texts.h"

namespace velmor {

// A modal box. okOnly: a single OK button, result false; otherwise Yes/No,
// true exactly when Yes was chosen. Texts longer than 255 characters are cut.
inline bool AskBox(Window& window, const std::string& text, BoxType type, bool okOnly) {
    const bool yes = window.AskBox(Cut255(text), type, okOnly);
    return okOnly ? false : yes;
}

}  // namespace velmor

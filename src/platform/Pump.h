#pragma once

namespace velmor {

// What a wait asks of the screen: let pending window events run (Stop,
// Ctrl+S, Esc, Enter act through flags). The window is one; a rig without
// a window passes one that does nothing.
class Pump {
public:
    virtual ~Pump() = default;
    virtual void pump() = 0;
};

// A pump with no window behind it.
class NoPump final : public Pump {
public:
    void pump() override {}
};

}  // namespace velmor
